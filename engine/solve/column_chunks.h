// How the solve splits the columns of a batch of right-hand sides into
// chunks whose width is a compile-time constant, so that the loops over a
// chunk's columns unroll and vectorize.
#pragma once

#include <cstdint>
#include <type_traits>

namespace fenwold::engine {

// The widest chunk: three vectors of four lanes, which with the multipliers
// of a block of pivots still fit the AVX2 registers.
constexpr int32_t kWidestChunk = 12;

// Covers the columns [0, c) with chunks of 8 while more than kWidestChunk
// are left, then the rest in one chunk: chunk(width, j0) with the width a
// std::integral_constant. Each chunk is one pass over a front's rows, so a
// batch of up to kWidestChunk columns reads each front once.
template <class Chunk>
void for_each_column_chunk(int32_t c, const Chunk& chunk) {
  int32_t j0 = 0;
  for (; c - j0 > kWidestChunk; j0 += 8) chunk(std::integral_constant<int, 8>{}, j0);
  switch (c - j0) {
    case 1: chunk(std::integral_constant<int, 1>{}, j0); break;
    case 2: chunk(std::integral_constant<int, 2>{}, j0); break;
    case 3: chunk(std::integral_constant<int, 3>{}, j0); break;
    case 4: chunk(std::integral_constant<int, 4>{}, j0); break;
    case 5: chunk(std::integral_constant<int, 5>{}, j0); break;
    case 6: chunk(std::integral_constant<int, 6>{}, j0); break;
    case 7: chunk(std::integral_constant<int, 7>{}, j0); break;
    case 8: chunk(std::integral_constant<int, 8>{}, j0); break;
    case 9: chunk(std::integral_constant<int, 9>{}, j0); break;
    case 10: chunk(std::integral_constant<int, 10>{}, j0); break;
    case 11: chunk(std::integral_constant<int, 11>{}, j0); break;
    case 12: chunk(std::integral_constant<int, 12>{}, j0); break;
    default: break;
  }
  static_assert(kWidestChunk == 12, "the switch covers every width up to kWidestChunk");
}

// The same with vectors of `lanes` lanes (4 or 2, processor_lanes() in
// engine/common/vector_lanes.h): chunk(width, lanes, j0), both
// std::integral_constant.
template <class Chunk>
void for_each_column_chunk(int32_t c, int lanes, const Chunk& chunk) {
  const auto over_chunks = [&](auto vector_lanes) {
    for_each_column_chunk(c, [&](auto width, int32_t j0) { chunk(width, vector_lanes, j0); });
  };
  if (lanes == 4) {
    over_chunks(std::integral_constant<int, 4>{});
  } else {
    over_chunks(std::integral_constant<int, 2>{});
  }
}

}  // namespace fenwold::engine
