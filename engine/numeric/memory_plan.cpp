#include "engine/numeric/memory_plan.h"

#include <algorithm>
#include <cstdint>

#include "engine/dense/factor_front.h"
#include "engine/numeric/factor_workspace.h"
#include "engine/numeric/numeric_factor.h"

namespace fenwold::engine {
namespace {

// Every part starts on a boundary fit for any of the types it may hold.
constexpr std::size_t kPartAlignment = alignof(std::max_align_t);

class Carver {
 public:
  // Returns where a part of `count` items of `item_bytes` starts.
  std::size_t take(int64_t count, std::size_t item_bytes) {
    const std::size_t start = (end_ + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    end_ = start + static_cast<std::size_t>(count) * item_bytes;
    return start;
  }
  std::size_t end() const { return (end_ + kPartAlignment - 1) / kPartAlignment * kPartAlignment; }

 private:
  std::size_t end_ = 0;
};

// Delayed pivots make contribution blocks larger than planned. A block that
// no longer fits on the planned stack goes to an overflow segment of fresh
// memory, while the stack's own memory above its top, already written by
// earlier blocks, lies idle beside it: a few percent of growth can cost a
// whole block more. Where pivots may be delayed, the stack gets an eighth
// more room than planned; it is address space only, unless delays use it.
int64_t with_delay_room(const SymbolicFactor& symbolic, int64_t planned) {
  const bool may_delay = symbolic.factorization_type == SparseFactorizationLDLT ||
                         symbolic.factorization_type == SparseFactorizationLDLTTPP;
  return may_delay ? planned + planned / 8 : planned;
}

// A released page is written again by the next factorization's stack (once:
// refactors release nothing): a page fault and a zeroed page, about 2.5 us
// per 4 KiB on the development machine (a virtual machine), where the dense
// kernel does about 6e10 flops per second. With at least this many predicted
// flops per byte released, a page stands for 2e6 flops, 35 us of arithmetic,
// and the faults add at most about 7 % to that factorization.
constexpr double kFlopsPerReleasedByte = 500.0;
// Below this much the peak falls by too little to be worth a system call.
constexpr int64_t kMinReleasedBytes = int64_t{16} << 20;
// The release pays where the root's children's blocks are this share of
// what is resident at the root (all of L and those blocks). Where they are a
// small share, as on 3-D meshes (50^3 and 60^3: 17 %), the peak sits about
// as high at the fronts below the root, which the release does not reach:
// on 60^3 it moved there and fell by 1.6 %. On saddle points with wide
// separators they are most of it (kktqd:200: 53 %, the peak 15 % lower).
constexpr double kMinReleasedShare = 0.25;

bool root_blocks_worth_releasing(const SymbolicFactor& symbolic) {
  int64_t largest = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    if (symbolic.front_parent[s] >= 0) continue;
    int64_t entries = 0;
    for (int32_t q = symbolic.child_ptr[s]; q < symbolic.child_ptr[s + 1]; ++q) {
      const int32_t child = symbolic.children[q];
      entries += packed_size(symbolic.front_rows(child) - symbolic.front_cols(child));
    }
    largest = std::max(largest, entries);
  }
  const auto bytes = static_cast<double>(largest) * sizeof(double);
  const double resident = static_cast<double>(symbolic.nnz_l + largest) * sizeof(double);
  return bytes >= static_cast<double>(kMinReleasedBytes) && bytes >= kMinReleasedShare * resident &&
         symbolic.flops >= kFlopsPerReleasedByte * bytes;
}

}  // namespace

int64_t stack_value_capacity(const SymbolicFactor& symbolic) {
  return with_delay_room(symbolic, symbolic.max_stack_entries);
}

int64_t stack_index_capacity(const SymbolicFactor& symbolic) {
  return with_delay_room(symbolic, symbolic.max_stack_indices);
}

void plan_memory(SymbolicFactor& symbolic) {
  symbolic.value_ptr.assign(static_cast<std::size_t>(symbolic.nfronts) + 1, 0);
  symbolic.max_scratch_entries = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const int32_t m = symbolic.front_rows(s);
    const int32_t c = symbolic.front_cols(s);
    symbolic.value_ptr[s + 1] = symbolic.value_ptr[s] + static_cast<int64_t>(m) * c;
    symbolic.max_scratch_entries =
        std::max(symbolic.max_scratch_entries, static_cast<int64_t>(dense::front_scratch_size(m, c)));
  }
  const int64_t total = symbolic.value_ptr[symbolic.nfronts];
  symbolic.max_buffered_front_entries = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const dense::FrontLayout layout = front_layout(symbolic.front_rows(s), symbolic.front_cols(s));
    const int64_t entries = layout.entries();
    // Only large fronts are factored in place (see kInPlaceFrontEntries).
    if (!layout.blocked || entries > total - symbolic.value_ptr[s]) {
      symbolic.max_buffered_front_entries = std::max(symbolic.max_buffered_front_entries, entries);
    }
  }
  symbolic.workspace = lay_out_workspace(symbolic, sizeof(double));
  symbolic.release_root_blocks = root_blocks_worth_releasing(symbolic);
}

WorkspaceLayout lay_out_workspace(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  // Parts of values and records first, then the int32 ones: with 8-byte
  // values every part but the last ends on its own alignment.
  Carver carver;
  WorkspaceLayout layout;
  layout.front = carver.take(symbolic.max_buffered_front_entries, value_bytes);
  layout.scratch = carver.take(symbolic.max_scratch_entries, value_bytes);
  layout.stack_values = carver.take(stack_value_capacity(symbolic), value_bytes);
  layout.stack_blocks = carver.take(symbolic.max_stack_blocks, sizeof(ContributionBlock));
  layout.positions = carver.take(symbolic.n, sizeof(int32_t));
  layout.stack_indices = carver.take(stack_index_capacity(symbolic), sizeof(int32_t));
  layout.front_indices = carver.take(symbolic.max_front_rows, sizeof(int32_t));
  layout.front_order = carver.take(symbolic.max_front_rows, sizeof(int32_t));
  layout.end = carver.end();
  return layout;
}

std::size_t factor_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  const auto n = static_cast<std::size_t>(symbolic.n);
  const auto values = static_cast<std::size_t>(symbolic.value_ptr[symbolic.nfronts]) + 3 * n;  // L; d, e, scaling
  const auto indices = static_cast<std::size_t>(symbolic.row_ptr[symbolic.nfronts]);
  return values * value_bytes + indices * sizeof(int32_t) + n * sizeof(int8_t) +
         static_cast<std::size_t>(symbolic.nfronts) * sizeof(FactoredFront);
}

std::size_t workspace_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  return lay_out_workspace(symbolic, value_bytes).end;
}

}  // namespace fenwold::engine
