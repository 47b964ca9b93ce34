// The symbolic factor: everything the numeric factorization, refactor and
// solve need, so that none of them does symbolic work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/common/kept_memory.h"
#include "platform/sparse_platform.h"

namespace fenwold::engine {

// Byte offsets of the parts of the numeric factorization's workspace, for a
// factorization without delayed pivots (numeric/memory_plan.h lays them out).
struct WorkspaceLayout {
  std::size_t front = 0;          // fronts that cannot be factored in place in L: max_buffered_front_entries values
  std::size_t scratch = 0;        // the dense kernel's scratch: max_scratch_entries values
  std::size_t stack_values = 0;   // the contribution stack's blocks: max_stack_entries values
  std::size_t stack_blocks = 0;   // their records: max_stack_blocks
  std::size_t positions = 0;      // the position map: n int32
  std::size_t stack_indices = 0;  // the blocks' index lists: max_stack_indices int32
  std::size_t front_indices = 0;  // the front's index list: max_front_rows int32
  std::size_t front_order = 0;    // its pivot order: max_front_rows int32
  std::size_t end = 0;            // the workspace's size in bytes
};

// Indices called "permuted" are positions in the elimination order:
// permuted index k is original index perm[k].
//
// Fronts (supernodes) are numbered in a postorder of the assembly tree:
// every child has a smaller number than its parent.
struct SymbolicFactor {
  explicit SymbolicFactor(MemoryFunctions memory_functions)
      : memory(memory_functions),
        perm(KeptAllocator<int32_t>(memory_functions)),
        iperm(KeptAllocator<int32_t>(memory_functions)),
        front_start(KeptAllocator<int32_t>(memory_functions)),
        front_parent(KeptAllocator<int32_t>(memory_functions)),
        column_front(KeptAllocator<int32_t>(memory_functions)),
        row_ptr(KeptAllocator<int64_t>(memory_functions)),
        rows(KeptAllocator<int32_t>(memory_functions)),
        child_ptr(KeptAllocator<int32_t>(memory_functions)),
        children(KeptAllocator<int32_t>(memory_functions)),
        entry_ptr(KeptAllocator<int64_t>(memory_functions)),
        entry_source(KeptAllocator<int64_t>(memory_functions)),
        entry_row(KeptAllocator<int32_t>(memory_functions)),
        entry_col(KeptAllocator<int32_t>(memory_functions)),
        entry_permuted(KeptAllocator<PermutedEntry>(memory_functions)),
        diagonal_source(KeptAllocator<int64_t>(memory_functions)),
        value_ptr(KeptAllocator<int64_t>(memory_functions)) {}

  MemoryFunctions memory;
  // As given, null malloc/free replaced by the C library's; kept for the
  // numeric stage.
  SymbolicOptionsRecord options{};
  uint8_t factorization_type = 0;
  bool lower = false;  // the structure names the lower triangle

  int32_t n = 0;
  int64_t nnz = 0;          // stored entries of the structure: columnStarts[n] - columnStarts[0]
  int64_t entry_base = 0;   // columnStarts[0]; entry_source holds absolute positions

  KeptVector<int32_t> perm;   // n: perm[k] = original index eliminated k-th
  KeptVector<int32_t> iperm;  // n: iperm[perm[k]] = k

  int32_t nfronts = 0;
  KeptVector<int32_t> front_start;   // nfronts + 1: front s owns permuted columns [front_start[s], front_start[s+1])
  KeptVector<int32_t> front_parent;  // nfronts: parent front, -1 for a root
  KeptVector<int32_t> column_front;  // n: front owning each permuted column

  // Row list of front s: rows[row_ptr[s] .. row_ptr[s+1]), permuted indices,
  // its own columns first (ascending), then the rows below them (ascending).
  KeptVector<int64_t> row_ptr;  // nfronts + 1
  KeptVector<int32_t> rows;

  // Children of front s: children[child_ptr[s] .. child_ptr[s+1]), in the
  // order the numeric factorization processes them.
  KeptVector<int32_t> child_ptr;  // nfronts + 1
  KeptVector<int32_t> children;

