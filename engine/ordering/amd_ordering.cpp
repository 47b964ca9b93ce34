#include <amd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "engine/ordering/fill_reducing_orderings.h"

namespace fenwold::engine {

// The pattern is already what AMD's own front end (amd_order) would build
// from a matrix: both triangles, no diagonal, no duplicates. So it goes
// straight to AMD's ordering routine, which skips the front end's check of
// the input, its transpose and its copy, and their allocations; on small
// problems they cost a sixth of the ordering.
std::vector<int32_t> amd_ordering(const SymmetricPattern& pattern) {
  static_assert(sizeof(int) == sizeof(int32_t), "AMD's int interface is used with 32-bit indices");
  const int32_t n = pattern.n;
  std::vector<int32_t> perm(static_cast<std::size_t>(n));
  if (n == 0) return perm;
  const int64_t entries = pattern.edge_entries();
  // The routine works in place and needs room beyond the lists: at least n,
  // and with a fifth more (as the front end gives it) it compacts its
  // workspace less often.
  const int64_t room = entries + entries / 5 + n;
  if (entries + n > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  const auto iwlen = static_cast<int32_t>(std::min<int64_t>(room, std::numeric_limits<int32_t>::max()));

  // One block: the lists with their room, then the per-vertex arrays.
  constexpr int kVertexArrays = 8;
  std::vector<int32_t> work(static_cast<std::size_t>(iwlen) + static_cast<std::size_t>(kVertexArrays) * n);
  int32_t* iw = work.data();
  int32_t* vertex_arrays = iw + iwlen;
  int32_t* pe = vertex_arrays;
  int32_t* len = pe + n;
  int32_t* nv = len + n;
  int32_t* next = nv + n;
  int32_t* head = next + n;
  int32_t* elen = head + n;
  int32_t* degree = elen + n;
  int32_t* w = degree + n;
  std::copy(pattern.adjacent.begin(), pattern.adjacent.end(), iw);
  for (int32_t v = 0; v < n; ++v) {
    pe[v] = pattern.start[v];
    len[v] = pattern.degree(v);
  }
  double control[AMD_CONTROL];
  double info[AMD_INFO];
  amd_defaults(control);
  amd_2(n, pe, iw, len, iwlen, static_cast<int32_t>(entries), nv, next, perm.data(), head, elen, degree, w, control,
        info);
  return perm;
}

}  // namespace fenwold::engine
