#include "engine/solve/solve.h"

#include <cstring>

#include "engine/common/parallel_for.h"
#include "engine/common/target_clones.h"
#include "engine/dense/factor_front.h"
#include "engine/solve/column_chunks.h"
#include "engine/solve/front_substitution.h"
#include "engine/solve/row_lanes.h"

namespace fenwold::engine {

namespace {

// The right-hand sides are kept row by row (entry (i, j) of Y at Y[i * c + j]):
// a front's rows are then gathered and scattered as contiguous runs, and its
// substitution spreads the columns over vector lanes (front_substitution.h).
// No BLAS here: its kernels order a column's sums by the number of columns
// and their place among them, and a column's result must not depend on the
// batch it comes in. One loop nest for any count keeps a column's operations
// the same, and the L held in registers or cache serves all columns at once.

// One right-hand side, the common case, takes loops without the inner one
// over the columns: for fronts of a few rows that loop costs more than the copy.
// Several columns go chunk by chunk, each chunk's width fixed at compile
// time: a loop over a run-time c costs more in set-up than the few entries
// of a row it copies.
void gather(const int32_t* indices, int32_t count, const double* Y, int32_t c, double* Z) {
  if (c == 1) {
    for (int32_t i = 0; i < count; ++i) Z[i] = Y[indices[i]];
    return;
  }
  for_each_column_chunk(c, [&](auto width, int32_t j0) {
    for (int32_t i = 0; i < count; ++i) {
      const double* source = Y + static_cast<int64_t>(indices[i]) * c + j0;
      double* target = Z + static_cast<int64_t>(i) * c + j0;
      std::memcpy(target, source, sizeof(double) * decltype(width)::value);
    }
  });
}

void scatter(const int32_t* indices, int32_t count, const double* Z, int32_t c, double* Y) {
  if (c == 1) {
    for (int32_t i = 0; i < count; ++i) Y[indices[i]] = Z[i];
    return;
  }
  for_each_column_chunk(c, [&](auto width, int32_t j0) {
    for (int32_t i = 0; i < count; ++i) {
      const double* source = Z + static_cast<int64_t>(i) * c + j0;
      double* target = Y + static_cast<int64_t>(indices[i]) * c + j0;
      std::memcpy(target, source, sizeof(double) * decltype(width)::value);
    }
  });
}

// True when column j of the first `count` indexed rows of Y is all zero.
bool column_is_zero(const int32_t* indices, int32_t count, const double* Y, int32_t c, int32_t j) {
  for (int32_t i = 0; i < count; ++i) {
    if (Y[static_cast<int64_t>(indices[i]) * c + j] != 0.0) return false;
  }
  return true;
}

bool some_column_zero(const int32_t* indices, int32_t count, const double* Y, int32_t c) {
  for (int32_t j = 0; j < c; ++j) {
    if (column_is_zero(indices, count, Y, c, j)) return true;
  }
  return false;
}

// True when a front's pivots are consecutive in Y, as they are unless
// pivoting swapped some or the front took delayed ones: several columns are
// then substituted on the pivot rows where they lie, without their copies.
bool pivots_consecutive(const int32_t* indices, int32_t ne) {
  for (int32_t k = 1; k < ne; ++k) {
    if (indices[k] != indices[0] + k) return false;
  }
  return true;
}

bool all_zero(const int32_t* indices, int32_t count, const double* Y, int32_t c) {
  for (int32_t i = 0; i < count; ++i) {
    const double* row = Y + static_cast<int64_t>(indices[i]) * c;
    for (int32_t j = 0; j < c; ++j) {
      if (row[j] != 0.0) return false;
    }
  }
  return true;
}

// Scatters a front's rows after forward substitution, except for the columns
// whose eliminated entries were all zero: those leave the front as they came,
// as if it were skipped for them (a sparse right-hand side touches few fronts).
// The decision is the column's own, so its result does not depend on the
// others; the front's arithmetic ran over it but is dropped, since subtracting
// zero products could still turn a -0 into +0. Y still holds the entries the
// front started from.
void scatter_changed_columns(const int32_t* indices, int32_t ne, int32_t rows, const double* Z, int32_t c,
                             double* Y) {
  // A single column comes here only when it changed: the sweep skips the
  // front for it otherwise.
  if (c == 1 || !some_column_zero(indices, ne, Y, c)) {
    scatter(indices, rows, Z, c, Y);
    return;
  }
  for (int32_t j = 0; j < c; ++j) {
    if (column_is_zero(indices, ne, Y, c, j)) continue;
    for (int32_t i = 0; i < rows; ++i) Y[static_cast<int64_t>(indices[i]) * c + j] = Z[static_cast<int64_t>(i) * c + j];
  }
}

// A front with a single pivot, which is most fronts of very sparse factors,
// touches a few entries of Y: they are updated where they are instead of
// being gathered into Z and scattered back. The arithmetic is the front
// substitution's, in its order (backward: rows descending), so results are
// bitwise those of the general path, and a column whose pivot entry is zero
// skips the front, as scatter_changed_columns has it. Several columns go
// chunk by chunk, side by side in each row: every column still sees its own
// operations in its own order; a chunk none of whose pivot entries is zero
// takes the plain loop, which vectorizes.

// Columns [j0, j0 + W) of every row below the pivot. With some pivot entry
// zero, lane by lane: those columns keep their rows as they are.
template <int W, int V, bool kSomeZero>
void forward_one_pivot_rows(const double* l, const int32_t* indices, int32_t rows, double* Y, int32_t c, int32_t j0,
                            [[maybe_unused]] const RowLanes<W, V>& pivot_lanes) {
  if constexpr (kSomeZero) {
    const double* pivot = Y + static_cast<int64_t>(indices[0]) * c + j0;
    for (int32_t i = 1; i < rows; ++i) {
      double* row = Y + static_cast<int64_t>(indices[i]) * c + j0;
      for (int j = 0; j < W; ++j) row[j] = pivot[j] == 0.0 ? row[j] : row[j] - l[i] * pivot[j];
    }
  } else {
    for (int32_t i = 1; i < rows; ++i) {
      double* row = Y + static_cast<int64_t>(indices[i]) * c + j0;
      RowLanes<W, V> value;
      value.load(row);
      value.subtract_product(l[i], pivot_lanes);
      value.store(row);
    }
  }
}

void forward_one_pivot(const double* l, const int32_t* indices, int32_t rows, double* Y, int32_t c, int lanes) {
  if (c == 1) {
    const double z = Y[indices[0]];
    if (z == 0.0) return;
    for (int32_t i = 1; i < rows; ++i) Y[indices[i]] -= l[i] * z;
    return;
  }
  // Each chunk of columns on its own: the plain loop unless one of its
  // pivot entries is zero.
  const double* pivot = Y + static_cast<int64_t>(indices[0]) * c;
  for_each_column_chunk(c, lanes, [&](auto width, auto vector_lanes, int32_t j0) {
    constexpr int W = decltype(width)::value;
    constexpr int V = decltype(vector_lanes)::value;
    RowLanes<W, V> pivot_lanes;
    pivot_lanes.load(pivot + j0);
    if (pivot_lanes.any_zero()) {
      forward_one_pivot_rows<W, V, true>(l, indices, rows, Y, c, j0, pivot_lanes);
    } else {
      forward_one_pivot_rows<W, V, false>(l, indices, rows, Y, c, j0, pivot_lanes);
    }
  });
}

// Columns [j0, j0 + W) of the backward step, their sums in registers.
template <int W, int V>
void backward_one_pivot_columns(const double* l, const int32_t* indices, int32_t rows, double* Y, int32_t c,
                                int32_t j0) {
  double* pivot = Y + static_cast<int64_t>(indices[0]) * c + j0;
  RowLanes<W, V> sum;
  sum.load(pivot);
  for (int32_t i = rows - 1; i > 0; --i) {
    RowLanes<W, V> value;
    value.load(Y + static_cast<int64_t>(indices[i]) * c + j0);
    sum.subtract_product(l[i], value);
  }
  sum.store(pivot);
}

void backward_one_pivot(const double* l, const int32_t* indices, int32_t rows, double* Y, int32_t c, int lanes) {
  for_each_column_chunk(c, lanes, [&](auto width, auto vector_lanes, int32_t j0) {
    backward_one_pivot_columns<decltype(width)::value, decltype(vector_lanes)::value>(l, indices, rows, Y, c, j0);
  });
}

void forward_sweep(const NumericFactor& factor, double* Y, int32_t c, double* Z, int lanes) {
  for (const FactoredFront& front : factor.fronts) {
    const int32_t ne = front.eliminated;
    if (ne == 0) continue;
    const int32_t* indices = factor.indices.data() + front.index_offset;
    if (ne == 1) {
      forward_one_pivot(factor.values.data() + front.value_offset, indices, front.rows, Y, c, lanes);
      continue;
    }
    if (all_zero(indices, ne, Y, c)) continue;
    const double* L = factor.values.data() + front.value_offset;
    // The zero columns of a sparse right-hand side leave the front as they
    // came, which only the copy in Z can undo.
    if (c > 1 && pivots_consecutive(indices, ne) && !some_column_zero(indices, ne, Y, c)) {
      gather(indices + ne, front.rows - ne, Y, c, Z);
      forward_front_pivots_in_place(L, front.rows, ne, Y + static_cast<int64_t>(indices[0]) * c, Z, c, lanes);
      scatter(indices + ne, front.rows - ne, Z, c, Y);
      continue;
    }
    gather(indices, front.rows, Y, c, Z);
    if (c == 1) {
      forward_front(L, front.rows, ne, Z);
    } else {
      forward_front(L, front.rows, ne, Z, c, lanes);
    }
    scatter_changed_columns(indices, ne, front.rows, Z, c, Y);
  }
}

void backward_sweep(const NumericFactor& factor, double* Y, int32_t c, double* Z, int lanes) {
  for (auto front = factor.fronts.rbegin(); front != factor.fronts.rend(); ++front) {
    const int32_t ne = front->eliminated;
    if (ne == 0) continue;
    const int32_t* indices = factor.indices.data() + front->index_offset;
    if (ne == 1) {
      backward_one_pivot(factor.values.data() + front->value_offset, indices, front->rows, Y, c, lanes);
      continue;
    }
    const double* L = factor.values.data() + front->value_offset;
    if (c > 1 && pivots_consecutive(indices, ne)) {
      gather(indices + ne, front->rows - ne, Y, c, Z);
      backward_front_pivots_in_place(L, front->rows, ne, Y + static_cast<int64_t>(indices[0]) * c, Z, c, lanes);
      continue;
    }
    gather(indices, front->rows, Y, c, Z);
    if (c == 1) {
      backward_front(L, front->rows, ne, Z, lanes);
    } else {
      backward_front(L, front->rows, ne, Z, c, lanes);
    }
    scatter(indices, ne, Z, c, Y);
  }
}

void diagonal_solve(const NumericFactor& factor, double* Y, int32_t c, int lanes) {
  const double* d = factor.d.data();
  const double* e = factor.e.data();
  const int8_t* kind = factor.kind.data();
  for (const FactoredFront& front : factor.fronts) {
    const int32_t* indices = factor.indices.data() + front.index_offset;
    for (int32_t i = 0; i < front.eliminated; ++i) {
      const int64_t p = front.pivot_offset + i;
      if (kind[p] == dense::kPivot2x2First) {
        const double a = d[p];
        const double b = e[p];
        const double cc = d[p + 1];
        const double det = a * cc - b * b;
        double* y0 = Y + static_cast<int64_t>(indices[i]) * c;
        double* y1 = Y + static_cast<int64_t>(indices[i + 1]) * c;
        for (int32_t j = 0; j < c; ++j) {
          const double first = y0[j];
          const double second = y1[j];
          y0[j] = (cc * first - b * second) / det;
          y1[j] = (a * second - b * first) / det;
        }
        ++i;
      } else if (c == 1) {
        Y[indices[i]] /= d[p];
      } else {
        const double pivot = d[p];
        double* y = Y + static_cast<int64_t>(indices[i]) * c;
        for_each_column_chunk(c, lanes, [&](auto width, auto vector_lanes, int32_t j0) {
          RowLanes<decltype(width)::value, decltype(vector_lanes)::value> value;
          value.load(y + j0);
          value.divide(pivot);
          value.store(y + j0);
        });
      }
    }
  }
}

}  // namespace

std::size_t solve_workspace_static_bytes(const NumericFactor&) { return 64; }

std::size_t solve_workspace_per_rhs_bytes(const NumericFactor& factor) {
  return sizeof(double) * (static_cast<std::size_t>(factor.symbolic->n) + static_cast<std::size_t>(factor.max_rows));
}

namespace {

// The copies, the single-pivot fronts and the diagonal solve, columns side
// by side, fill the wider registers of the AVX2 build.
FENWOLD_VECTOR_CLONES void solve_columns(const NumericFactor& factor, double* X, int32_t nrhs, int64_t ld,
                                         void* workspace) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  const int64_t n = symbolic.n;
  const int32_t c = nrhs;
  double* Y = static_cast<double*>(workspace);
  double* Z = Y + n * c;
  const int32_t* perm = symbolic.perm.data();
  const int32_t* iperm = symbolic.iperm.data();
  const double* scaling = factor.scaling.data();

