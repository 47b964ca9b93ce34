// Whether address space that is reserved but never written is free. It is
// when the process has no address-space limit and the kernel does not count
// every private mapping against a commit limit; then a reservation costs
// memory only where it is written. Under RLIMIT_AS, or with strict
// overcommit accounting (vm.overcommit_memory = 2), reserved space is spent
// like memory, and a reservation that is rarely used only moves the point
// where something else runs out.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fenwold::engine {

inline bool unwritten_reservations_are_free() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  // Read with the system calls: a C++ stream would bring its locale and
  // buffering code into memory in every process that factors (part of the
  // resident growth of a small factorization).
  const int file = open("/proc/sys/vm/overcommit_memory", O_RDONLY | O_CLOEXEC);
  if (file < 0) return true;
  char mode = 0;
  const ssize_t got = read(file, &mode, 1);
  close(file);
  return !(got == 1 && mode == '2');
}

}  // namespace fenwold::engine
