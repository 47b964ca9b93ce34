// The default scaling's result on small matrices: every entry of S A S at
// most 1, every row's largest entry near 1, and exactly 1 where the sweeps
// stop early because each row's largest entry is its diagonal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/numeric/scaling.h"
#include "platform/sparse_platform.h"
#include "tests/cpp/check.h"
#include "tests/cpp/structure_record.h"

using fenwold::engine::SymbolicFactor;

namespace {

// A symmetric matrix by its lower triangle, column by column.
struct Lower {
  explicit Lower(const char* matrix_name) : name(matrix_name) {}

  const char* name;
  int32_t n = 0;
  std::vector<int64_t> starts{0};
  std::vector<int32_t> rows;
  std::vector<double> values;
  bool diagonal_largest = false;  // every row's largest magnitude is its diagonal entry

  void add_column(std::vector<std::pair<int32_t, double>> entries) {
    for (const auto& [row, value] : entries) {
      rows.push_back(row);
      values.push_back(value);
    }
    starts.push_back(static_cast<int64_t>(rows.size()));
    ++n;
  }
};

// Random entries over twelve orders of magnitude, each diagonal entry twice
// its row's largest off-diagonal one: the diagonal is every row's largest
// entry, but the rows are far from equilibrated.
Lower dominant_random(int32_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<std::pair<int32_t, double>>> below(static_cast<std::size_t>(n));
  std::vector<double> largest(static_cast<std::size_t>(n), 0.0);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = j + 1; i < n; ++i) {
      if (uniform(rng) > 0.2) continue;
      const double v = (uniform(rng) < 0.5 ? -1.0 : 1.0) * std::pow(10.0, 12.0 * uniform(rng) - 6.0);
      below[j].push_back({i, v});
      largest[i] = std::max(largest[i], std::fabs(v));
      largest[j] = std::max(largest[j], std::fabs(v));
    }
  }
  Lower a("diagonally largest");
  a.diagonal_largest = true;
  for (int32_t j = 0; j < n; ++j) {
    std::vector<std::pair<int32_t, double>> column{{j, largest[j] > 0.0 ? 2.0 * largest[j] : 1.0}};
    column.insert(column.end(), below[j].begin(), below[j].end());
    a.add_column(column);
  }
  return a;
}

// An arrowhead whose last row and column hold entries far larger than the
// diagonal: the largest entries are off the diagonal.
Lower arrowhead(int32_t n) {
  Lower a("arrowhead");
  for (int32_t j = 0; j + 1 < n; ++j) a.add_column({{j, 1.0 + j}, {n - 1, 1e4 * (j + 1)}});
  a.add_column({{n - 1, 3.0}});
  return a;
}

// [[H, B^T], [B, 0]] with the zero block not stored: rows without a
// diagonal entry.
Lower saddle_point(std::mt19937& rng) {
  std::uniform_real_distribution<double> magnitude(0.1, 1e3);
  const int32_t h = 6;
  const int32_t m = 3;
  Lower a("saddle point");
  for (int32_t j = 0; j < h; ++j) {
    std::vector<std::pair<int32_t, double>> column{{j, 4.0 + magnitude(rng)}};
    if (j + 1 < h) column.push_back({j + 1, -1.0});
    column.push_back({h + j % m, magnitude(rng)});
    a.add_column(column);
  }
  for (int32_t j = 0; j < m; ++j) a.add_column({});
  return a;
}

// Largest magnitude of S A S in each row (original indices), over both triangles.
std::vector<double> scaled_row_maxima(const Lower& a, const SymbolicFactor& symbolic, const std::vector<double>& scaling) {
  std::vector<double> by_original(static_cast<std::size_t>(a.n));
  for (int32_t k = 0; k < a.n; ++k) by_original[symbolic.perm[k]] = scaling[k];
  std::vector<double> row_max(static_cast<std::size_t>(a.n), 0.0);
  for (int32_t j = 0; j < a.n; ++j) {
    for (int64_t p = a.starts[j]; p < a.starts[j + 1]; ++p) {
      const int32_t i = a.rows[p];
      const double v = std::fabs(a.values[p]) * by_original[i] * by_original[j];
      row_max[i] = std::max(row_max[i], v);
      row_max[j] = std::max(row_max[j], v);
    }
  }
  return row_max;
}

void check_equilibration(const Lower& a) {
  const MatrixStructureRecord structure = fenwold_test::symmetric_structure(a.n, a.starts, a.rows, true);
  SymbolicOptionsRecord options{};
  options.orderMethod = SparseOrderAMD;
  SymbolicFactorRecord record = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, structure, options);
  CHECK_MSG(record.status == SparseStatusOK, "%s", a.name);
  if (record.status != SparseStatusOK) return;
  const auto& symbolic = *static_cast<const SymbolicFactor*>(record.opaqueHandle);

  std::vector<double> scaling(static_cast<std::size_t>(a.n)), sweep(static_cast<std::size_t>(a.n));
  const fenwold::engine::ScalingResult result = fenwold::engine::compute_scaling(
      symbolic, a.values.data(), SparseScalingDefault, nullptr, scaling.data(), sweep.data());
  CHECK_MSG(result.finite && !result.by_matching, "%s", a.name);

  constexpr double kRounding = 4 * std::numeric_limits<double>::epsilon();
  const std::vector<double> row_max = scaled_row_maxima(a, symbolic, scaling);
  for (int32_t i = 0; i < a.n; ++i) {
    if (row_max[i] == 0.0) continue;  // an empty row keeps its factor
    CHECK_MSG(row_max[i] <= 1.0 + kRounding, "%s: row %d largest scaled entry %.17g", a.name, i, row_max[i]);
    const double least = a.diagonal_largest ? 1.0 - kRounding : 0.9;
    CHECK_MSG(row_max[i] >= least, "%s: row %d largest scaled entry %.17g", a.name, i, row_max[i]);
  }
  _SparseDestroyOpaqueSymbolic(&record);
}

}  // namespace

int main() {
  std::mt19937 rng(7);
  for (const Lower& a : {dominant_random(40, rng), arrowhead(12), saddle_point(rng)}) check_equilibration(a);
  return fenwold_test::finish("test_equilibration");
}
