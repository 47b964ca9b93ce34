// Where the entries of a frontal matrix live. The fully summed columns
// [0, nfs) are column-major with leading dimension m, so that their first
// columns are the front's block of L as stored. The contribution block (rows
// and columns [nfs, m)) is either the rest of that m x m square, or, in the
// blocked form, a blocked lower triangle right after the fully summed
// columns: column blocks of kContributionBlockWidth columns, each
// column-major from its own first column's row down, one after the other.
//
// The square wastes the upper triangle of the contribution block, about half
// of a thin front (few fully summed columns, many rows); the blocked form
// wastes only the upper triangles of its blocks' diagonal squares. Its blocks
// are the trailing update's column blocks, so that every product of that
// update writes into one block.
#pragma once

#include <cstdint>

namespace fenwold::engine::dense {

inline constexpr int32_t kContributionBlockWidth = 256;

// Entries stored before the column block that starts at column j0 (a multiple
// of the block width) of a blocked lower triangle of the given order.
inline int64_t blocked_block_start(int32_t order, int32_t j0) {
  const int64_t b = j0 / kContributionBlockWidth;
  const int64_t w = kContributionBlockWidth;
  return b * w * order - w * w * b * (b - 1) / 2;
}

// Entries of a blocked lower triangle of the given order.
inline int64_t blocked_triangle_size(int32_t order) {
  if (order <= 0) return 0;
  const int32_t last = (order - 1) / kContributionBlockWidth * kContributionBlockWidth;
  const int64_t width = order - last;
  return blocked_block_start(order, last) + width * width;
}

// First column of the column block that holds column j.
inline int32_t blocked_block_of(int32_t j) { return j / kContributionBlockWidth * kContributionBlockWidth; }

// Leading dimension of the column block that holds column j: the rows from
// its first column down.
inline int64_t blocked_leading_dimension(int32_t order, int32_t j) { return order - blocked_block_of(j); }

// Entry (i, j), i >= j, of a blocked lower triangle of the given order is at
// blocked_column_offset(order, j) + i.
inline int64_t blocked_column_offset(int32_t order, int32_t j) {
  const int32_t j0 = blocked_block_of(j);
  return blocked_block_start(order, j0) + static_cast<int64_t>(j - j0) * blocked_leading_dimension(order, j) - j0;
}

struct FrontLayout {
  int32_t m = 0;
  int32_t nfs = 0;
  bool blocked = false;

  int64_t contribution_offset() const { return static_cast<int64_t>(m) * nfs; }

  int64_t entries() const {
    return blocked ? contribution_offset() + blocked_triangle_size(m - nfs) : static_cast<int64_t>(m) * m;
  }

  // Entry (i, j), i >= j, is at column_offset(j) + i.
  int64_t column_offset(int32_t j) const {
    if (!blocked || j < nfs) return static_cast<int64_t>(j) * m;
    return contribution_offset() + blocked_column_offset(m - nfs, j - nfs) - nfs;
  }
};

}  // namespace fenwold::engine::dense
