// Exclusive use of one solver for the length of an operation.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

namespace fenwold {

// Taken by a thread attached to the interpreter. When another thread holds
// the solver, the wait happens detached, so the holder (which re-attaches
// after its platform call) and the interpreter's own pauses can proceed.
class OperationLock {
 public:
  explicit OperationLock(std::mutex& mutex) : lock_(mutex, std::try_to_lock) {
    if (!lock_.owns_lock()) {
      pybind11::gil_scoped_release detached;
      lock_.lock();
    }
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace fenwold
