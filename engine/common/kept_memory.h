// Memory that outlives an engine call comes from the allocation functions the
// caller gave with the symbolic options; these helpers route containers there.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sparse_platform.h"

namespace fenwold::engine {

struct MemoryFunctions {
  SparseAllocateFunction allocate = nullptr;
  SparseReleaseFunction release = nullptr;
};

template <class T>
class KeptAllocator {
 public:
  using value_type = T;

  KeptAllocator() noexcept = default;
  explicit KeptAllocator(MemoryFunctions functions) noexcept : functions_(functions) {}
  template <class U>
  KeptAllocator(const KeptAllocator<U>& other) noexcept : functions_(other.functions()) {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    if (functions_.allocate == nullptr) throw std::bad_alloc();
    void* memory = functions_.allocate(count * sizeof(T) == 0 ? 1 : count * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) noexcept {
    if (memory != nullptr && functions_.release != nullptr) functions_.release(memory);
  }

  MemoryFunctions functions() const noexcept { return functions_; }

  template <class U>
  bool operator==(const KeptAllocator<U>& other) const noexcept {
    return functions_.allocate == other.functions().allocate && functions_.release == other.functions().release;
  }
  template <class U>
  bool operator!=(const KeptAllocator<U>& other) const noexcept {
    return !(*this == other);
  }

 private:
  MemoryFunctions functions_{};
};

template <class T>
using KeptVector = std::vector<T, KeptAllocator<T>>;

// The same allocation functions for arrays whose elements are always written
// before they are read: growing one leaves the new elements uninitialised, so
// that a large reservation costs address space and becomes resident memory
// only where it is written.
template <class T>
class KeptUninitializedAllocator : public KeptAllocator<T> {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = KeptUninitializedAllocator<U>;
  };

  KeptUninitializedAllocator() noexcept = default;
  explicit KeptUninitializedAllocator(MemoryFunctions functions) noexcept : KeptAllocator<T>(functions) {}
  template <class U>
  KeptUninitializedAllocator(const KeptUninitializedAllocator<U>& other) noexcept
      : KeptAllocator<T>(other.functions()) {}

  template <class U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using KeptBuffer = std::vector<T, KeptUninitializedAllocator<T>>;

// Constructs a T in memory from the kept allocation function; the matching
// release is destroy_kept. Throws std::bad_alloc when the function fails.
template <class T, class... Args>
T* create_kept(MemoryFunctions functions, Args&&... args) {
  void* memory = functions.allocate != nullptr ? functions.allocate(sizeof(T)) : nullptr;
  if (memory == nullptr) throw std::bad_alloc();
  try {
    return ::new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    functions.release(memory);
    throw;
  }
}

template <class T>
void destroy_kept(MemoryFunctions functions, T* object) noexcept {
  if (object == nullptr) return;
  object->~T();
  functions.release(object);
}

}  // namespace fenwold::engine
