// Minimal checking for the engine's C++ tests: each failed CHECK prints where
// and what, the test keeps going, and main returns non-zero if anything failed.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fenwold_test {
inline int& failures() {
  // A static local of an inline function is one counter for the whole program, even when several
  // source files include this header. It is a plain int, so threads must not fail checks
  // concurrently; record results in atomics and check them after joining.
  static int count = 0;
  return count;
}
// Call last and return its result from main, since failures counted afterwards do not reach the
// exit code.
inline int finish(const char* name) {
  if (failures() == 0) {
    std::printf("%s: all checks passed\n", name);
    return EXIT_SUCCESS;
  }
  std::printf("%s: %d check(s) failed\n", name, failures());
  return EXIT_FAILURE;
}
}  // namespace fenwold_test

// The do-while makes the expansion one statement, so CHECK(x); also works as an unbraced if branch
// before an else.
#define CHECK(condition)                                                              \
  do {                                                                                \
    if (!(condition)) {                                                               \
      ++fenwold_test::failures();                                                     \
      std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #condition);       \
    }                                                                                 \
  } while (0)

// The further arguments are a printf format and its values, evaluated only when the condition is
// false.
#define CHECK_MSG(condition, ...)                                                     \
  do {                                                                                \
    if (!(condition)) {                                                               \
      ++fenwold_test::failures();                                                     \
      std::printf("%s:%d: CHECK failed: %s: ", __FILE__, __LINE__, #condition);       \
      std::printf(__VA_ARGS__);                                                       \
      std::printf("\n");                                                              \
    }                                                                                 \
  } while (0)
