// One step of the multifrontal factorization: assemble a front from the
// original entries and its children's contribution blocks, factor it, store
// its part of L and D, and push its own contribution block.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/dense/factor_front.h"
#include "engine/numeric/factor_workspace.h"
#include "engine/numeric/output_target.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

struct FrontStats {
  int64_t delayed = 0;
  int64_t released_bytes = 0;  // contribution-block pages handed back by root assemblies
  int32_t max_rows = 0;
  bool singular = false;
  bool nonfinite = false;

  void merge(const FrontStats& other) {
    delayed += other.delayed;
    released_bytes += other.released_bytes;
    max_rows = std::max(max_rows, other.max_rows);
    singular = singular || other.singular;
    nonfinite = nonfinite || other.nonfinite;
  }
};

struct FactorContext {
  const SymbolicFactor& symbolic;
  const double* values;
  const double* scaling;
  dense::PivotControl control;
  // The factor's values below this were written by an earlier factorization
  // (NumericFactor::written_values): their memory is resident already.
  int64_t resident_values = 0;
};

// Calls add(r, c, value) for each of front s's original entries, in the entry
// map's order: r and c its row and column among the front's static rows,
// value the entry scaled.
template <class Add>
inline void for_each_original_entry(const SymbolicFactor& symbolic, int32_t s, const double* values,
                                    const double* scaling, Add&& add) {
  const int32_t* rows = symbolic.rows.data() + symbolic.row_ptr[s];
  for (int64_t q = symbolic.entry_ptr[s]; q < symbolic.entry_ptr[s + 1]; ++q) {
    const int32_t r = symbolic.entry_row[q];
    const int32_t c = symbolic.entry_col[q];
    add(r, c, values[symbolic.entry_source[q]] * scaling[rows[r]] * scaling[rows[c]]);
  }
}

// Adds front s's scaled original entries to F (leading dimension ld), its
// static rows below the own columns shifted down by `delayed` rows.
void add_original_entries(const SymbolicFactor& symbolic, int32_t s, const double* values, const double* scaling,
                          int32_t delayed, double* F, int64_t ld);

// How far past the output cursor factor_one_front may write the factor's
// values for front s, whose children's contribution blocks are on top of the
// workspace's stack: its whole front when it is factored in place there.
int64_t front_value_reach(const SymbolicFactor& symbolic, int32_t s, const FactorWorkspace& workspace);

// Front s's children's contribution blocks are on top of the workspace's
// stack; they are replaced by its own. Returns false when the front became
// non-finite.
bool factor_one_front(const FactorContext& context, int32_t s, FactorWorkspace& workspace, OutputTarget& out,
                      FactoredFront& record, FrontStats& stats);

}  // namespace fenwold::engine
