// The numeric factorization: L, D and the pivot order front by front, for the
// scaled and permuted matrix S P A P^T S.
#pragma once

#include <cstdint>

#include "engine/common/kept_memory.h"
#include "platform/sparse_platform.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// One factored front. Its index list holds m permuted indices, the `eliminated`
// pivots first in pivot order; its block of L holds the m x eliminated lower
// trapezoid column by column, each column from its diagonal down (see
// stored_column), unit diagonal implied: the upper part of the leading square
// is not stored, which on fronts of hundreds or thousands of pivots (3-D
// meshes, KKT systems) is a fifth to a third of L.
//
// `decided_zero` more pivots follow the eliminated ones: delayed pivots of its
// children decided as zero pivots before the front was assembled (see
// dependent_delays.h). Their indices follow the m of the index list, their
// d, e are 0 and their kind kPivotZero; their columns of L are zero and not
// stored. A factorization holding any has zero pivots, hence status
// SparseMatrixIsSingular, which no solve uses.
// Where column k of a stored block of m rows starts (at its diagonal), and so
// the entries of its first k columns.
inline int64_t stored_column_start(int32_t m, int32_t k) {
  const auto kk = static_cast<int64_t>(k);
  return kk * m - kk * (kk - 1) / 2;
}

inline int64_t stored_block_entries(int32_t m, int32_t eliminated) { return stored_column_start(m, eliminated); }

// Column k of a stored block of m rows, indexed by row: element i, for
// k <= i < m, is L(i, k) (element k holds the pivot's slot). The pointer lies
// inside the block, k(2m - k - 1)/2 entries from its start.
inline const double* stored_column(const double* block, int32_t m, int32_t k) {
  return block + (stored_column_start(m, k) - k);
}
inline double* stored_column(double* block, int32_t m, int32_t k) { return block + (stored_column_start(m, k) - k); }

struct FactoredFront {
  int32_t rows = 0;
  int32_t eliminated = 0;
  int32_t decided_zero = 0;
  int64_t index_offset = 0;  // into NumericFactor::indices
  int64_t value_offset = 0;  // into NumericFactor::values
  int64_t pivot_offset = 0;  // into d, e, kind: pivots eliminated before this front
};

// What the column-by-column factorization (column_by_column.h) needs of a
// finished column j when it updates a later column: where its stored entries
// and its front's row list are, so that entry r (from next_row on) is
// values[value_start + r] in row rows[row_start + r], its pivot, and the
// list of columns waiting for the same row. One record per column, so that a
// visit reads one place instead of the front's records.
struct ColumnUpdate {
  int64_t value_start = 0;
  int64_t row_start = 0;
  double pivot = 0.0;
  int32_t rows = 0;
  int32_t next_row = 0;
  int32_t link = -1;
};

struct NumericFactor {
  NumericFactor(const SymbolicFactor& symbolic_factor, MemoryFunctions memory_functions)
      : symbolic(&symbolic_factor),
        memory(memory_functions),
        fronts(KeptAllocator<FactoredFront>(memory_functions)),
        indices(KeptAllocator<int32_t>(memory_functions)),
        values(KeptUninitializedAllocator<double>(memory_functions)),
        d(KeptAllocator<double>(memory_functions)),
        e(KeptAllocator<double>(memory_functions)),
        kind(KeptAllocator<int8_t>(memory_functions)),
        scaling(KeptAllocator<double>(memory_functions)),
        user_scaling(KeptAllocator<double>(memory_functions)),
        column_heads(KeptAllocator<int32_t>(memory_functions)),
        column_updates(KeptAllocator<ColumnUpdate>(memory_functions)),
        column_values(KeptAllocator<double>(memory_functions)) {}

  const SymbolicFactor* symbolic;
  MemoryFunctions memory;
  NumericOptionsRecord options{};

  KeptVector<FactoredFront> fronts;  // one per symbolic front, same numbering
  KeptVector<int32_t> indices;
  // Blocks of L. Reserved with room for delayed pivots beyond the memory plan
  // (untouched until written) and never read where no front wrote.
  KeptBuffer<double> values;
  KeptVector<double> d;       // n, in pivot order
  KeptVector<double> e;       // n: off-diagonal of a 2x2 block at its first position, else 0
  KeptVector<int8_t> kind;    // n: dense::PivotKind
  KeptVector<double> scaling; // n, by permuted index: the factored matrix is S (P A P^T) S
  // The caller's scaling factors (SparseScalingUser), copied: `options.scaling`
  // points here, so a refactor with the stored options never reads the
  // caller's array after the call that passed it.
  KeptVector<double> user_scaling;
  // The column-by-column factorization's lists of the columns that update
  // each column (column_by_column.h): n heads, n records and the column being
  // updated, held by row; kept so that a refactor allocates none.
  KeptVector<int32_t> column_heads;
  KeptVector<ColumnUpdate> column_updates;
  KeptVector<double> column_values;

  SparseStatus_t status = SparseStatusOK;
  int32_t positive = 0;
  int32_t zero = 0;
  int32_t negative = 0;
  // The front records, index lists, e and kind are those the column-by-column
  // factorization writes (column_by_column.h), left by the last one; any other
  // factorization clears it before writing them.
  bool column_by_column_layout = false;
  bool scaled_by_matching = false;  // SparseScalingMatching chose the matching over equilibration
  int64_t delayed_pivots = 0;   // pivots passed on to a parent front, counted at each hand-over
  int64_t released_block_bytes = 0;  // contribution-block pages the last factorization handed back (root_assembly.h)
  int32_t max_rows = 0;         // largest front actually factored (delays included)
  int64_t value_entries = 0;    // entries of L stored (the arrays may hold unused room)
  // The values from the start up to here were written by an earlier
  // factorization, so their memory is resident.
  int64_t written_values = 0;
};

}  // namespace fenwold::engine
