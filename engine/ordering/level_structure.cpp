/*
 * Grows breadth-first levels in one queue from a single root and stops at the first wide enough,
 * so a negative answer speaks only for what that root reaches.
 */
#include "engine/ordering/level_structure.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fenwold::engine {

bool has_level_at_least(const SymmetricPattern& pattern, int64_t width) {
  const int32_t n = pattern.n;
  // One vertex is already a level of width 1, even in a graph without edges, where the root search
  // below finds nothing.
  if (width <= 1) return n > 0;
  if (width > n) return false;
  // For n = 10000 the limit is 1000; up to n = 100 it is at least n, so no vertex is left out.
  const int32_t dense_degree = std::max(16, static_cast<int32_t>(10.0 * std::sqrt(static_cast<double>(n))));
  int32_t root = -1;
  for (int32_t v = 0; v < n; ++v) {
    const int32_t degree = pattern.degree(v);
    if (degree > 0 && degree <= dense_degree && (root < 0 || degree < pattern.degree(root))) root = v;
  }
  if (root < 0) return false;

  // queue[level_begin, level_end) is the current level; the next one is
  // appended behind it.
  std::vector<int32_t> queue;
  queue.reserve(static_cast<std::size_t>(n));
  std::vector<char> reached(static_cast<std::size_t>(n), 0);
  queue.push_back(root);
  reached[root] = 1;
  std::size_t level_begin = 0;
  while (level_begin < queue.size()) {
    const std::size_t level_end = queue.size();
    if (static_cast<int64_t>(level_end - level_begin) >= width) return true;
    for (std::size_t k = level_begin; k < level_end; ++k) {
      const int32_t v = queue[k];
      for (int32_t p = pattern.start[v]; p < pattern.start[v + 1]; ++p) {
        const int32_t u = pattern.adjacent[p];
        if (reached[u] || pattern.degree(u) > dense_degree) continue;
        // Marking on entry to the queue counts a vertex once, however many neighbours it has in
        // the current level.
        reached[u] = 1;
        queue.push_back(u);
      }
    }
    level_begin = level_end;
  }
  return false;
}

}  // namespace fenwold::engine
