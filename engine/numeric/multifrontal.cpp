#include "engine/numeric/multifrontal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/common/address_space.h"
#include "engine/common/core_count.h"
#include "engine/common/parallel_for.h"
#include "engine/dense/blas_threads.h"
#include "engine/dense/factor_front.h"
#include "engine/numeric/column_by_column.h"
#include "engine/numeric/factor_workspace.h"
#include "engine/numeric/front_step.h"
#include "engine/numeric/inertia.h"
#include "engine/numeric/output_target.h"
#include "engine/numeric/scaling.h"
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

struct Subtree {
  explicit Subtree(const SymbolicFactor& symbolic)
      : overflow(symbolic.memory),
        root_values(KeptAllocator<double>(symbolic.memory)),
        root_indices(KeptAllocator<int32_t>(symbolic.memory)) {}
  int32_t first = 0;
  int32_t root = 0;
  OutputCursor region_start;  // where its fronts go in the factorization's arrays
  OutputCursor region_limit;
  OverflowArrays overflow;
  int32_t first_overflow_front = -1;  // fronts from here on went to `overflow`
  OutputCursor overflow_used;
  FrontStats stats;
  bool out_of_memory = false;
  // The root's contribution block, kept compact once the subtree's workspace is gone.
  KeptVector<double> root_values;
  KeptVector<int32_t> root_indices;
  int32_t root_order = 0;
  int32_t root_delayed = 0;
  bool has_root_block = false;
};

// What the fronts [first, root] occupy in the memory plan.
OutputCursor region_size(const SymbolicFactor& symbolic, int32_t first, int32_t root) {
  OutputCursor size;
  size.values = symbolic.value_ptr[root + 1] - symbolic.value_ptr[first];
  size.indices = symbolic.row_ptr[root + 1] - symbolic.row_ptr[first];
  size.pivots = symbolic.front_start[root + 1] - symbolic.front_start[first];
  return size;
}

// Factors the fronts of one subtree in the given workspace (empty stack on
// entry and on return); only the root's contribution block is kept.
void factor_subtree(const FactorContext& context, Subtree& subtree, NumericFactor& factor, FactorWorkspace& workspace) {
  OutputTarget out(OutputArrays{&factor.values, &factor.indices, &factor.d, &factor.e, &factor.kind},
                   subtree.region_start, subtree.region_limit, &subtree.overflow);
  for (int32_t s = subtree.first; s <= subtree.root; ++s) {
    const bool overflowed_before = out.overflowed();
    const bool finite =
        factor_one_front(context, s, workspace, out, factor.fronts[static_cast<std::size_t>(s)], subtree.stats);
    if (!overflowed_before && out.overflowed()) subtree.first_overflow_front = s;
    if (!finite) {
      workspace.pop_to(0);
      return;
    }
  }
  if (out.overflowed()) subtree.overflow_used = out.cursor();
  if (workspace.stack_depth() == 1) {
    const ContributionBlock& block = workspace.block(0);
    const double* block_values = workspace.block_values(block);
    const int32_t* block_indices = workspace.block_indices(block);
    subtree.root_values.assign(block_values, block_values + packed_size(block.order));
    subtree.root_indices.assign(block_indices, block_indices + block.order);
    subtree.root_order = block.order;
    subtree.root_delayed = block.delayed;
    subtree.has_root_block = true;
  }
  workspace.pop_to(0);
}

// Workspaces for the subtree tasks, one per task running at a time, reused
// from one subtree to the next so that their memory is warm. Each starts in
// memory that is idle while the subtrees run, one equal slice per task: its
// front buffer in the part of the factor's values that the fronts above the
// subtrees fill only later, its scratch and stack in the main workspace,
// whose traversal starts after them. Only a task that outgrows a slice
// allocates.
class WorkspacePool {
 public:
  WorkspacePool(const SymbolicFactor& symbolic, double* spare, int64_t spare_entries, int64_t room_entries,
                FactorWorkspace& idle, int32_t slices)
      : symbolic_(symbolic),
        spare_(spare),
        slice_(slices > 0 ? spare_entries / slices : 0),
        room_(room_entries),
        idle_(idle),
        slices_(slices) {}

  std::unique_ptr<FactorWorkspace> take() {
    int32_t slice = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<FactorWorkspace> workspace = std::move(free_.back());
        free_.pop_back();
        return workspace;
      }
      if (made_ < slices_) slice = made_++;
    }
    auto workspace = std::make_unique<FactorWorkspace>(symbolic_);
    if (slice >= 0) {
      // The last slice reaches to the end of the room, so that its fronts
      // can grow into memory that only delays would touch.
      const int64_t entries = slice == slices_ - 1 ? room_ - slice * slice_ : slice_;
      if (entries > 0) workspace->borrow_front(spare_ + slice * slice_, static_cast<std::size_t>(entries));
      idle_.lend(slice, slices_, *workspace);
    }
    return workspace;
  }

  void give_back(std::unique_ptr<FactorWorkspace> workspace) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(workspace));
  }

 private:
  const SymbolicFactor& symbolic_;
  double* spare_;
  int64_t slice_;
  int64_t room_;
  FactorWorkspace& idle_;
  int32_t slices_;
  int32_t made_ = 0;
  std::mutex mutex_;
  std::vector<std::unique_ptr<FactorWorkspace>> free_;
};

