// How the solve splits the columns of a batch of right-hand sides into
// chunks whose width is a compile-time constant, so that the loops over a
// chunk's columns unroll and vectorize.
#pragma once

#include <cstdint>
#include <type_traits>

namespace fenwold::engine {

// Covers the columns [0, c) with chunks of 8, then at most one each of 4, 2
// and 1: chunk(width, j0) with the width a std::integral_constant.
template <class Chunk>
void for_each_column_chunk(int32_t c, const Chunk& chunk) {
  int32_t j0 = 0;
  for (; j0 + 8 <= c; j0 += 8) chunk(std::integral_constant<int, 8>{}, j0);
  if (j0 + 4 <= c) {
    chunk(std::integral_constant<int, 4>{}, j0);
    j0 += 4;
  }
  if (j0 + 2 <= c) {
    chunk(std::integral_constant<int, 2>{}, j0);
    j0 += 2;
  }
  if (j0 < c) chunk(std::integral_constant<int, 1>{}, j0);
}

}  // namespace fenwold::engine
