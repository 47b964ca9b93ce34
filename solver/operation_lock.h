// Exclusive use of one solver for the length of an operation.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "solver/detached.h"

namespace fenwold {

// The solver's mutex, with the thread that holds it, so that a thread which
// would wait on itself gets an error instead of a deadlock.
class OperationMutex {
 public:
  std::mutex& mutex() { return mutex_; }
  std::atomic<std::thread::id>& owner() { return owner_; }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// Taken by a thread attached to the interpreter, only around work that runs
// no Python code: no conversion, no object creation, no reference dropped.
// When another thread holds the solver, the wait happens detached, so the
// holder (which re-attaches after its platform call) and the interpreter's
// own pauses can proceed.
class OperationLock {
 public:
  explicit OperationLock(OperationMutex& mutex) : owner_(mutex.owner()), lock_(mutex.mutex(), std::try_to_lock) {
    if (!lock_.owns_lock()) {
      if (owner_.load() == std::this_thread::get_id()) {
        throw std::runtime_error("solver is already in use by this thread");
      }
      DetachedFromInterpreter detached;
      lock_.lock();
    }
    owner_.store(std::this_thread::get_id());
  }
  ~OperationLock() { owner_.store(std::thread::id()); }

  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;

 private:
  std::atomic<std::thread::id>& owner_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace fenwold