// Places a subtree's overflow at the cursor, in the factorization's arrays,
// and moves the offsets of the fronts written there along.
void place_overflow(Subtree& subtree, NumericFactor& factor, OutputCursor& cursor) {
  OverflowArrays& overflow = subtree.overflow;
  const OutputCursor used = subtree.overflow_used;
  auto append = [](auto& target, const auto& source, int64_t at, int64_t count) {
    grow_to(target, at + count);
    std::copy(source.begin(), source.begin() + count, target.begin() + at);
  };
  append(factor.values, overflow.values, cursor.values, used.values);
  append(factor.indices, overflow.indices, cursor.indices, used.indices);
  append(factor.d, overflow.d, cursor.pivots, used.pivots);
  append(factor.e, overflow.e, cursor.pivots, used.pivots);
  append(factor.kind, overflow.kind, cursor.pivots, used.pivots);
  for (int32_t s = subtree.first_overflow_front; s <= subtree.root; ++s) {
    FactoredFront& record = factor.fronts[static_cast<std::size_t>(s)];
    record.value_offset += cursor.values;
    record.index_offset += cursor.indices;
    record.pivot_offset += cursor.pivots;
  }
  cursor.values += used.values;
  cursor.indices += used.indices;
  cursor.pivots += used.pivots;
  subtree.overflow = OverflowArrays(factor.memory);
}

// The inertia, the stored size of L and the status, from the stored fronts.
void count_pivots(const FrontStats& stats, NumericFactor& factor) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  factor.delayed_pivots = stats.delayed;
  factor.max_rows = stats.max_rows;
  // Pivots are counted front by front: regions left partly unused by delayed
  // pivots hold nothing that belongs to the factorization.
  PivotCounts counts;
  int64_t pivots = 0;
  factor.value_entries = 0;
  for (const FactoredFront& front : factor.fronts) {
    const PivotCounts part = count_inertia(factor.d.data() + front.pivot_offset, factor.e.data() + front.pivot_offset,
                                           factor.kind.data() + front.pivot_offset,
                                           front.eliminated + front.decided_zero);
    counts.positive += part.positive;
    counts.zero += part.zero;
    counts.negative += part.negative;
    pivots += front.eliminated + front.decided_zero;
    factor.value_entries += static_cast<int64_t>(front.rows) * front.eliminated;
  }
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

}  // namespace

