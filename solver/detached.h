// The calling thread detached from the interpreter for the length of a scope,
// for engine work that touches no Python object.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <thread>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace fenwold {

// Like pybind11's gil_scoped_release, except when the interpreter has begun
// to shut down while the thread was detached (a daemon thread still solving
// when the program ends). Re-attaching then ends the thread by unwinding its
// stack from inside this destructor, which terminates the process; the thread
// waits instead until the process has exited. Shutdown can begin while the
// thread waits to re-attach, so checking beforehand is not enough.
class DetachedFromInterpreter {
 public:
  DetachedFromInterpreter() : state_(PyEval_SaveThread()) {}
  ~DetachedFromInterpreter() {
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