  // Original entries assembled into front s: for q in [entry_ptr[s], entry_ptr[s+1]),
  // value position entry_source[q] (absolute index into the value array) is
  // added at local (entry_row[q], entry_col[q]) of the front's static row list,
  // with entry_row >= entry_col. Entries of the other triangle do not appear.
  KeptVector<int64_t> entry_ptr;  // nfronts + 1
  KeptVector<int64_t> entry_source;
  KeptVector<int32_t> entry_row;
  KeptVector<int32_t> entry_col;
  // By entry q as above: its permuted row and column (row >= col). The
  // scaling sweeps read these and skip the loop over fronts, whose trip
  // counts (a few entries per front on very sparse matrices) cost a branch
  // misprediction per front.
  struct PermutedEntry {
    int32_t row;
    int32_t col;
  };
  KeptVector<PermutedEntry> entry_permuted;
  // By permuted index: the value position (absolute, as entry_source) of the
  // diagonal entry, -1 where the structure stores none.
  KeptVector<int64_t> diagonal_source;

  // Predictions for a factorization without delayed pivots. For a front of
  // m rows and c columns (m = front_rows(s), c = front_cols(s)):
  //  - nnz_l sums m*c - c*(c-1)/2: the front's m x c block of L without the
  //    strict upper triangle of its c x c diagonal block, so the diagonal
  //    and the explicit zeros of amalgamated fronts are counted;
  //  - flops sums (m-k-1)^2 over k in [0, c): the multiply-adds of a
  //    right-looking elimination of column k that updates the whole trailing
  //    (m-k-1) x (m-k-1) square, which includes the rank-c update of the
  //    contribution block. Equivalently, the usual operation count of a
  //    symmetric update of the lower triangle counting the multiply and the
  //    add apiece. Column scaling and assembly are not counted.
  int64_t nnz_l = 0;            // entries of L including the diagonal (see above)
  double flops = 0.0;           // see above
  int64_t max_front_rows = 0;   // largest front order m
  int64_t max_front_entries = 0;  // largest m * m
  int64_t max_stack_entries = 0;  // peak of the contribution stack, each block a packed lower triangle of cb * (cb + 1) / 2 doubles
  int64_t max_stack_indices = 0;  // peak of the stack's index lists (cb per block), same traversal
  int64_t max_stack_blocks = 0;   // peak number of blocks on the stack, same traversal
  int32_t ordering_used = 0;    // the ordering code actually applied (2 AMD, 3 METIS, 4 COLAMD, 1 user)

  // The memory plan (numeric/memory_plan.h), for a factorization without
  // delayed pivots. Front s's m x c block of L starts at value_ptr[s] of the
  // factor's values, its index list at row_ptr[s] of its indices and its
  // pivots at front_start[s] of d, e and kind; value_ptr[nfronts] is the
  // size of L.
  KeptVector<int64_t> value_ptr;     // nfronts + 1
  int64_t max_scratch_entries = 0;   // the dense kernel's largest scratch
  // A front is assembled and factored in place in the factor's values, at
  // the cursor where its block of L goes, when the values from there to the
  // end hold all its entries (its fully summed columns, m x c, then its
  // contribution block as a blocked lower triangle: dense/front_layout.h,
  // numeric/memory_plan.h): its block of L is then already where it
  // belongs, and its contribution block is moved to the stack before the
  // next front overwrites it. Near the root, where fronts are largest, the
  // later fronts' blocks of L leave room for it. Only the fronts for which
  // this plan leaves no room, and the small ones, which are faster in a
  // buffer that stays in cache (and stay m x m squares), use the
  // workspace's front buffer: this is the most entries among them.
  int64_t max_buffered_front_entries = 0;
  WorkspaceLayout workspace;         // for 8-byte values
  // Whether a root's assembly hands the pages of its children's contribution
  // blocks back as it consumes them (numeric/root_assembly.h); the memory
  // plan decides (numeric/memory_plan.cpp).
  bool release_root_blocks = false;

  int32_t front_rows(int32_t s) const { return static_cast<int32_t>(row_ptr[s + 1] - row_ptr[s]); }
  int32_t front_cols(int32_t s) const { return front_start[s + 1] - front_start[s]; }
};

}  // namespace fenwold::engine
