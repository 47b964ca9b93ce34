#include "platform/numeric/multifrontal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/dense/front_factor.h"
#include "platform/numeric/factor_workspace.h"
#include "platform/numeric/inertia.h"
#include "platform/numeric/scaling.h"

namespace fenwold::engine {
namespace {

dense::PivotControl pivot_control(const SymbolicFactor& symbolic, const NumericOptionsRecord& options,
                                  double max_abs) {
  dense::PivotControl control;
  control.zero_tolerance = std::max(options.zeroTolerance, 0.0);
  switch (symbolic.factorization_type) {
    case SparseFactorizationLDLTUnpivoted:
      control.mode = dense::PivotMode::Unpivoted;
      break;
    case SparseFactorizationLDLTSBK:
      control.mode = dense::PivotMode::StaticBunchKaufman;
      control.static_delta = std::sqrt(std::numeric_limits<double>::epsilon()) * max_abs;
      if (control.static_delta <= control.zero_tolerance) control.static_delta = control.zero_tolerance;
      break;
    default:
      control.mode = dense::PivotMode::ThresholdPartial;
      // Thresholds above 1/2 admit no 2x2 pivot at all; below 0 mean no test.
      control.threshold = std::clamp(options.pivotTolerance, 0.0, 0.5);
      break;
  }
  return control;
}

// Reserves the factor's storage for a factorization without delays, so that a
// refactor of the same size allocates nothing.
void reserve_storage(const SymbolicFactor& symbolic, NumericFactor& factor) {
  int64_t values = 0;
  for (int32_t s = 0; s < symbolic.nsuper; ++s) {
    values += static_cast<int64_t>(symbolic.front_rows(s)) * symbolic.front_cols(s);
  }
  const auto n = static_cast<std::size_t>(symbolic.n);
  factor.fronts.resize(static_cast<std::size_t>(symbolic.nsuper));
  factor.values.reserve(static_cast<std::size_t>(values));
  factor.indices.reserve(static_cast<std::size_t>(symbolic.row_ptr[symbolic.nsuper]));
  factor.d.resize(n);
  factor.e.resize(n);
  factor.kind.resize(n);
  factor.scaling.resize(n);
}

// Assembles original entries and children's contribution blocks into the
// zeroed front F (order m, leading dimension m).
void assemble_front(const SymbolicFactor& symbolic, int32_t s, const double* values, const double* scaling,
                    int32_t delayed, FactorWorkspace& workspace, std::size_t first_child_block, double* F,
                    int32_t m) {
  const int32_t own = symbolic.front_cols(s);
  const int32_t* rows = symbolic.rows.data() + symbolic.row_ptr[s];
  const auto ld = static_cast<int64_t>(m);
  for (int64_t q = symbolic.entry_ptr[s]; q < symbolic.entry_ptr[s + 1]; ++q) {
    const int32_t r = symbolic.entry_row[q];
    const int32_t c = symbolic.entry_col[q];
    const int32_t local_row = r < own ? r : r + delayed;
    F[local_row + c * ld] += values[symbolic.entry_source[q]] * scaling[rows[r]] * scaling[rows[c]];
  }

  const int32_t* positions = workspace.position_map();
  for (std::size_t b = first_child_block; b < workspace.stack_depth(); ++b) {
    const ContributionBlock& block = workspace.block(b);
    const double* child = workspace.block_values(block);
    const int32_t* child_indices = workspace.block_indices(block);
    const int32_t k = block.order;
    for (int32_t j = 0; j < k; ++j) {
      const int32_t pj = positions[child_indices[j]];
      const double* column = child + static_cast<int64_t>(j) * k;
      for (int32_t i = j; i < k; ++i) {
        const int32_t pi = positions[child_indices[i]];
        const int32_t row = std::max(pi, pj);
        const int32_t col = std::min(pi, pj);
        F[row + col * ld] += column[i];
      }
    }
  }
}

}  // namespace

void factorize(const double* values, const NumericOptionsRecord& options, NumericFactor& factor, void* workspace_buffer,
               std::size_t workspace_bytes) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  factor.options = options;
  reserve_storage(symbolic, factor);
  factor.values.clear();
  factor.indices.clear();
  factor.delayed_pivots = 0;
  factor.max_rows = 0;
  factor.positive = factor.zero = factor.negative = 0;

  const ScalingResult scaled =
      compute_scaling(symbolic, values, options.scalingMethod, options.scaling, factor.scaling.data());
  if (!scaled.finite) {
    factor.status = SparseFactorizationFailed;
    return;
  }
  const dense::PivotControl base_control = pivot_control(symbolic, options, scaled.max_abs);

