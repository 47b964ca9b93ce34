// The calling thread detached from the interpreter for the length of a scope,
// for engine work that touches no Python object.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace fenwold {

// Detaching and re-attaching cost a few tenths of a microsecond, a tenth of
// the solve of a system of a hundred unknowns, and other threads gain nothing
// from work that ends within microseconds. So work this small runs attached,
// as NumPy runs its small loops: a numeric factorization, refactor or solve
// through fewer factor bytes (times the right-hand sides of a solve), which
// ends within tens of microseconds, and the analysis of fewer stored entries.
inline constexpr std::uint64_t kAttachedFactorBytes = std::uint64_t{64} << 10;
inline constexpr std::int64_t kAttachedStoredEntries = 1024;

inline bool worth_detaching_for_factor(std::size_t factor_bytes, std::int64_t columns = 1) {
  return static_cast<double>(factor_bytes) * static_cast<double>(columns) >= static_cast<double>(kAttachedFactorBytes);
}

// Like pybind11's gil_scoped_release, except when the interpreter has begun
// to shut down while the thread was detached (a daemon thread still solving
// when the program ends). Re-attaching then ends the thread by unwinding its
// stack from inside this destructor, which terminates the process; the thread
// waits instead until the process has exited. Shutdown can begin while the
// thread waits to re-attach, so checking beforehand is not enough. With
// `detach` false it does nothing: the work is too short to be worth it.
class DetachedFromInterpreter {
 public:
  explicit DetachedFromInterpreter(bool detach = true) : state_(detach ? PyEval_SaveThread() : nullptr) {}
  ~DetachedFromInterpreter() {
    if (state_ == nullptr) return;
    if (interpreter_finalizing()) wait_for_exit();
#if defined(__GLIBCXX__)
    try {
      PyEval_RestoreThread(state_);
    } catch (abi::__forced_unwind&) {
      wait_for_exit();
    }
#else
    PyEval_RestoreThread(state_);
#endif
  }

  DetachedFromInterpreter(const DetachedFromInterpreter&) = delete;
  DetachedFromInterpreter& operator=(const DetachedFromInterpreter&) = delete;

 private:
  [[noreturn]] static void wait_for_exit() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  static bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
  }

  PyThreadState* state_;
};

}  // namespace fenwold
