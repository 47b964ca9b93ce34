// Work buffers of the optimised BLAS, reserved before any BLAS work starts.
//
// OpenBLAS lends every level-3 call (dgemm, dtrsm, ...) one buffer from a pool
// shared by the whole process, for the duration of the call. A buffer, once
// mapped, stays mapped and is lent again; but when every mapped buffer is lent
// and mapping another one fails, OpenBLAS retries for ever, so under an
// address-space limit a BLAS call hangs instead of failing. An operation
// therefore reserves, before it starts, one buffer for each of its threads
// that may call BLAS at the same time. A reservation maps missing buffers only
// after checking that the address space has room for them, so a shortage
// becomes a status (or fewer threads) instead of a hang.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fenwold::engine::dense {

// Address space one pooled buffer takes in the linked OpenBLAS: its buffer
// (32 << 22 bytes in Debian's x86-64 builds) and the page it adds. Checked
// against the library by tests/cpp/test_blas_buffers.cpp.
inline constexpr std::size_t kBlasBufferBytes = (std::size_t{32} << 22) + 4096;

class BlasBufferReservation {
 public:
  // Reserves between 1 and `wanted` buffers: as many as are free or fit in
  // the address space (the operation then runs on that many threads). A
  // second buffer and more are mapped only if `room_after` bytes, what the
  // operation itself is about to allocate, and what its further threads take
  // still fit beside them: an operation short of memory runs on fewer threads
  // rather than fail. When
  // none is free and none fits, waits for other operations to give theirs
  // back. Reserves none (granted() == 0) only when no buffer is mapped or lent
  // and none fits.
  BlasBufferReservation(int32_t wanted, std::size_t room_after);
  ~BlasBufferReservation();
  BlasBufferReservation(const BlasBufferReservation&) = delete;
  BlasBufferReservation& operator=(const BlasBufferReservation&) = delete;

  int32_t granted() const { return granted_; }

 private:
  int32_t granted_ = 0;
};

// Buffers known to be in the pool, and how many of them are reserved now.
struct BlasBufferCounts {
  int32_t mapped = 0;
  int32_t reserved = 0;
};
BlasBufferCounts blas_buffer_counts();

}  // namespace fenwold::engine::dense
