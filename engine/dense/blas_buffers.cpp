#include "engine/dense/blas_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "engine/dense/blas.h"

namespace fenwold::engine::dense {
namespace {

// Room left beyond the buffers themselves when checking the address space, so
// that a small allocation by another thread between the check and OpenBLAS's
// own mapping does not use up the room that was found.
constexpr std::size_t kRoomMargin = std::size_t{4} << 20;

// Address space a further thread of an operation may take besides its BLAS
// buffer: its stack (8 MiB) and a heap of the C library of its own, which
// glibc maps at twice its 64 MiB size to align it.
constexpr std::size_t kThreadRoom = std::size_t{136} << 20;

// Whether `bytes` of private writable memory can be mapped now. The check maps
// exactly what OpenBLAS maps (writable, private, charged to the commit limit
// where the system counts one), without touching it, and unmaps it again.
bool address_space_has_room(std::size_t bytes) {
  void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

// What this engine knows of OpenBLAS's pool. The pool is one per process, and
// so is this account of it: the buffers known to be mapped, and how many of
// them the running operations (of every factorization, on every thread) have
// reserved. The account never counts more reserved buffers than mapped ones.
class BufferPool {
 public:
  int32_t reserve(int32_t wanted, std::size_t room_after) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (closing_) return 0;
      const int32_t free_now = mapped_count() - reserved_;
      if (free_now < wanted) map_more(wanted - free_now, free_now, room_after);
      const int32_t available = mapped_count() - reserved_;
      if (available > 0) {
        const int32_t granted = std::min(wanted, available);
        reserved_ += granted;
        return granted;
      }
      // All lent to running operations, which give them back when they end.
      if (reserved_ == 0) return 0;
      released_.wait(lock);
    }
  }

  void release(int32_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reserved_ -= count;
    }
    released_.notify_all();
  }

  // The process is exiting: OpenBLAS unmaps its buffers when the library is
  // unloaded, after the exit handlers, so the operations still running on
  // other threads (a daemon thread of the program still factoring) must be
  // done with their buffers first. New reservations are refused from here on.
  void close_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    released_.wait(lock, [this] { return reserved_ == 0; });
  }

  BlasBufferCounts counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return BlasBufferCounts{mapped_count(), reserved_};
  }

 private:
  int32_t mapped_count() const { return static_cast<int32_t>(mapped_.size()); }

  // Maps up to `count` more buffers, as many as the address space has room
  // for. OpenBLAS maps a buffer when it is asked for one while all mapped ones
  // are lent, so this borrows buffers until `count` unknown ones came back
  // (other threads may hold some of the known ones meanwhile), then returns
  // them all. While it holds every free buffer, a BLAS call of another running
  // operation finds none free and maps one of its own: the room checked covers
  // one such buffer for each buffer reserved by others. Beyond a first buffer
  // for the operation (`free_now` are free already), `room_after` must fit
  // too, and the further threads.
  void map_more(int32_t count, int32_t free_now, std::size_t room_after) noexcept {
    const auto room_for = [&](int32_t buffers) {
      const int32_t further_threads = free_now + buffers - 1;
      const std::size_t after =
          further_threads > 0 ? room_after + static_cast<std::size_t>(further_threads) * kThreadRoom : 0;
      return address_space_has_room(static_cast<std::size_t>(buffers + reserved_) * kBlasBufferBytes + kRoomMargin +
                                    after);
    };
    while (count > 0 && !room_for(count)) --count;
    if (count == 0) return;
    // Everything this needs is allocated first: once buffers are borrowed,
    // nothing may throw before they are returned. Without that memory, no
    // buffer is added.
    const std::size_t most_borrowed = mapped_.size() + static_cast<std::size_t>(count);
    std::vector<void*> borrowed;
    try {
      mapped_.reserve(most_borrowed);
      borrowed.reserve(most_borrowed);
    } catch (const std::bad_alloc&) {
      return;
    }
    int32_t found = 0;
    while (found < count && borrowed.size() < most_borrowed) {
      void* buffer = blas_memory_alloc(0);
      if (buffer == nullptr) break;  // the pool has no slot left
      borrowed.push_back(buffer);
      if (std::find(mapped_.begin(), mapped_.end(), buffer) == mapped_.end()) {
        mapped_.push_back(buffer);
        ++found;
      }
    }
    for (void* buffer : borrowed) blas_memory_free(buffer);
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<void*> mapped_;
  int32_t reserved_ = 0;
  bool closing_ = false;
};

void close_pool_at_exit();

// Made once and never destroyed: threads that outlive the exit handlers may
// still release reservations into it.
BufferPool& pool() {
  alignas(BufferPool) static unsigned char storage[sizeof(BufferPool)];
  static BufferPool* const instance = [] {
    BufferPool* made = ::new (static_cast<void*>(storage)) BufferPool();
    std::atexit(close_pool_at_exit);
    return made;
  }();
  return *instance;
}

void close_pool_at_exit() { pool().close_and_wait(); }

}  // namespace

BlasBufferReservation::BlasBufferReservation(int32_t wanted, std::size_t room_after)
    : granted_(pool().reserve(std::max(wanted, 1), room_after)) {}

BlasBufferReservation::~BlasBufferReservation() {
  if (granted_ > 0) pool().release(granted_);
}

BlasBufferCounts blas_buffer_counts() { return pool().counts(); }

}  // namespace fenwold::engine::dense
