#include <colamd.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/ordering/fill_reducing_orderings.h"

namespace fenwold::engine {

std::vector<int32_t> colamd_ordering(const SymmetricPattern& pattern) {
  static_assert(sizeof(int) == sizeof(int32_t), "COLAMD's int interface is used with 32-bit indices");
  const int32_t n = pattern.n;
  const auto entries = static_cast<int32_t>(pattern.adjacent.size());
  // COLAMD works in place in an array with elbow room beyond the entries.
  const std::size_t length = colamd_recommended(entries, n, n);
  if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("pattern too large for COLAMD");
  }
  std::vector<int32_t> rows(length);
  std::copy(pattern.adjacent.begin(), pattern.adjacent.end(), rows.begin());
  std::vector<int32_t> columns(pattern.start);
  double knobs[COLAMD_KNOBS];
  int stats[COLAMD_STATS];
  colamd_set_defaults(knobs);
  if (colamd(n, n, static_cast<int>(length), rows.data(), columns.data(), knobs, stats) == 0) {
    if (stats[COLAMD_STATUS] == COLAMD_ERROR_out_of_memory) throw std::bad_alloc();
    throw std::runtime_error("COLAMD rejected the pattern");
  }
  // On return the first n column pointers hold the ordering.
  columns.resize(static_cast<std::size_t>(n));
  return columns;
}

}  // namespace fenwold::engine
