#include "engine/numeric/subtree_phase.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "engine/common/core_count.h"
#include "engine/common/parallel_for.h"
#include "engine/dense/factor_front.h"
#include "engine/numeric/memory_plan.h"
#include "engine/numeric/subtree_schedule.h"

namespace fenwold::engine {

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
  // The root's contribution block, kept once the subtree's workspace has gone
  // on to the next subtree: in its slot of the factor's values when it fits
  // there (until the traversal is about to write the slot), else at the top
  // of the task's share of the traversal's stack (kept_values, until the
  // traversal's stack grows up to it), else in root_values.
  int64_t slot_start = -1;
  int64_t slot_capacity = 0;
  bool in_slot = false;
  double* kept_values = nullptr;
  KeptVector<double> root_values;
  KeptVector<int32_t> root_indices;
  int32_t root_order = 0;
  int32_t root_delayed = 0;
  bool has_root_block = false;
};

namespace {

// What the fronts [first, root] occupy in the memory plan.
OutputCursor region_size(const SymbolicFactor& symbolic, int32_t first, int32_t root) {
  OutputCursor size;
  size.values = symbolic.value_ptr[root + 1] - symbolic.value_ptr[first];
  size.indices = symbolic.row_ptr[root + 1] - symbolic.row_ptr[first];
  size.pivots = symbolic.front_start[root + 1] - symbolic.front_start[first];
  return size;
}

// Blocks smaller than this are copied to memory of their own: a slot would
// save little and would split the room for larger ones.
constexpr int64_t kSmallestWaitingSlot = 4096;

// In a refactor, where the memory the fronts above the subtrees use is
// resident already, what the subtree phase adds to the peak is mostly the
// roots' blocks that find no slot in it. When those come to more than a
// fifth of L (as the last factorization wrote it), all fronts are factored
// on the calling thread instead, whose stack takes the blocks as they come:
// on the matrices where that happens (SiNa, stokes3d:16) the subtrees did not
// shorten a refactor measurably, and the peak falls by a fifth to a quarter.
constexpr int64_t kApartShare = 5;

int64_t planned_front_entries(const SymbolicFactor& symbolic, int32_t s) {
  return front_layout(symbolic.front_rows(s), symbolic.front_cols(s)).entries();
}

int64_t planned_block_entries(const SymbolicFactor& symbolic, int32_t s) {
  return symbolic.front_parent[s] < 0 ? 0 : packed_size(symbolic.front_rows(s) - symbolic.front_cols(s));
}

// The traversal's stack, whose shares the subtree tasks borrow: a root's
// block may wait in it below where its planned peak reaches, memory that the
// traversal makes resident anyway (past it lies room only delays use).
struct TraversalStack {
  double* start = nullptr;
  int64_t planned_peak = 0;
};

// Where a block kept at the top of `workspace`'s stack must end, relative to
// that stack's start: the traversal stack's planned peak, when the workspace
// borrowed its stack from there; 0 (nothing kept) otherwise.
int64_t keeping_ceiling(const FactorWorkspace& workspace, const TraversalStack& traversal) {
  const std::less<const double*> below;
  const double* own = workspace.stack_values_start();
  const double* peak_end = traversal.start + traversal.planned_peak;
  if (traversal.start == nullptr || own == nullptr || below(own, traversal.start) || !below(own, peak_end)) return 0;
  return peak_end - own;
}

// Factors the fronts of one subtree in the given workspace (empty stack on
// entry and on return); only the root's contribution block is kept.
void factor_subtree(const FactorContext& context, Subtree& subtree, NumericFactor& factor, FactorWorkspace& workspace,
                    const TraversalStack& traversal) {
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
    const int64_t entries = packed_size(block.order);
    subtree.root_indices.assign(block_indices, block_indices + block.order);
    subtree.root_order = block.order;
    subtree.root_delayed = block.delayed;
    subtree.has_root_block = true;
    if (subtree.slot_start >= 0 && entries <= subtree.slot_capacity) {
      std::copy(block_values, block_values + entries, factor.values.data() + subtree.slot_start);
      subtree.in_slot = true;
    } else {
      subtree.kept_values = workspace.keep_block_at_top(keeping_ceiling(workspace, traversal));
      if (subtree.kept_values == nullptr) subtree.root_values.assign(block_values, block_values + entries);
    }
  }
  workspace.pop_to(0);
}

