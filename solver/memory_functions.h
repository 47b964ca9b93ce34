// The memory a solver's factorization and workspaces live in. Blocks of at
// least a MiB are mappings of their own, unmapped when released; smaller ones
// come from the C library. The C library serves large blocks from mappings
// too, but each time it releases one it raises its threshold for them to
// that block's size, and later large blocks then stay in its heaps, which it
// does not return to the system: a second solver, built after the first was
// destroyed, held a quarter more memory than the first (SiNa: 111 against
// 90 MiB), and a solver's memory stayed resident after its release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fenwold {

// Null when no memory is left. The block is aligned for any scalar type.
void* allocate_memory(std::size_t bytes);
// Takes null.
void release_memory(void* memory);

struct MemoryRelease {
  void operator()(std::uint8_t* memory) const noexcept { release_memory(memory); }
};
using MemoryBuffer = std::unique_ptr<std::uint8_t[], MemoryRelease>;

}  // namespace fenwold