void factorize(const double* values, const NumericOptionsRecord& options, NumericFactor& factor, void* workspace_buffer,
               std::size_t workspace_bytes, int32_t threads) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  dense::keep_blas_single_threaded();
  keep_options(options, factor);
  reserve_storage(symbolic, factor);
  factor.delayed_pivots = 0;
  factor.max_rows = 0;
  factor.positive = factor.zero = factor.negative = 0;

  // d is written by the fronts only: until then it holds the scaling's sweeps.
  const ScalingResult scaled = compute_scaling(symbolic, values, factor.options.scalingMethod, factor.options.scaling,
                                               factor.scaling.data(), factor.d.data());
  if (!scaled.finite) {
    factor.status = SparseFactorizationFailed;
    return;
  }
  factor.scaled_by_matching = scaled.by_matching;
  const dense::PivotControl control = pivot_control(symbolic, factor.options, values, factor.scaling.data());
  FactorContext context{symbolic, values, factor.scaling.data(), control};
  context.control.update_threads = threads;
  const OutputArrays arrays{&factor.values, &factor.indices, &factor.d, &factor.e, &factor.kind};
  OutputCursor cursor;
  FrontStats stats;

  FactorWorkspace workspace(symbolic, workspace_buffer, workspace_bytes);
  if (column_by_column_pays(symbolic) && factorize_column_by_column(context, factor, workspace.position_map())) {
    stats.max_rows = static_cast<int32_t>(symbolic.max_front_rows);
    count_pivots(stats, factor);
    return;
  }

  // Independent subtrees first, each on whichever core is free, into regions
  // of the factorization's arrays reserved in order of their roots; then the
  // fronts above them on this thread.
  // Nothing of this is allocated when the factorization runs on one thread.
  std::vector<int32_t> roots;
  if (subtrees_pay(symbolic)) roots = choose_subtrees(symbolic, subtree_work_of(symbolic));
  std::vector<int32_t> subtree_of;
  std::vector<std::unique_ptr<Subtree>> subtrees;
  if (!roots.empty()) {
    subtree_of.assign(static_cast<std::size_t>(symbolic.nfronts), -1);
    const std::vector<int32_t> first = first_descendants(symbolic);
    std::vector<int32_t> by_root = roots;
    std::sort(by_root.begin(), by_root.end());
    std::vector<int32_t> index_of_root(static_cast<std::size_t>(symbolic.nfronts), -1);
    for (int32_t root : roots) {
      auto subtree = std::make_unique<Subtree>(symbolic);
      subtree->root = root;
      subtree->first = first[static_cast<std::size_t>(root)];
      for (int32_t s = subtree->first; s <= root; ++s) {
        subtree_of[static_cast<std::size_t>(s)] = static_cast<int32_t>(subtrees.size());
      }
      index_of_root[static_cast<std::size_t>(root)] = static_cast<int32_t>(subtrees.size());
      subtrees.push_back(std::move(subtree));
    }
    for (int32_t root : by_root) {
      Subtree& subtree = *subtrees[static_cast<std::size_t>(index_of_root[static_cast<std::size_t>(root)])];
      // Values and index lists get a sixteenth more room than planned: a few
      // delayed pivots would otherwise send the subtree's last (and largest)
      // fronts to its overflow arrays and leave their planned room unused.
      // Room that stays unused is never written, so it costs no memory.
      const OutputCursor size = region_size(symbolic, subtree.first, root);
      subtree.region_start = cursor;
      cursor.values += size.values + size.values / 16;
      cursor.indices += size.indices + size.indices / 16;
      cursor.pivots += size.pivots;
      subtree.region_limit = cursor;
    }
    // The values' whole capacity is usable from here on (none of it moves).
    grow_to(factor.values, std::max(cursor.values, static_cast<int64_t>(factor.values.capacity())));
    grow_to(factor.indices, cursor.indices);
    grow_to(factor.d, cursor.pivots);
    grow_to(factor.e, cursor.pivots);
    grow_to(factor.kind, cursor.pivots);

    // Each subtree task is one of the threads calling BLAS: its fronts update
    // on that thread alone.
    FactorContext subtree_context = context;
    subtree_context.control.update_threads = 1;
    const int32_t tasks = std::max(1, std::min({available_cores(), threads, static_cast<int32_t>(subtrees.size())}));
    // Front buffers are lent in equal slices of the values up to where the
    // plan (with an eighth for delays) ends; beyond that lies room that only
    // delays touch.
    const int64_t planned = symbolic.value_ptr[symbolic.nfronts];
    const int64_t lent_end = std::min(static_cast<int64_t>(factor.values.size()), planned + planned / 8);
    WorkspacePool pool(symbolic, factor.values.data() + cursor.values, std::max<int64_t>(lent_end - cursor.values, 0),
                       static_cast<int64_t>(factor.values.size()) - cursor.values, workspace, tasks);
    parallel_for(static_cast<int32_t>(subtrees.size()), threads, [&](int32_t i) {
      Subtree& subtree = *subtrees[static_cast<std::size_t>(i)];
      try {
        std::unique_ptr<FactorWorkspace> task_workspace = pool.take();
        factor_subtree(subtree_context, subtree, factor, *task_workspace);
        pool.give_back(std::move(task_workspace));
      } catch (...) {
        subtree.out_of_memory = true;
      }
    });
    for (auto& subtree : subtrees) {
      if (subtree->out_of_memory) throw std::bad_alloc();
      stats.merge(subtree->stats);
    }
    if (stats.nonfinite) {
      factor.status = SparseFactorizationFailed;
      return;
    }
    for (int32_t root : by_root) {
      Subtree& subtree = *subtrees[static_cast<std::size_t>(index_of_root[static_cast<std::size_t>(root)])];
      if (subtree.first_overflow_front >= 0) place_overflow(subtree, factor, cursor);
    }
  }

  OutputTarget out(arrays, cursor);
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const int32_t owner = subtree_of.empty() ? -1 : subtree_of[static_cast<std::size_t>(s)];
    if (owner >= 0) {
      // Hand the subtree root's contribution block over to this stack, at the
      // point where a serial traversal would have pushed it.
      Subtree& subtree = *subtrees[static_cast<std::size_t>(owner)];
      if (s == subtree.root && subtree.has_root_block) {
        ContributionBlock& copy = workspace.push(subtree.root_order, subtree.root_delayed);
        std::copy(subtree.root_values.begin(), subtree.root_values.end(), workspace.block_values(copy));
        std::copy(subtree.root_indices.begin(), subtree.root_indices.end(), workspace.block_indices(copy));
      }
      if (s == subtree.root) subtrees[static_cast<std::size_t>(owner)].reset();
      continue;
    }
    if (!factor_one_front(context, s, workspace, out, factor.fronts[static_cast<std::size_t>(s)], stats)) {
      factor.status = SparseFactorizationFailed;
      return;
    }
  }
  count_pivots(stats, factor);
}

}  // namespace fenwold::engine
