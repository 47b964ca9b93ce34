// Vectors of doubles for the kernels built twice (target_clones: AVX2 and
// the baseline), and how many lanes they should have where they run.
#pragma once

namespace fenwold::engine {

template <int N>
struct Lanes {
  typedef double Type __attribute__((vector_size(N * sizeof(double))));
};

// Lanes per vector: four where the processor runs the AVX2 builds of the
// kernels (target_clones picks them by the same test), two on the baseline,
// whose registers hold two doubles. There a vector of four lives in memory,
// and the kernels spent their time storing and reloading it (ten columns of
// a solve of the 3-D Laplacian 20^3: 28 ms, against 3.6 ms with vectors of
// two and 10 x 2.1 ms one at a time). Kernels that take either width do
// each lane's scalar operations either way, so both give the same bits.
inline int processor_lanes() { return __builtin_cpu_supports("avx2") ? 4 : 2; }

}  // namespace fenwold::engine
