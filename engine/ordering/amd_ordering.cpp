/*
 * Runs AMD on a symmetric pattern with its default controls and turns failure statuses into
 * exceptions, so a returned vector is a complete elimination order.
 */
#include <amd.h>

#include <new>
#include <stdexcept>

#include "engine/ordering/fill_reducing_orderings.h"

namespace fenwold::engine {

std::vector<int32_t> amd_ordering(const SymmetricPattern& pattern) {
  static_assert(sizeof(int) == sizeof(int32_t), "AMD's int interface is used with 32-bit indices");
  std::vector<int32_t> perm(static_cast<std::size_t>(pattern.n));
  double control[AMD_CONTROL];
  double info[AMD_INFO];
  amd_defaults(control);
  // AMD refuses a null index array even when it holds no entries.
  const int32_t no_entries = 0;
  const int32_t* adjacent = pattern.adjacent.empty() ? &no_entries : pattern.adjacent.data();
  const int status = amd_order(pattern.n, pattern.start.data(), adjacent, perm.data(), control, info);
  if (status == AMD_OUT_OF_MEMORY) throw std::bad_alloc();
  // The jumbled status only reports unsorted or duplicate row indices within a column; AMD still
  // computes a valid permutation then, so it counts as success.
  if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) throw std::runtime_error("AMD rejected the pattern");
  return perm;
}

}  // namespace fenwold::engine
