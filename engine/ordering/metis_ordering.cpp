#include <metis.h>

#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>

#include "engine/ordering/fill_reducing_orderings.h"

namespace fenwold::engine {
namespace {

// METIS seeds a random number generator kept in process-wide state at every
// call and draws from it throughout: two calls at once interleave their
// draws, a data race that makes both orderings depend on timing. One call at
// a time keeps every ordering the one a lone call computes.
std::mutex& metis_call_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::vector<int32_t> metis_ordering(const SymmetricPattern& pattern) {
  static_assert(sizeof(idx_t) == sizeof(int32_t), "METIS is used with 32-bit idx_t");
  std::vector<int32_t> perm(static_cast<std::size_t>(pattern.n));
  // With no edges, or at most two vertices, no order causes fill, so any
  // order is as good as a nested dissection: return the identity rather than
  // rely on METIS for degenerate graphs.
  if (pattern.n <= 2 || pattern.adjacent.empty()) {
    std::iota(perm.begin(), perm.end(), 0);
    return perm;
  }
  // METIS_NodeND takes non-const arrays; hand it copies.
  std::vector<idx_t> start(pattern.start);
  std::vector<idx_t> adjacent(pattern.adjacent);
  std::vector<idx_t> inverse(static_cast<std::size_t>(pattern.n));
  idx_t vertices = pattern.n;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  const std::lock_guard<std::mutex> one_call_at_a_time(metis_call_lock());
  const int status = METIS_NodeND(&vertices, start.data(), adjacent.data(), nullptr, options, perm.data(), inverse.data());
  if (status == METIS_ERROR_MEMORY) throw std::bad_alloc();
  if (status != METIS_OK) throw std::runtime_error("METIS rejected the graph");
  // METIS's perm: position k of the ordered matrix is vertex perm[k].
  return perm;
}

}  // namespace fenwold::engine
