#include "solver/memory_functions.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace fenwold {
namespace {

constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

// Every block starts after a header that says how it was obtained; its size
// keeps the block aligned as the C library aligns its own.
struct alignas(alignof(std::max_align_t)) Header {
  std::size_t mapped_bytes;  // 0: from the C library
};

}  // namespace

void* allocate_memory(std::size_t bytes) {
  if (bytes > SIZE_MAX - kMappedBlockBytes) return nullptr;
  const std::size_t total = bytes + sizeof(Header);
  void* base = nullptr;
  std::size_t mapped = 0;
  if (total >= kMappedBlockBytes) {
    base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    mapped = total;
  } else {
    base = std::malloc(total);
    if (base == nullptr) return nullptr;
  }
  auto* header = static_cast<Header*>(base);
  header->mapped_bytes = mapped;
  return header + 1;
}

void release_memory(void* memory) {
  if (memory == nullptr) return;
  Header* header = static_cast<Header*>(memory) - 1;
  if (header->mapped_bytes > 0) {
    munmap(header, header->mapped_bytes);
  } else {
    std::free(header);
  }
}

}  // namespace fenwold