// Workspaces for the subtree tasks, one per task running at a time, reused
// from one subtree to the next so that their memory is warm. Each starts in
// memory that is idle while the subtrees run, one slice per task: its front
// buffer in the part of the factor's values that the fronts above the
// subtrees fill only later, its scratch and stack in the main workspace,
// whose traversal starts after them. Only a task that outgrows a slice
// allocates.
class WorkspacePool {
 public:
  // Front buffer slices of `slice` entries from `spare` on; the last one has
  // `last_slice`.
  WorkspacePool(const SymbolicFactor& symbolic, double* spare, int64_t slice, int64_t last_slice,
                FactorWorkspace& idle, int32_t slices, std::size_t scratch_need)
      : symbolic_(symbolic),
        spare_(spare),
        slice_(slice),
        last_slice_(last_slice),
        idle_(idle),
        slices_(slices),
        scratch_need_(scratch_need) {}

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
      const int64_t entries = slice == slices_ - 1 ? last_slice_ : slice_;
      if (entries > 0) workspace->borrow_front(spare_ + slice * slice_, static_cast<std::size_t>(entries));
      idle_.lend(slice, slices_, *workspace, scratch_need_);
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
  int64_t last_slice_;
  FactorWorkspace& idle_;
  int32_t slices_;
  std::size_t scratch_need_;  // the subtrees' largest front scratch, with an eighth for delays
  int32_t made_ = 0;
  std::mutex mutex_;
  std::vector<std::unique_ptr<FactorWorkspace>> free_;
};

}  // namespace

