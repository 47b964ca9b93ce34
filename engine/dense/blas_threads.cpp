/*
 * Sets OpenBLAS's process-wide thread count to one, skipping the call when already so.
 */
#include "engine/dense/blas_threads.h"

#include "engine/dense/blas.h"

namespace fenwold::engine::dense {

void keep_blas_single_threaded() noexcept {
  if (openblas_get_num_threads() != 1) openblas_set_num_threads(1);
}

}  // namespace fenwold::engine::dense
