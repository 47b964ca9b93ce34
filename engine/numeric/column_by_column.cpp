#include "engine/numeric/column_by_column.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/numeric/output_target.h"

namespace fenwold::engine {

namespace {

// The column-by-column factorization pays where amalgamation found almost
// nothing to merge, so that nearly every front is a single column and its
// set-up (zeroing and assembling a dense front, the extend-add of its
// children's blocks, the dense kernel's bookkeeping) costs more than its
// arithmetic. Where fronts hold several columns, or a few large fronts carry
// the flops, the dense kernel's contiguous, vectorised updates win, even
// though the multifrontal method then does its per-front work. Measured by
// instruction counts of a refactor (docs/engine.md): the column-by-column
// factorization takes 0.35-0.5 of the multifrontal one on matrices with at
// least 95 % single-column fronts and up to 11 flops per entry of L (chains,
// bands, bloweybq, random graphs of mean degree below 1.5), and 1.4-3 times
// as much with 35 % or fewer (random graphs of mean degree 1.5-1.6, a 10 x 10
// grid, t2dal).
constexpr double kSingleColumnFronts = 0.9;      // fronts per column, at least
constexpr double kFlopsPerEntryOfL = 16.0;       // predicted flops per entry of L, below

// Pushes column j onto the list of the row its next update goes to.
void link_column(int32_t j, int32_t row, int32_t* head, ColumnUpdate* updates) {
  updates[j].link = head[row];
  head[row] = j;
}

}  // namespace

bool column_by_column_pays(const SymbolicFactor& symbolic) {
  return symbolic.nfronts >= kSingleColumnFronts * symbolic.n &&
         symbolic.flops < kFlopsPerEntryOfL * static_cast<double>(symbolic.nnz_l);
}

bool factorize_column_by_column(const FactorContext& context, NumericFactor& factor) {
  const SymbolicFactor& symbolic = context.symbolic;
  const dense::PivotControl& control = context.control;
  if (control.mode == dense::PivotMode::StaticBunchKaufman) return false;
  const int32_t n = symbolic.n;
  grow_to(factor.column_heads, n);
  grow_to(factor.column_updates, n);
  grow_to(factor.column_values, n);
  // head[k]: the first finished column with an entry in row k that has not
  // yet updated column k; the records' links chain the others.
  int32_t* head = factor.column_heads.data();
  ColumnUpdate* updates = factor.column_updates.data();
  std::fill(head, head + n, -1);
  // The column being updated, by (permuted) row: the updates then index it
  // with their rows directly. Only the rows of its front are read.
  double* by_row = factor.column_values.data();

  // After a column-by-column factorization of the same structure the front
  // records, index lists and pivot kinds already read as this one writes them.
  const bool layout_written = factor.column_by_column_layout;
  double* values = factor.values.data();
  const int32_t* all_rows = symbolic.rows.data();
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const int32_t m = symbolic.front_rows(s);
    const int32_t own = symbolic.front_cols(s);
    const int32_t first = symbolic.front_start[s];
    const int64_t row_start = symbolic.row_ptr[s];
    const int32_t* rows = all_rows + row_start;
    const int64_t block_start = symbolic.value_ptr[s];
    double* block = values + block_start;

    // The front's columns of L start as the scaled original entries.
    std::fill(block, block + stored_block_entries(m, own), 0.0);
    for_each_original_entry(symbolic, s, context.values, context.scaling,
                            [&](int32_t r, int32_t c, double value) { stored_column(block, m, c)[r] += value; });

    for (int32_t c = 0; c < own; ++c) {
      const int32_t k = first + c;
      double* column = stored_column(block, m, c);
      // Every earlier column j with an entry in row k subtracts its part from
      // row k down. Those rows are all rows of this front, and column j then
      // moves on to the list of its next row. Each update starts at row k
      // itself, whose running value stays in a register, so that consecutive
      // updates do not wait on each other's store to it.
      const int32_t j_first = head[k];
      if (j_first >= 0) {
        for (int32_t r = c + 1; r < m; ++r) by_row[rows[r]] = column[r];
        double diagonal = column[c];
        for (int32_t j = j_first; j >= 0;) {
          ColumnUpdate& update = updates[j];
          const int32_t following = update.link;
          const int32_t rows_t = update.rows;
          const int32_t* row_list = all_rows + update.row_start;
          const double* l = values + update.value_start;
          const int32_t p = update.next_row;
          const double w = l[p] * update.pivot;
          diagonal -= l[p] * w;
          for (int32_t r = p + 1; r < rows_t; ++r) by_row[row_list[r]] -= l[r] * w;
          if (p + 1 < rows_t) {
            update.next_row = p + 1;
            link_column(j, row_list[p + 1], head, updates);
          }
          j = following;
        }
        column[c] = diagonal;
        for (int32_t r = c + 1; r < m; ++r) column[r] = by_row[rows[r]];
      }

      // Columns here are a few entries long: one pass finds their largest
      // magnitude and whether they are finite (a NaN fails the comparison).
      const double pivot = column[c];
      const double magnitude = std::fabs(pivot);
      bool finite = magnitude <= DBL_MAX;
      double column_max = 0.0;
      for (int32_t r = c + 1; r < m; ++r) {
        const double v = std::fabs(column[r]);
        finite = finite && v <= DBL_MAX;
        column_max = std::max(column_max, v);
      }
      if (!finite) return false;
      const bool accepted = control.mode == dense::PivotMode::Unpivoted
                                ? magnitude > control.zero_tolerance
                                : dense::diagonal_passes(magnitude, column_max, control);
      if (!accepted) return false;
      factor.d[k] = pivot;
      if (!layout_written) {
        factor.e[k] = 0.0;
        factor.kind[k] = dense::kPivot1x1;
      }
      const double inverse = 1.0 / pivot;
      for (int32_t r = c + 1; r < m; ++r) {
        // Below DBL_MIN the reciprocal overflows where the quotients may not.
        column[r] = magnitude >= DBL_MIN ? column[r] * inverse : column[r] / pivot;
        finite = finite && std::fabs(column[r]) <= DBL_MAX;
      }
      if (!finite) return false;
      if (c + 1 < m) {
        ColumnUpdate& update = updates[k];
        update.value_start = block_start + (stored_column_start(m, c) - c);
        update.row_start = row_start;
        update.pivot = pivot;
        update.rows = m;
        update.next_row = c + 1;
        link_column(k, rows[c + 1], head, updates);
      }
    }

    if (!layout_written) {
      FactoredFront& record = factor.fronts[static_cast<std::size_t>(s)];
      record.rows = m;
      record.eliminated = own;
      record.decided_zero = 0;
      record.index_offset = row_start;
      record.value_offset = block_start;
      record.pivot_offset = first;
      std::copy(rows, rows + m, factor.indices.data() + row_start);
    }
  }
  factor.column_by_column_layout = true;
  return true;
}

}  // namespace fenwold::engine
