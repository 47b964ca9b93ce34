// The number of cores this process may run on (its CPU affinity, so that a
// process pinned to fewer cores, e.g. by taskset or a container, starts no
// more threads than it has cores).
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace fenwold::engine {

inline int32_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace fenwold::engine
