// Runs independent tasks on the machine's cores. Each task computes the same
// thing whichever thread runs it, so results never depend on the number of
// threads; only the time does.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/common/core_count.h"

namespace fenwold::engine {

// Calls task(i) for every i in [0, count), spread over up to `max_threads`
// threads (the caller's included, never more than available_cores()); with
// one thread, in order on the calling thread. Tasks must not throw. Whoever
// calls BLAS from the tasks has reserved a BLAS buffer for each of the
// `max_threads` threads (dense/blas_buffers.h).
template <class Task>
void parallel_for(int32_t count, int32_t max_threads, const Task& task) {
  const int32_t threads = std::min({available_cores(), count, max_threads});
  if (threads <= 1) {
    for (int32_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::atomic<int32_t> next{0};
  auto work = [&]() {
    for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<std::size_t>(threads - 1));
    for (int32_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (...) {
    // No memory or thread to spare: the calling thread does what is left.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace fenwold::engine
