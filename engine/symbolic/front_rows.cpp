/*
 * Builds each front's row list as its own columns followed by the sorted union of rows from the
 * matrix pattern and the child fronts' lists. Fronts are visited in increasing number, so a
 * child's list is complete before its parent reads it.
 */
#include <algorithm>
#include <stdexcept>

#include "engine/symbolic/front_rows.h"

namespace fenwold::engine {

void fill_front_rows(const SymmetricPattern& pattern, SymbolicFactor& factor) {
  const int32_t n = factor.n;
  factor.rows.resize(static_cast<std::size_t>(factor.row_ptr[factor.nfronts]));
  std::vector<int32_t> marked_by(static_cast<std::size_t>(n), -1);
  for (int32_t s = 0; s < factor.nfronts; ++s) {
    const int32_t first = factor.front_start[s];
    const int32_t end = factor.front_start[s + 1];
    const int64_t limit = factor.row_ptr[s + 1];
    int64_t q = factor.row_ptr[s];
    // The next loop writes the front's own columns without testing limit, so this check has to
    // precede it.
    if (limit - q < end - first) throw std::logic_error("front has fewer rows than columns");
    for (int32_t c = first; c < end; ++c) factor.rows[q++] = c;
    const int64_t below = q;
    auto add = [&](int32_t row) {
      // Drops own columns, which are already listed, and earlier ones. Marks hold front numbers,
      // so they need no reset between fronts.
      if (row < end || marked_by[row] == s) return;
      if (q == limit) throw std::logic_error("front has more rows than predicted");
      marked_by[row] = s;
      factor.rows[q++] = row;
    };
    for (int32_t c = first; c < end; ++c) {
      const int32_t vertex = factor.perm[c];
      for (int32_t p = pattern.start[vertex]; p < pattern.start[vertex + 1]; ++p) add(factor.iperm[pattern.adjacent[p]]);
    }
    for (int32_t k = factor.child_ptr[s]; k < factor.child_ptr[s + 1]; ++k) {
      const int32_t child = factor.children[k];
      for (int64_t r = factor.row_ptr[child] + factor.front_cols(child); r < factor.row_ptr[child + 1]; ++r) {
        add(factor.rows[r]);
      }
    }
    if (q != limit) throw std::logic_error("front has fewer rows than predicted");
    // Own columns are already ascending and smaller than the rows below them, so sorting the tail
    // orders the whole list.
    std::sort(factor.rows.begin() + below, factor.rows.begin() + q);
  }
}

}  // namespace fenwold::engine
