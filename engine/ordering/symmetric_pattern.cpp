#include "engine/ordering/symmetric_pattern.h"

#include <limits>
#include <stdexcept>

namespace fenwold::engine {

namespace {

// Turns per-vertex counts into start offsets, refusing totals that int32
// cannot index.
std::vector<int32_t> offsets_from_counts(const std::vector<int64_t>& count) {
  std::vector<int32_t> start(count.size() + 1, 0);
  int64_t total = 0;
  for (std::size_t v = 0; v < count.size(); ++v) {
    total += count[v];
    if (total > std::numeric_limits<int32_t>::max()) {
      throw std::length_error("symmetric pattern exceeds 32-bit indexing");
    }
    start[v + 1] = static_cast<int32_t>(total);
  }
  return start;
}

}  // namespace

SymmetricPattern build_symmetric_pattern(const MatrixStructureRecord& structure) {
  const int32_t n = structure.columnCount;
  const bool lower = (structure.attributes & SparseAttributeLowerTriangle) != 0;
  const int64_t* column_starts = structure.columnStarts;
  const int32_t* row_indices = structure.rowIndices;

  // Every used off-diagonal entry (i, j) is an edge seen from both ends;
  // duplicates are counted here and dropped below.
  std::vector<int64_t> count(static_cast<std::size_t>(n), 0);
  for (int32_t j = 0; j < n; ++j) {
    for (int64_t p = column_starts[j]; p < column_starts[j + 1]; ++p) {
      const int32_t i = row_indices[p];
      if (i == j || !in_named_triangle(i, j, lower)) continue;
      ++count[i];
      ++count[j];
    }
  }
  const std::vector<int32_t> raw_start = offsets_from_counts(count);

  std::vector<int32_t> raw(static_cast<std::size_t>(raw_start[n]));
  std::vector<int32_t> fill(raw_start.begin(), raw_start.end() - 1);
  for (int32_t j = 0; j < n; ++j) {
    for (int64_t p = column_starts[j]; p < column_starts[j + 1]; ++p) {
      const int32_t i = row_indices[p];
      if (i == j || !in_named_triangle(i, j, lower)) continue;
      raw[fill[i]++] = j;
      raw[fill[j]++] = i;
    }
  }

  // Transposing the (symmetric) raw lists visits the vertices in increasing
  // order, so each list comes out sorted with its duplicates adjacent, which
  // makes dropping them a comparison with the previous entry.
  SymmetricPattern pattern;
  pattern.n = n;
  pattern.start.assign(static_cast<std::size_t>(n) + 1, 0);
  pattern.adjacent.resize(raw.size());
  std::vector<int32_t> end(raw_start.begin(), raw_start.end() - 1);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t p = raw_start[j]; p < raw_start[j + 1]; ++p) {
      const int32_t i = raw[p];
      if (end[i] > raw_start[i] && pattern.adjacent[end[i] - 1] == j) continue;
      pattern.adjacent[end[i]++] = j;
    }
  }
  int32_t kept = 0;
  for (int32_t v = 0; v < n; ++v) {
    pattern.start[v] = kept;
    for (int32_t p = raw_start[v]; p < end[v]; ++p) pattern.adjacent[kept++] = pattern.adjacent[p];
  }
  pattern.start[n] = kept;
  pattern.adjacent.resize(static_cast<std::size_t>(kept));
  pattern.adjacent.shrink_to_fit();
  return pattern;
}

}  // namespace fenwold::engine
