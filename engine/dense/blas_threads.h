// OpenBLAS splits a large call over its own threads in a way that depends on
// their number; the engine parallelises over independent blocks itself and
// keeps OpenBLAS at one thread, which makes results independent of the
// number of cores.
#pragma once

namespace fenwold::engine::dense {

void keep_blas_single_threaded() noexcept;

}  // namespace fenwold::engine::dense
