// Kernels that gain from wider vector registers are built for AVX2 as well
// as for the baseline, the build chosen when the processor loads the
// library. Fused multiply-adds stay off in their files (see CMakeLists.txt),
// so both builds round every operation the same way and give the same
// results. GCC needs the helpers flattened into each clone to compile them
// for its target; clang refuses flatten there.
#pragma once

#if defined(__clang__)
#define FENWOLD_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define FENWOLD_VECTOR_CLONES [[gnu::target_clones("avx2", "default"), gnu::flatten]]
#endif
