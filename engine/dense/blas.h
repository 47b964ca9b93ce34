// The reference BLAS interface (Fortran calling convention) of the optimised
// BLAS the engine links; only the routines the engine uses.
#pragma once

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
// OpenBLAS's own thread count (process-wide for this library).
int openblas_get_num_threads(void);
void openblas_set_num_threads(int threads);
// OpenBLAS's pool of work buffers (process-wide): lends a buffer, mapping a
// new one when all are lent, and takes it back.
void* blas_memory_alloc(int procpos);
void blas_memory_free(void* buffer);
}
