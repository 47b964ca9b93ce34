#include "engine/numeric/root_assembly.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/numeric/front_step.h"

namespace fenwold::engine {
namespace {

// Columns are assembled in panels of about this many bytes of the front: a
// panel's columns and the blocks' pages consumed for them are what is
// resident twice, and each panel costs a pass over the front's original
// entries, a bisection per block and a release call per block.
constexpr int64_t kPanelBytes = int64_t{4} << 20;

// A block fits the panel assembly when its columns reach the front's
// columns in order: its delayed pivots (the first `delayed` of its indices)
// in increasing positions at or past `own`, where the front lists them, and
// its other indices in increasing positions before `own`. Indices decided
// zero pivots (no position) do not fit.
bool in_front_order(const int32_t* positions, const int32_t* indices, int32_t order, int32_t delayed, int32_t own,
                    int32_t m) {
  for (int32_t j = 0; j < order; ++j) {
    const int32_t p = positions[indices[j]];
    const bool is_delayed = j < delayed;
    if (p < (is_delayed ? own : 0) || p >= (is_delayed ? m : own)) return false;
    if (j > 0 && j != delayed && p <= positions[indices[j - 1]]) return false;
  }
  return true;
}

// Hands back the whole pages of [from, to), whose contents are no longer
// needed; returns the bytes released (0 when the kernel refuses, as for
// locked memory: the pages then just stay).
int64_t release_pages(uintptr_t from, uintptr_t to, uintptr_t page) {
  const uintptr_t lo = (from + page - 1) / page * page;
  const uintptr_t hi = to / page * page;
  if (hi <= lo) return 0;
  if (madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) != 0) return 0;
  return static_cast<int64_t>(hi - lo);
}

// A block as the panels read it. Its columns of either kind reach the
// front's columns in increasing positions, so those that fall in a panel are
// found by bisection and need no cursor: a root may have hundreds of
// children.
struct BlockView {
  const double* values;
  const int32_t* indices;
  int32_t order;
  int32_t delayed;

  // Column j, indexed by the block's row: column(j)[i] is row i >= j.
  const double* column(int32_t j) const { return values + packed_column(order, j) - j; }
  uintptr_t address(int32_t j) const { return reinterpret_cast<uintptr_t>(values + packed_column(order, j)); }
  // The first of the columns [first, last) whose position is at or past p.
  int32_t first_at(const int32_t* positions, int32_t first, int32_t last, int32_t p) const {
    const int32_t* found = std::partition_point(indices + first, indices + last,
                                                [&](int32_t index) { return positions[index] < p; });
    return static_cast<int32_t>(found - indices);
  }
};

}  // namespace

int64_t assemble_root_releasing_blocks(const SymbolicFactor& symbolic, int32_t s, const double* values,
                                       const double* scaling, FactorWorkspace& workspace,
                                       std::size_t first_child_block, double* F, const dense::FrontLayout& layout) {
  const int32_t m = layout.m;
  const int32_t own = symbolic.front_cols(s);
  if (layout.nfs != m || symbolic.front_rows(s) != own) return -1;
  const int32_t* positions = workspace.position_map();
  const std::size_t end_block = workspace.stack_depth();
  if (end_block == first_child_block) return -1;
  for (std::size_t b = first_child_block; b < end_block; ++b) {
    const ContributionBlock& block = workspace.block(b);
    if (block.in_overflow) return -1;
    if (!in_front_order(positions, workspace.block_indices(block), block.order, block.delayed, own, m)) return -1;
  }
  const auto view = [&](std::size_t b) {
    const ContributionBlock& block = workspace.block(b);
    return BlockView{workspace.block_values(block), workspace.block_indices(block), block.order, block.delayed};
  };

  // Rows of delayed pivots in the own columns: each entry there comes from
  // the one block that delayed its row, and from no original entry, so it is
  // assembled first, whatever the order of the rest.
  if (own < m) {
    for (int32_t c = 0; c < own; ++c) {
      std::memset(F + layout.column_offset(c) + own, 0, sizeof(double) * static_cast<std::size_t>(m - own));
    }
    for (std::size_t b = first_child_block; b < end_block; ++b) {
      const BlockView block = view(b);
      for (int32_t j = 0; j < block.delayed; ++j) {
        const double* column = block.column(j);
        const int32_t pj = positions[block.indices[j]];
        for (int32_t i = block.delayed; i < block.order; ++i) {
          F[layout.column_offset(positions[block.indices[i]]) + pj] += column[i];
        }
      }
    }
  }

  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const int32_t panel = static_cast<int32_t>(std::max<int64_t>(1, kPanelBytes / (static_cast<int64_t>(m) * 8)));
  int64_t released = 0;
  for (int32_t j0 = 0; j0 < m; j0 += panel) {
    const int32_t j1 = std::min(m, j0 + panel);
    for (int32_t j = j0; j < j1; ++j) {
      const int32_t rows_end = j < own ? own : m;
      std::memset(F + layout.column_offset(j) + j, 0, sizeof(double) * static_cast<std::size_t>(rows_end - j));
    }
    // Original entries lie in the own columns and rows: no row is shifted.
    for_each_original_entry(symbolic, s, values, scaling, [&](int32_t r, int32_t c, double value) {
      if (c >= j0 && c < j1) F[r + static_cast<int64_t>(c) * m] += value;
    });
    for (std::size_t b = first_child_block; b < end_block; ++b) {
      const BlockView block = view(b);
      const int32_t k = block.order;
      // Each column adds to the front's column at its position: the other
      // columns' rows are all other indices, the delayed columns' rows left
      // are delayed ones.
      const int32_t begin = block.first_at(positions, block.delayed, k, j0);
      const int32_t end = block.first_at(positions, begin, k, j1);
      for (int32_t j = begin; j < end; ++j) {
        const double* column = block.column(j);
        double* front_column = F + layout.column_offset(positions[block.indices[j]]);  // front_column[i] is row i
        for (int32_t i = j; i < k; ++i) front_column[positions[block.indices[i]]] += column[i];
      }
      const int32_t delayed_begin = block.first_at(positions, 0, block.delayed, j0);
      const int32_t delayed_end = block.first_at(positions, delayed_begin, block.delayed, j1);
      for (int32_t j = delayed_begin; j < delayed_end; ++j) {
        const double* column = block.column(j);
        double* front_column = F + layout.column_offset(positions[block.indices[j]]);
        for (int32_t i = j; i < block.delayed; ++i) front_column[positions[block.indices[i]]] += column[i];
      }
      // The delayed columns come first in the block and are read until the
      // last panels: only the pages of the other columns go, as far as they
      // are consumed. A page across the previous panel's end stayed then and
      // goes now; the page the other columns start in may hold delayed
      // columns, the block's last page the next block: both stay.
      if (end > begin) {
        const uintptr_t done_before = std::max(block.address(block.delayed), block.address(begin) / page * page);
        released += release_pages(done_before, block.address(end), page);
      }
    }
  }
  return released;
}

}  // namespace fenwold::engine