  FactorWorkspace workspace(symbolic, workspace_buffer, workspace_bytes);
  int32_t* positions = workspace.position_map();
  int64_t pivots_done = 0;
  bool singular = false;

  for (int32_t s = 0; s < symbolic.nsuper; ++s) {
    const int32_t own = symbolic.front_cols(s);
    const int32_t static_rows = symbolic.front_rows(s);
    const int32_t* rows = symbolic.rows.data() + symbolic.row_ptr[s];
    const int32_t child_count = symbolic.child_ptr[s + 1] - symbolic.child_ptr[s];
    const std::size_t first_child_block = workspace.stack_depth() - static_cast<std::size_t>(child_count);

    int32_t delayed = 0;
    for (std::size_t b = first_child_block; b < workspace.stack_depth(); ++b) delayed += workspace.block(b).delayed;
    const int32_t m = static_rows + delayed;
    const int32_t fully_summed = own + delayed;
    factor.max_rows = std::max(factor.max_rows, m);

    // Index list of the front: own columns, delayed pivots, rows below.
    int32_t* front_indices = workspace.front_indices(m);
    std::copy(rows, rows + own, front_indices);
    int32_t next = own;
    for (std::size_t b = first_child_block; b < workspace.stack_depth(); ++b) {
      const ContributionBlock& block = workspace.block(b);
      const int32_t* child_indices = workspace.block_indices(block);
      std::copy(child_indices, child_indices + block.delayed, front_indices + next);
      next += block.delayed;
    }
    std::copy(rows + own, rows + static_rows, front_indices + next);
    for (int32_t i = 0; i < m; ++i) positions[front_indices[i]] = i;

    const auto entries = static_cast<int64_t>(m) * m;
    double* F = workspace.front(entries);
    for (int32_t j = 0; j < m; ++j) {
      std::memset(F + static_cast<int64_t>(j) * m + j, 0, sizeof(double) * static_cast<std::size_t>(m - j));
    }
    assemble_front(symbolic, s, values, factor.scaling.data(), delayed, workspace, first_child_block, F, m);
    workspace.pop_to(first_child_block);

    dense::PivotControl control = base_control;
    control.eliminate_all = symbolic.super_parent[s] < 0;
    int32_t* order = workspace.front_order(m);
    double* scratch = workspace.scratch(dense::front_scratch_size(m, fully_summed));
    const dense::FrontResult result =
        dense::factor_front(m, fully_summed, F, m, order, factor.d.data() + pivots_done, factor.e.data() + pivots_done,
                            factor.kind.data() + pivots_done, control, scratch);
    if (result.nonfinite) {
      factor.status = SparseFactorizationFailed;
      return;
    }
    const int32_t eliminated = result.eliminated;
    singular = singular || result.zero_pivots > 0;
    if (control.mode == dense::PivotMode::StaticBunchKaufman) singular = false;

    // Keep the index list in pivot order and the m x eliminated block of L.
    FactoredFront& record = factor.fronts[static_cast<std::size_t>(s)];
    record.rows = m;
    record.eliminated = eliminated;
    record.index_offset = static_cast<int64_t>(factor.indices.size());
    record.value_offset = static_cast<int64_t>(factor.values.size());
    record.pivot_offset = pivots_done;
    for (int32_t k = 0; k < m; ++k) factor.indices.push_back(front_indices[order[k]]);
    factor.values.insert(factor.values.end(), F, F + static_cast<int64_t>(m) * eliminated);
    pivots_done += eliminated;

    const int32_t remaining = m - eliminated;
    if (remaining > 0) {
      const int32_t delayed_here = fully_summed - eliminated;
      factor.delayed_pivots += delayed_here;
      ContributionBlock& block = workspace.push(remaining, delayed_here);
      double* target = workspace.block_values(block);
      int32_t* target_indices = workspace.block_indices(block);
      const int32_t* pivot_order_indices = factor.indices.data() + record.index_offset;
      std::copy(pivot_order_indices + eliminated, pivot_order_indices + m, target_indices);
      for (int32_t j = 0; j < remaining; ++j) {
        const double* source = F + static_cast<int64_t>(eliminated + j) * m + eliminated;
        std::copy(source + j, source + remaining, target + static_cast<int64_t>(j) * remaining + j);
      }
    }
  }

  if (pivots_done != symbolic.n) {
    // A root left pivots uneliminated: the kernel promises this never happens.
    factor.status = SparseInternalError;
    return;
  }
  const PivotCounts counts = count_inertia(factor.d.data(), factor.e.data(), factor.kind.data(), symbolic.n);
  factor.positive = counts.positive;
  factor.zero = counts.zero;
  factor.negative = counts.negative;
  factor.status = singular ? SparseMatrixIsSingular : SparseStatusOK;
}

}  // namespace fenwold::engine
