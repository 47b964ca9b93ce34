// Allocation functions for the symbolic options that keep a ledger of what the
// engine takes through them: calls, live blocks and bytes, the peak, and an
// allocation that fails on demand. The C callbacks carry no context, so the
// ledger a test names is made the active one for a scope; the engine's worker
// threads call them concurrently, so they update it under a lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sparse_platform.h"

namespace fenwold_test {

struct MemoryLedger {
  long calls = 0;      // allocation calls, failed ones included
  long fail_at = -1;   // the call number that fails, -1 for never
  long live_blocks = 0;
  long long live_bytes = 0;
  long long peak_bytes = 0;
};

namespace ledger_detail {
inline MemoryLedger*& active() {
  static MemoryLedger* ledger = nullptr;
  return ledger;
}
inline std::mutex& guard() {
  static std::mutex mutex;
  return mutex;
}
// Each block carries its size in a header, aligned like the memory after it.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace ledger_detail

// The ledger the functions below write to while the scope lives.
class LedgerScope {
 public:
  explicit LedgerScope(MemoryLedger& ledger) { ledger_detail::active() = &ledger; }
  ~LedgerScope() { ledger_detail::active() = nullptr; }
  LedgerScope(const LedgerScope&) = delete;
  LedgerScope& operator=(const LedgerScope&) = delete;
};

inline void* ledger_malloc(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(ledger_detail::guard());
  MemoryLedger& ledger = *ledger_detail::active();
  if (ledger.calls++ == ledger.fail_at) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(bytes + ledger_detail::kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  ledger.live_bytes += static_cast<long long>(bytes);
  ledger.peak_bytes = std::max(ledger.peak_bytes, ledger.live_bytes);
  ++ledger.live_blocks;
  return block + ledger_detail::kHeader;
}

inline void ledger_free(void* memory) {
  if (memory == nullptr) return;
  std::lock_guard<std::mutex> lock(ledger_detail::guard());
  unsigned char* block = static_cast<unsigned char*>(memory) - ledger_detail::kHeader;
  std::size_t bytes = 0;
  std::memcpy(&bytes, block, sizeof bytes);
  MemoryLedger& ledger = *ledger_detail::active();
  ledger.live_bytes -= static_cast<long long>(bytes);
  --ledger.live_blocks;
  std::free(block);
}

inline SymbolicOptionsRecord ledger_options(uint8_t ordering = SparseOrderAMD) {
  SymbolicOptionsRecord options{};
  options.orderMethod = ordering;
  options.malloc = ledger_malloc;
  options.free = ledger_free;
  return options;
}

}  // namespace fenwold_test
