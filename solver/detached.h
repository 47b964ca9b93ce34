// The calling thread detached from the interpreter for the length of a scope,
// for engine work that touches no Python object.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <thread>

namespace fenwold {

// Like pybind11's gil_scoped_release, except when the interpreter has begun
// to shut down while the thread was detached (a daemon thread still solving
// when the program ends). Re-attaching then ends the thread by unwinding its
// stack, which cannot pass the frames of this extension without terminating
// the process; the thread waits instead until the process has exited.
class DetachedFromInterpreter {
 public:
  DetachedFromInterpreter() : state_(PyEval_SaveThread()) {}
  ~DetachedFromInterpreter() {
    if (interpreter_finalizing()) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    PyEval_RestoreThread(state_);
  }

  DetachedFromInterpreter(const DetachedFromInterpreter&) = delete;
  DetachedFromInterpreter& operator=(const DetachedFromInterpreter&) = delete;

 private:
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