SubtreePhase::SubtreePhase(const SymbolicFactor& symbolic, const std::vector<int32_t>& roots, NumericFactor& factor,
                           OutputCursor& cursor)
    : symbolic_(symbolic), factor_(factor), subtree_of_(static_cast<std::size_t>(symbolic.nfronts), -1) {
  const std::vector<int32_t> first = first_descendants(symbolic);
  for (int32_t root : roots) {
    auto subtree = std::make_unique<Subtree>(symbolic);
    subtree->root = root;
    subtree->first = first[static_cast<std::size_t>(root)];
    for (int32_t s = subtree->first; s <= root; ++s) {
      subtree_of_[static_cast<std::size_t>(s)] = static_cast<int32_t>(subtrees_.size());
    }
    by_root_.push_back(static_cast<int32_t>(subtrees_.size()));
    subtrees_.push_back(std::move(subtree));
  }
  std::sort(by_root_.begin(), by_root_.end(), [&](int32_t a, int32_t b) {
    return subtrees_[static_cast<std::size_t>(a)]->root < subtrees_[static_cast<std::size_t>(b)]->root;
  });
  for (int32_t index : by_root_) {
    Subtree& subtree = *subtrees_[static_cast<std::size_t>(index)];
    // Values and index lists get a sixteenth more room than planned: a few
    // delayed pivots would otherwise send the subtree's last (and largest)
    // fronts to its overflow arrays and leave their planned room unused.
    // Room that stays unused is never written, so it costs no memory.
    const OutputCursor size = region_size(symbolic, subtree.first, subtree.root);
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
}

SubtreePhase::~SubtreePhase() {
  if (guarded_ != nullptr) guarded_->set_stack_guard(nullptr);
}

// The roots' blocks wait in slots of the values that the traversal above the
// subtrees fills only later, where an earlier factorization has made that
// memory resident: waiting then costs no memory of its own, where copies of
// their own would hold all the blocks at once beside the factor, tens of MB
// on mid-size matrices. (In a first factorization the copies are returned as
// the traversal takes them over, while it writes that memory: slots there
// would only make it resident sooner.) A block goes above every value the
// traversal writes, as planned, before it reaches the block's root (fronts
// factored in place write their whole front there); delayed pivots can make
// the traversal write further, and clear_below moves the blocks out of its
// way then. Slots end where the traversal's planned values reach, and leave
// room below that for the tasks' front buffers.
int64_t SubtreePhase::plan_waiting_blocks(int64_t traversal_start, int64_t buffers, int64_t stored_buffers) {
  std::vector<int64_t> reach_before(subtrees_.size(), traversal_start);
  int64_t offset = traversal_start;
  int64_t reach = traversal_start;
  for (int32_t s = 0; s < symbolic_.nfronts; ++s) {
    const int32_t owner = subtree_of_[static_cast<std::size_t>(s)];
    if (owner >= 0) {
      if (s == subtrees_[static_cast<std::size_t>(owner)]->root) reach_before[static_cast<std::size_t>(owner)] = reach;
      continue;
    }
    reach = std::max(reach, offset + planned_front_entries(symbolic_, s));
    offset += stored_block_entries(symbolic_.front_rows(s), symbolic_.front_cols(s));
  }
  // The traversal writes up to its reach, past the end of its stored blocks
  // (the trailing part of the last front factored in place), and all of its
  // stored blocks are resident once a factorization has run; of what lies
  // past them, the unused upper parts of the fronts factored in place are
  // not.
  const int64_t end = std::max(std::min(std::max(offset, reach), factor_.written_values) - buffers,
                               std::min(offset, factor_.written_values) - stored_buffers);
  int64_t next = traversal_start;
  for (int32_t index : by_root_) {
    Subtree& subtree = *subtrees_[static_cast<std::size_t>(index)];
    if (planned_block_entries(symbolic_, subtree.root) < kSmallestWaitingSlot) continue;
    const int32_t order = symbolic_.front_rows(subtree.root) - symbolic_.front_cols(subtree.root);
    const int64_t capacity = packed_size(order + order / 16 + 4);
    const int64_t start = std::max(next, reach_before[static_cast<std::size_t>(index)]);
    if (start + capacity > end) continue;
    subtree.slot_start = start;
    subtree.slot_capacity = capacity;
    next = start + capacity;
  }
  return end < traversal_start ? end : next;
}

bool SubtreePhase::run(const FactorContext& context, FactorWorkspace& idle, int32_t threads, bool delayed_before,
                       FrontStats& stats, OutputCursor& cursor) {
  // Each subtree task is one of the threads calling BLAS: its fronts update
  // on that thread alone.
  FactorContext subtree_context = context;
  subtree_context.control.update_threads = 1;
  const int32_t tasks = std::max(1, std::min({available_cores(), threads, static_cast<int32_t>(subtrees_.size())}));

  // Front buffers are lent from the values past the regions, above the
  // roots' waiting blocks, which leave room for a buffer per task that holds
  // the largest front of any subtree (and an eighth for delays) before the
  // traversal's planned values end. The buffers split the room up to the
  // plan's end with an eighth for delays (in a refactor, up to where the
  // last factorization wrote, when they fit below it); the last one reaches
  // to the end of the capacity, into memory that only delays touch.
  const int64_t planned = symbolic_.value_ptr[symbolic_.nfronts];
  const auto room_end = static_cast<int64_t>(factor_.values.size());
  int64_t largest = 0;
  int64_t largest_buffered = 0;
  std::size_t largest_scratch = 0;
  for (const auto& subtree : subtrees_) {
    const int64_t region = subtree->region_limit.values - subtree->region_start.values;
    for (int32_t s = subtree->first; s <= subtree->root; ++s) {
      const dense::FrontLayout layout = front_layout(symbolic_.front_rows(s), symbolic_.front_cols(s));
      largest = std::max(largest, layout.entries());
      // A front is factored in place only where its region holds all of it.
      const int64_t offset = symbolic_.value_ptr[s] - symbolic_.value_ptr[subtree->first];
      const bool in_place = layout.blocked && offset + layout.entries() <= region;
      if (!in_place) largest_buffered = std::max(largest_buffered, layout.entries());
      largest_scratch =
          std::max(largest_scratch, dense::front_scratch_size(symbolic_.front_rows(s), symbolic_.front_cols(s)));
    }
  }
  int64_t lent_end = std::min(room_end, planned + planned / 8);
  const int64_t buffers = tasks * (largest + largest / 8);
  int64_t buffers_start = plan_waiting_blocks(cursor.values, buffers, buffers);
  buffers_start = std::max(buffers_start, cursor.values);
  if (factor_.written_values > 0) {
    int64_t apart = 0;
    for (const auto& subtree : subtrees_) {
      if (subtree->slot_start < 0) apart += planned_block_entries(symbolic_, subtree->root);
    }
    if (apart * kApartShare > factor_.written_values) return false;
    // Running apart, the subtrees' fronts that are factored in place in their
    // regions never use a buffer unless delayed pivots push them out of the
    // regions: without delays last time, the buffers leave room for the
    // other fronts only, and the slots get the rest. (The choice to run
    // apart stays that of the room above, which was measured: with more
    // slots, SiNa and stokes3d:16 would run apart and peak 12-16 MB higher.)
    int64_t lent = buffers;
    if (!delayed_before && largest_buffered < largest) {
      for (auto& subtree : subtrees_) subtree->slot_start = -1;
      lent = tasks * (largest_buffered + largest_buffered / 8);
      buffers_start = plan_waiting_blocks(cursor.values, buffers, lent);
      buffers_start = std::max(buffers_start, cursor.values);
    }
    // The slices stay in memory the last factorization made resident, as
    // far as the buffers fit there: split evenly up to the plan's end, the
    // later ones would start past it and make memory of their own resident.
    lent_end = std::min(lent_end, std::max(factor_.written_values, buffers_start + lent));
  }
  const int64_t slice = std::max<int64_t>(lent_end - buffers_start, 0) / tasks;
  const int64_t last_slice = room_end - buffers_start - (tasks - 1) * slice;
  WorkspacePool pool(symbolic_, factor_.values.data() + buffers_start, slice, last_slice, idle, tasks,
                     largest_scratch + largest_scratch / 8);
  const TraversalStack traversal{idle.stack_values_start(), symbolic_.max_stack_entries};
  parallel_for(static_cast<int32_t>(subtrees_.size()), threads, [&](int32_t i) {
    Subtree& subtree = *subtrees_[static_cast<std::size_t>(i)];
    try {
      std::unique_ptr<FactorWorkspace> task_workspace = pool.take();
      factor_subtree(subtree_context, subtree, factor_, *task_workspace, traversal);
      pool.give_back(std::move(task_workspace));
    } catch (...) {
      subtree.out_of_memory = true;
    }
  });
  for (auto& subtree : subtrees_) {
    if (subtree->kept_values != nullptr) ++kept_in_stack_;
  }
  if (kept_in_stack_ > 0) {
    raise_kept_blocks(traversal.start + traversal.planned_peak);
    guarded_ = &idle;
    idle.set_stack_guard(this);
  }
  for (auto& subtree : subtrees_) {
    if (subtree->out_of_memory) throw std::bad_alloc();
    stats.merge(subtree->stats);
  }
  if (stats.nonfinite) return true;
  for (int32_t index : by_root_) {
    Subtree& subtree = *subtrees_[static_cast<std::size_t>(index)];
    if (subtree.first_overflow_front >= 0) place_overflow(subtree, cursor);
  }
  return true;
}

// Places a subtree's overflow at the cursor, in the factorization's arrays,
// and moves the offsets of the fronts written there along.
void SubtreePhase::place_overflow(Subtree& subtree, OutputCursor& cursor) {
  OverflowArrays& overflow = subtree.overflow;
  const OutputCursor used = subtree.overflow_used;
  clear_below(cursor.values + used.values);
  auto append = [](auto& target, const auto& source, int64_t at, int64_t count) {
    grow_to(target, at + count);
    std::copy(source.begin(), source.begin() + count, target.begin() + at);
  };
  append(factor_.values, overflow.values, cursor.values, used.values);
  append(factor_.indices, overflow.indices, cursor.indices, used.indices);
  append(factor_.d, overflow.d, cursor.pivots, used.pivots);
  append(factor_.e, overflow.e, cursor.pivots, used.pivots);
  append(factor_.kind, overflow.kind, cursor.pivots, used.pivots);
  for (int32_t s = subtree.first_overflow_front; s <= subtree.root; ++s) {
    FactoredFront& record = factor_.fronts[static_cast<std::size_t>(s)];
    record.value_offset += cursor.values;
    record.index_offset += cursor.indices;
    record.pivot_offset += cursor.pivots;
  }
  cursor.values += used.values;
  cursor.indices += used.indices;
  cursor.pivots += used.pivots;
  subtree.overflow = OverflowArrays(factor_.memory);
}

void SubtreePhase::hand_over(int32_t s, FactorWorkspace& workspace) {
  const auto owner = static_cast<std::size_t>(subtree_of_[static_cast<std::size_t>(s)]);
  Subtree& subtree = *subtrees_[owner];
  if (s != subtree.root) return;
  if (subtree.has_root_block) {
    // A block kept in the stack lies at or above the stack's top (the guard
    // moves it out before the stack grows past its start), so its values
    // move down onto the new top, possibly overlapping.
    const double* kept = subtree.kept_values;
    if (kept != nullptr) {
      subtree.kept_values = nullptr;
      --kept_in_stack_;
    }
    ContributionBlock& copy = workspace.push(subtree.root_order, subtree.root_delayed);
    const double* values = kept != nullptr       ? kept
                           : subtree.in_slot ? factor_.values.data() + subtree.slot_start
                                             : subtree.root_values.data();
    std::memmove(workspace.block_values(copy), values,
                 static_cast<std::size_t>(packed_size(subtree.root_order)) * sizeof(double));
    std::copy(subtree.root_indices.begin(), subtree.root_indices.end(), workspace.block_indices(copy));
  }
  subtrees_[owner].reset();
}

// The tasks kept their roots' blocks at the tops of their shares; moved up
// against each other below the planned peak, the highest first (each into
// room above it that no other block holds), they leave the traversal's
// stack the most room below them before it must copy one out.
void SubtreePhase::raise_kept_blocks(double* peak_end) {
  std::vector<Subtree*> kept;
  for (auto& subtree : subtrees_) {
    if (subtree->kept_values != nullptr) kept.push_back(subtree.get());
  }
  const std::less<const double*> below;
  std::sort(kept.begin(), kept.end(),
            [&](const Subtree* a, const Subtree* b) { return below(b->kept_values, a->kept_values); });
  double* top = peak_end;
  for (Subtree* subtree : kept) {
    const int64_t entries = packed_size(subtree->root_order);
    double* start = top - entries;
    if (start != subtree->kept_values) {
      std::memmove(start, subtree->kept_values, static_cast<std::size_t>(entries) * sizeof(double));
      subtree->kept_values = start;
    }
    top = start;
  }
}

void SubtreePhase::before_writing(const double* values_end) {
  if (kept_in_stack_ == 0) return;
  const std::less<const double*> below;
  for (auto& subtree : subtrees_) {
    if (subtree == nullptr || subtree->kept_values == nullptr || !below(subtree->kept_values, values_end)) continue;
    subtree->root_values.assign(subtree->kept_values, subtree->kept_values + packed_size(subtree->root_order));
    subtree->kept_values = nullptr;
    --kept_in_stack_;
  }
}

void SubtreePhase::clear_below(int64_t end) {
  // Slots lie in order of the roots, as the traversal reaches them.
  for (; next_waiting_ < by_root_.size(); ++next_waiting_) {
    Subtree* subtree = subtrees_[static_cast<std::size_t>(by_root_[next_waiting_])].get();
    if (subtree == nullptr || !subtree->in_slot) continue;
    if (subtree->slot_start >= end) return;
    const double* values = factor_.values.data() + subtree->slot_start;
    subtree->root_values.assign(values, values + packed_size(subtree->root_order));
    subtree->in_slot = false;
  }
}

}  // namespace fenwold::engine
