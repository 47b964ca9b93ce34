// Whether address space that is reserved but never written is free. It is
// when the process has no address-space limit and the kernel does not count
// every private mapping against a commit limit; then a reservation costs
// memory only where it is written. Under RLIMIT_AS, or with strict
// overcommit accounting (vm.overcommit_memory = 2), reserved space is spent
// like memory, and a reservation that is rarely used only moves the point
// where something else runs out.
#pragma once

#include <sys/resource.h>

#include <fstream>

namespace fenwold::engine {

inline bool unwritten_reservations_are_free() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  if (overcommit >> mode && mode == 2) return false;
  return true;
}

}  // namespace fenwold::engine
