// The two ways the solver core reports a failure to Python.
#pragma once

#include <string>

namespace fenwold {

// Reaches Python as ValueError with exactly this message.
[[noreturn]] void throw_value_error(const std::string& message);
// Reaches Python as RuntimeError with exactly this message.
[[noreturn]] void throw_runtime_error(const std::string& message);

}  // namespace fenwold