  // Several columns are read in X's order, each a sequential stream, and
  // written a row of Y at a time: one random access per row instead of one
  // per entry.
  if (c == 1) {
    for (int64_t k = 0; k < n; ++k) Y[k] = scaling[k] * X[perm[k]];
  } else {
    for_each_column_chunk(c, [&](auto width, int32_t j0) {
      for (int64_t i = 0; i < n; ++i) {
        const int32_t k = iperm[i];
        const double scale = scaling[k];
        const double* x = X + j0 * ld + i;
        double* y = Y + static_cast<int64_t>(k) * c + j0;
        for (int j = 0; j < decltype(width)::value; ++j) y[j] = scale * x[j * ld];
      }
    });
  }
  const int lanes = processor_lanes();
  forward_sweep(factor, Y, c, Z, lanes);
  diagonal_solve(factor, Y, c, lanes);
  backward_sweep(factor, Y, c, Z, lanes);
  if (c == 1) {
    for (int64_t k = 0; k < n; ++k) X[perm[k]] = scaling[k] * Y[k];
    return;
  }
  for_each_column_chunk(c, [&](auto width, int32_t j0) {
    for (int64_t i = 0; i < n; ++i) {
      const int32_t k = iperm[i];
      const double scale = scaling[k];
      double* x = X + j0 * ld + i;
      const double* y = Y + static_cast<int64_t>(k) * c + j0;
      for (int j = 0; j < decltype(width)::value; ++j) x[j * ld] = scale * y[j];
    }
  });
}

// Entries of L times right-hand sides from which a batch is split over two
// cores: about 0.3 ms of substitution, several times what starting a thread
// costs.
constexpr double kSplitBatchWork = 1 << 20;

}  // namespace

// A column's arithmetic does not depend on the columns beside it, so a batch
// of right-hand sides splits into parts solved at once on separate cores,
// each in its own share of the workspace (its columns' Y and Z), with
// bitwise the results of the whole batch on one core.
void solve_in_place(const NumericFactor& factor, double* X, int32_t nrhs, int64_t ld, void* workspace) {
  // The core count (a system call) is asked only for batches large enough.
  const bool split = nrhs >= 2 && static_cast<double>(factor.value_entries) * nrhs >= kSplitBatchWork &&
                     available_cores() >= 2;
  if (!split) {
    solve_columns(factor, X, nrhs, ld, workspace);
    return;
  }
  const int32_t first_part = (nrhs + 1) / 2;
  const int64_t per_column = static_cast<int64_t>(factor.symbolic->n) + factor.max_rows;
  double* shares = static_cast<double*>(workspace);
  parallel_for(2, 2, [&](int32_t part) {
    const int32_t j0 = part == 0 ? 0 : first_part;
    const int32_t columns = part == 0 ? first_part : nrhs - first_part;
    solve_columns(factor, X + j0 * ld, columns, ld, shares + j0 * per_column);
  });
}

}  // namespace fenwold::engine
