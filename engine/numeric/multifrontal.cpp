#include "engine/numeric/multifrontal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "engine/common/address_space.h"
#include "engine/dense/blas_threads.h"
#include "engine/dense/factor_front.h"
#include "engine/numeric/column_by_column.h"
#include "engine/numeric/factor_workspace.h"
#include "engine/numeric/front_step.h"
#include "engine/numeric/inertia.h"
#include "engine/numeric/output_target.h"
#include "engine/numeric/scaling.h"
#include "engine/numeric/subtree_phase.h"
#include "engine/numeric/subtree_schedule.h"

namespace fenwold::engine {
namespace {

// The scaled matrix's largest entry, which static pivoting's perturbation
// is relative to, costs a pass over the entries: it is read only for that.
dense::PivotControl pivot_control(const SymbolicFactor& symbolic, const NumericOptionsRecord& options,
                                  const double* values, const double* scaling) {
  dense::PivotControl control;
  control.zero_tolerance = std::max(options.zeroTolerance, 0.0);
  switch (symbolic.factorization_type) {
    case SparseFactorizationLDLTUnpivoted:
      control.mode = dense::PivotMode::Unpivoted;
      break;
    case SparseFactorizationLDLTSBK:
      control.mode = dense::PivotMode::StaticBunchKaufman;
      control.static_delta =
          std::sqrt(std::numeric_limits<double>::epsilon()) * largest_scaled_entry(symbolic, values, scaling);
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

// Stores the options with the factorization, user scaling factors copied in.
void keep_options(const NumericOptionsRecord& options, NumericFactor& factor) {
  const bool user_scaling = options.scalingMethod == SparseScalingUser && options.scaling != nullptr;
  // Options read back from this factorization already point at the copy.
  if (user_scaling && options.scaling != factor.user_scaling.data()) {
    factor.user_scaling.assign(options.scaling, options.scaling + factor.symbolic->n);
  }
  factor.options = options;
  if (user_scaling) factor.options.scaling = factor.user_scaling.data();
}

// L's values may grow to this many times the plan before they move, when the
// plan holds at least kDelayRoomFrom values (below that a copy costs little).
constexpr std::size_t kDelayRoom = 4;
constexpr std::size_t kDelayRoomFrom = std::size_t{1} << 16;

// Sizes the factor's arrays as the memory plan says (they only grow), so that
// a refactor without delays allocates nothing. L's values are reserved with
// room for delayed pivots to make fronts larger than planned: room that is
// never written costs address space, not memory (the values are not
// initialised, and the pages of a large allocation are mapped when first
// written), and it spares L the copies that growing by steps would cost,
// each of which holds L twice at once; fronts grown by delays are factored in
// place in it, as planned ones are. Where address space is not free (see
// address_space.h), or the allocation function refuses that much, the
// reservation is an eighth more than planned.
void reserve_storage(const SymbolicFactor& symbolic, NumericFactor& factor) {
  factor.fronts.resize(static_cast<std::size_t>(symbolic.nfronts));
  const auto planned = static_cast<std::size_t>(symbolic.value_ptr[symbolic.nfronts]);
  if (factor.values.capacity() < planned + planned / 8) {
    bool reserved = false;
    if (planned >= kDelayRoomFrom && unwritten_reservations_are_free()) {
      try {
        factor.values.reserve(kDelayRoom * planned);
        reserved = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (!reserved) factor.values.reserve(planned + planned / 8);
  }
  grow_to(factor.values, symbolic.value_ptr[symbolic.nfronts]);
  grow_to(factor.indices, symbolic.row_ptr[symbolic.nfronts]);
  grow_to(factor.d, symbolic.n);
  grow_to(factor.e, symbolic.n);
  grow_to(factor.kind, symbolic.n);
  grow_to(factor.scaling, symbolic.n);
}

// The inertia, the stored size of L and the status, from the stored fronts.
void count_pivots(const FrontStats& stats, NumericFactor& factor) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  factor.delayed_pivots = stats.delayed;
  factor.released_block_bytes = stats.released_bytes;
  factor.max_rows = stats.max_rows;
  // Pivots are counted front by front: regions left partly unused by delayed
  // pivots hold nothing that belongs to the factorization. Fronts whose
  // pivots follow one another (all of them, mostly) are counted as one run,
  // which spares very sparse factors a call per single-pivot front; a 2x2
  // block never spans two fronts.
  PivotCounts counts;
  int64_t pivots = 0;
  factor.value_entries = 0;
  int64_t run_begin = 0;
  int64_t run_end = 0;
  auto count_run = [&] {
    const PivotCounts part = count_inertia(factor.d.data() + run_begin, factor.e.data() + run_begin,
                                           factor.kind.data() + run_begin, static_cast<int32_t>(run_end - run_begin));
    counts.positive += part.positive;
    counts.zero += part.zero;
    counts.negative += part.negative;
  };
  for (const FactoredFront& front : factor.fronts) {
    if (front.pivot_offset != run_end) {
      count_run();
      run_begin = front.pivot_offset;
    }
    run_end = front.pivot_offset + front.eliminated + front.decided_zero;
    pivots += front.eliminated + front.decided_zero;
    factor.value_entries += stored_block_entries(front.rows, front.eliminated);
  }
  count_run();
  if (pivots != symbolic.n) {
    // A root left pivots uneliminated: the kernel promises this never happens.
    factor.status = SparseInternalError;
    return;
  }
  factor.positive = counts.positive;
  factor.zero = counts.zero;
  factor.negative = counts.negative;
  factor.status = stats.singular ? SparseMatrixIsSingular : SparseStatusOK;
}

// One factorization, scaled as the options say or, when `matching` is given,
// by that matching's scaling (see factorize).
void factorize_scaled(const double* values, const double* matching, bool delayed_before, NumericFactor& factor,
                      void* workspace_buffer, std::size_t workspace_bytes, int32_t threads) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  factor.delayed_pivots = 0;
  factor.released_block_bytes = 0;
  factor.max_rows = 0;
  factor.positive = factor.zero = factor.negative = 0;

  // d is written by the fronts only: until then it holds the scaling's sweeps.
  ScalingResult scaled;
  if (matching != nullptr) {
    std::copy(matching, matching + symbolic.n, factor.scaling.data());
    scaled.by_matching = true;
  } else {
    scaled = compute_scaling(symbolic, values, factor.options.scalingMethod, factor.options.scaling,
                             factor.scaling.data(), factor.d.data());
  }
  if (!scaled.finite) {
    factor.status = SparseFactorizationFailed;
    return;
  }
  factor.scaled_by_matching = scaled.by_matching;
  const dense::PivotControl control = pivot_control(symbolic, factor.options, values, factor.scaling.data());
  FactorContext context{symbolic, values, factor.scaling.data(), control, factor.written_values};
  context.control.update_threads = threads;
  const OutputArrays arrays{&factor.values, &factor.indices, &factor.d, &factor.e, &factor.kind};
  OutputCursor cursor;
  FrontStats stats;

  FactorWorkspace workspace(symbolic, workspace_buffer, workspace_bytes);
  if (column_by_column_pays(symbolic) && factorize_column_by_column(context, factor)) {
    stats.max_rows = static_cast<int32_t>(symbolic.max_front_rows);
    count_pivots(stats, factor);
    return;
  }

  factor.column_by_column_layout = false;
  // Independent subtrees first, each on whichever core is free, into regions
  // of the factorization's arrays reserved in order of their roots; then the
  // fronts above them on this thread.
  // Nothing of this is allocated when the factorization runs on one thread.
  std::unique_ptr<SubtreePhase> subtrees;
  if (subtrees_pay(symbolic)) {
    const std::vector<int32_t> roots = choose_subtrees(symbolic, subtree_work_of(symbolic));
    if (!roots.empty()) {
      const OutputCursor start = cursor;
      subtrees = std::make_unique<SubtreePhase>(symbolic, roots, factor, cursor);
      if (!subtrees->run(context, workspace, threads, delayed_before, stats, cursor)) {
        subtrees.reset();
        cursor = start;
      }
      if (stats.nonfinite) {
        factor.status = SparseFactorizationFailed;
        return;
      }
    }
  }

  OutputTarget out(arrays, cursor);
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    if (subtrees != nullptr) {
      if (subtrees->owns(s)) {
        subtrees->hand_over(s, workspace);
        continue;
      }
      subtrees->clear_below(out.cursor().values + front_value_reach(symbolic, s, workspace));
    }
    if (!factor_one_front(context, s, workspace, out, factor.fronts[static_cast<std::size_t>(s)], stats)) {
      factor.status = SparseFactorizationFailed;
      return;
    }
  }
  factor.written_values = std::max(factor.written_values, out.written_end());
  count_pivots(stats, factor);
}

}  // namespace

void factorize(const double* values, const NumericOptionsRecord& options, NumericFactor& factor, void* workspace_buffer,
               std::size_t workspace_bytes, int32_t threads) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  dense::keep_blas_single_threaded();
  keep_options(options, factor);
  reserve_storage(symbolic, factor);
  const bool delayed_before = factor.delayed_pivots > 0;
  factorize_scaled(values, nullptr, delayed_before, factor, workspace_buffer, workspace_bytes, threads);
  // Equilibration makes every row's largest entry about 1, but where the
  // diagonal is zero or small that does not fix the scaling: rows scaled far
  // apart (factors of 1e20 and more between them) can come out of it
  // numerically singular although the matrix is not. The matching's scaling
  // puts the matched entries at 1 whatever the rows' scales, so a singular
  // outcome on such a matrix is tried once more with it, when its rule
  // (SparseScalingMatching's) picks it. When that fails too, the
  // factorization is redone as asked: a singular matrix keeps the outcome,
  // and the inertia, of the options' own scaling. Only threshold pivoting
  // takes the retry: it is what can pair a zero diagonal with its partner,
  // while an unpivoted order keeps a zero pivot zero under any scaling.
  const bool threshold_pivoting = symbolic.factorization_type == SparseFactorizationLDLT ||
                                  symbolic.factorization_type == SparseFactorizationLDLTTPP;
  if (factor.status != SparseMatrixIsSingular || factor.options.scalingMethod != SparseScalingDefault ||
      !threshold_pivoting) {
    return;
  }
  KeptVector<double> matching(static_cast<std::size_t>(symbolic.n), KeptAllocator<double>(symbolic.memory));
  KeptVector<double> sweep(static_cast<std::size_t>(symbolic.n), KeptAllocator<double>(symbolic.memory));
  if (!compute_scaling(symbolic, values, SparseScalingMatching, nullptr, matching.data(), sweep.data()).by_matching) {
    return;
  }
  factorize_scaled(values, matching.data(), delayed_before, factor, workspace_buffer, workspace_bytes, threads);
  if (factor.status != SparseStatusOK) {
    factorize_scaled(values, nullptr, delayed_before, factor, workspace_buffer, workspace_bytes, threads);
  }
}

}  // namespace fenwold::engine
