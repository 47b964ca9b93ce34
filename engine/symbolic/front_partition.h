// Groups the columns of L into fronts: fundamental supernodes, then relaxed
// amalgamation of children into parents where one larger front is predicted
// to be faster than two smaller ones.
#pragma once

#include <cstdint>
#include <vector>

namespace fenwold::engine {

// Multiply-adds of eliminating c columns from a dense front of m rows with a
// right-looking update of the whole trailing square: sum over k in [0, c) of
// (m - k - 1)^2. This includes the rank-c update of the contribution block.
double front_flops(int64_t m, int64_t c);

// Cost model of the amalgamation, in units of one multiply-add at the dense
// kernel's peak rate. A front of m rows and c columns is taken to cost
//   front_overhead + front_flops(m, c) * (m + half_rate_rows) / m
//                                      * (c + half_rate_columns) / c,
// i.e. its updates run at a fraction m / (m + half_rate_rows) of the peak
// (small fronts are dominated by loop and call overheads) times
// c / (c + half_rate_columns) (a narrow front updates through thin,
// memory-bound products). A separate child also pays extend_add_per_entry
// for every entry of the lower triangle of its contribution block (stacked,
// then added into the parent). A child is merged into its parent when the
// merged front costs no more than the two fronts apart.
//
// The defaults come from timing the dense front kernel on one core
// (OpenBLAS): about 3e4 multiply-adds per microsecond at best, about half a
// microsecond of fixed cost per front and about a nanosecond per
// contribution entry moved.
//
// A very sparse factor is left as its fundamental supernodes: when the
// merges would store more than max_stored_growth times the entries of the
// fundamental supernodes' blocks, fronts are a few rows each and the
// explicit zeros cost more than the per-front work the merges save.
struct AmalgamationSettings {
  bool enabled = true;
  double max_stored_growth = 4.0;
  double front_overhead = 8.0e3;
  double extend_add_per_entry = 30.0;
  double half_rate_rows = 300.0;
  double half_rate_columns = 4.0;
};

// Cost of one front under that model.
double front_cost(int64_t m, int64_t c, const AmalgamationSettings& settings);

struct FrontPartition {
  int32_t count = 0;
  std::vector<int32_t> column_front;  // per column: its front
  std::vector<int32_t> parent;        // per front: parent front (always larger), -1 for a root
  std::vector<int32_t> columns;       // per front: c, the columns it eliminates
  std::vector<int64_t> rows;          // per front: m, its rows (columns included)
};

// parent and count: elimination tree and column counts of a permutation that
// is a postorder of its tree. A front's columns need not be contiguous after
// amalgamation (a merged child keeps its own column numbers); fronts are
// numbered so that every child precedes its parent.
FrontPartition partition_into_fronts(const std::vector<int32_t>& parent, const std::vector<int32_t>& count,
                                     const AmalgamationSettings& settings);

// Cost of a whole partition under that model: its fronts, and the extend-add
// of every contribution block into its parent.
double partition_cost(const FrontPartition& fronts, const AmalgamationSettings& settings);

}  // namespace fenwold::engine
