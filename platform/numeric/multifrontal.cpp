#include "platform/numeric/multifrontal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/common/core_count.h"
#include "platform/common/parallel_for.h"
#include "platform/dense/blas_threads.h"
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

template <class T>
void grow_to(KeptVector<T>& array, int64_t size) {
  if (static_cast<int64_t>(array.size()) < size) array.resize(static_cast<std::size_t>(size));
}

// Sizes the factor's arrays for a factorization without delays (they only
// grow), so that a refactor of the same size allocates nothing.
void reserve_storage(const SymbolicFactor& symbolic, NumericFactor& factor) {
  int64_t values = 0;
  for (int32_t s = 0; s < symbolic.nsuper; ++s) {
    values += static_cast<int64_t>(symbolic.front_rows(s)) * symbolic.front_cols(s);
  }
  factor.fronts.resize(static_cast<std::size_t>(symbolic.nsuper));
  grow_to(factor.values, values);
  grow_to(factor.indices, symbolic.row_ptr[symbolic.nsuper]);
  grow_to(factor.d, symbolic.n);
  grow_to(factor.e, symbolic.n);
  grow_to(factor.kind, symbolic.n);
  grow_to(factor.scaling, symbolic.n);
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
      const double* column = child + packed_column(k, j) - j;  // column[i] is row i
      for (int32_t i = j; i < k; ++i) {
        const int32_t pi = positions[child_indices[i]];
        const int32_t row = std::max(pi, pj);
        const int32_t col = std::min(pi, pj);
        F[row + col * ld] += column[i];
      }
    }
  }
}

// The arrays a factored front is written to.
struct OutputArrays {
  KeptVector<double>* values;
  KeptVector<int32_t>* indices;
  KeptVector<double>* d;
  KeptVector<double>* e;
  KeptVector<int8_t>* kind;
};

struct OutputCursor {
  int64_t values = 0;
  int64_t indices = 0;
  int64_t pivots = 0;
};

// Private arrays for the fronts of a subtree that outgrow its region.
struct OverflowArrays {
  explicit OverflowArrays(MemoryFunctions memory)
      : values(KeptAllocator<double>(memory)),
        indices(KeptAllocator<int32_t>(memory)),
        d(KeptAllocator<double>(memory)),
        e(KeptAllocator<double>(memory)),
        kind(KeptAllocator<int8_t>(memory)) {}
  KeptVector<double> values;
  KeptVector<int32_t> indices;
  KeptVector<double> d;
  KeptVector<double> e;
  KeptVector<int8_t> kind;
  OutputArrays arrays() { return OutputArrays{&values, &indices, &d, &e, &kind}; }
};

// Where factored fronts go: the factorization's arrays, written at cursors.
// A subtree writes inside the region reserved for it (its size without
// delayed pivots, so concurrent subtrees never share memory); a front that
// does not fit sends it, from that front on, to its overflow arrays, which
// are placed after all regions once the subtrees are done. Unbounded targets
// grow their arrays.
class OutputTarget {
 public:
  OutputTarget(OutputArrays arrays, OutputCursor start) : arrays_(arrays), cursor_(start), bounded_(false) {}
  OutputTarget(OutputArrays arrays, OutputCursor start, OutputCursor limit, OverflowArrays* overflow)
      : arrays_(arrays), cursor_(start), limit_(limit), overflow_(overflow), bounded_(true) {}

  // Room for a front of m rows with `candidates` fully summed columns.
  void make_room(int32_t m, int32_t candidates) {
    const int64_t values = static_cast<int64_t>(m) * candidates;
    if (bounded_ && (cursor_.values + values > limit_.values || cursor_.indices + m > limit_.indices ||
                     cursor_.pivots + candidates > limit_.pivots)) {
      arrays_ = overflow_->arrays();
      cursor_ = OutputCursor{};
      bounded_ = false;
      overflowed_ = true;
    }
    if (!bounded_) {
      grow(*arrays_.values, cursor_.values + values);
      grow(*arrays_.indices, cursor_.indices + m);
      grow(*arrays_.d, cursor_.pivots + candidates);
      grow(*arrays_.e, cursor_.pivots + candidates);
      grow(*arrays_.kind, cursor_.pivots + candidates);
    }
  }

  double* d() { return arrays_.d->data() + cursor_.pivots; }
  double* e() { return arrays_.e->data() + cursor_.pivots; }
  int8_t* kind() { return arrays_.kind->data() + cursor_.pivots; }

  // Stores the index list and the m x eliminated block of L; returns the
  // stored index list.
  const int32_t* store(const int32_t* indices, const int32_t* order, int32_t m, const double* F, int32_t eliminated,
                       FactoredFront& record) {
    record.index_offset = cursor_.indices;
    record.value_offset = cursor_.values;
    record.pivot_offset = cursor_.pivots;
    int32_t* stored = arrays_.indices->data() + cursor_.indices;
    for (int32_t k = 0; k < m; ++k) stored[k] = indices[order[k]];
    std::copy(F, F + static_cast<int64_t>(m) * eliminated, arrays_.values->data() + cursor_.values);
    cursor_.indices += m;
    cursor_.values += static_cast<int64_t>(m) * eliminated;
    cursor_.pivots += eliminated;
    return stored;
  }

  OutputCursor cursor() const { return cursor_; }
  bool overflowed() const { return overflowed_; }

 private:
  template <class T>
  static void grow(KeptVector<T>& array, int64_t size) {
    if (static_cast<int64_t>(array.size()) < size) {
      array.resize(std::max(static_cast<std::size_t>(size), array.size() + array.size() / 2));
    }
  }

  OutputArrays arrays_;
  OutputCursor cursor_;
  OutputCursor limit_;
  OverflowArrays* overflow_ = nullptr;
  bool bounded_;
  bool overflowed_ = false;
};

struct FrontStats {
  int64_t delayed = 0;
  int32_t max_rows = 0;
  bool singular = false;
  bool nonfinite = false;

  void merge(const FrontStats& other) {
    delayed += other.delayed;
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
};

// Assembles, factors and stores front s; its children's contribution blocks
// are on top of the workspace's stack, and its own block is pushed there.
// Returns false when the front became non-finite.
bool factor_one_front(const FactorContext& context, int32_t s, FactorWorkspace& workspace, OutputTarget& out,
                      FactoredFront& record, FrontStats& stats) {
  const SymbolicFactor& symbolic = context.symbolic;
  const int32_t own = symbolic.front_cols(s);
  const int32_t static_rows = symbolic.front_rows(s);
  const int32_t* rows = symbolic.rows.data() + symbolic.row_ptr[s];
  const int32_t child_count = symbolic.child_ptr[s + 1] - symbolic.child_ptr[s];
  const std::size_t first_child_block = workspace.stack_depth() - static_cast<std::size_t>(child_count);

  int32_t delayed = 0;
  for (std::size_t b = first_child_block; b < workspace.stack_depth(); ++b) delayed += workspace.block(b).delayed;
  const int32_t m = static_rows + delayed;
  const int32_t fully_summed = own + delayed;
  stats.max_rows = std::max(stats.max_rows, m);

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
  int32_t* positions = workspace.position_map();
  for (int32_t i = 0; i < m; ++i) positions[front_indices[i]] = i;

  const auto entries = static_cast<int64_t>(m) * m;
  double* F = workspace.front(entries);
  for (int32_t j = 0; j < m; ++j) {
    std::memset(F + static_cast<int64_t>(j) * m + j, 0, sizeof(double) * static_cast<std::size_t>(m - j));
  }
  assemble_front(symbolic, s, context.values, context.scaling, delayed, workspace, first_child_block, F, m);
  workspace.pop_to(first_child_block);

  dense::PivotControl control = context.control;
  control.eliminate_all = symbolic.super_parent[s] < 0;
  int32_t* order = workspace.front_order(m);
  double* scratch = workspace.scratch(dense::front_scratch_size(m, fully_summed));
  out.make_room(m, fully_summed);
  const dense::FrontResult result =
      dense::factor_front(m, fully_summed, F, m, order, out.d(), out.e(), out.kind(), control, scratch);
  if (result.nonfinite) {
    stats.nonfinite = true;
    return false;
  }
  const int32_t eliminated = result.eliminated;
  if (control.mode != dense::PivotMode::StaticBunchKaufman && result.zero_pivots > 0) stats.singular = true;

  // Keep the index list in pivot order and the m x eliminated block of L.
  record.rows = m;
  record.eliminated = eliminated;
  const int32_t* pivot_order_indices = out.store(front_indices, order, m, F, eliminated, record);

  const int32_t remaining = m - eliminated;
  if (remaining > 0) {
    const int32_t delayed_here = fully_summed - eliminated;
    stats.delayed += delayed_here;
    ContributionBlock& block = workspace.push(remaining, delayed_here);
    double* target = workspace.block_values(block);
    int32_t* target_indices = workspace.block_indices(block);
    std::copy(pivot_order_indices + eliminated, pivot_order_indices + m, target_indices);
    for (int32_t j = 0; j < remaining; ++j) {
      const double* source = F + static_cast<int64_t>(eliminated + j) * m + eliminated;
      std::copy(source + j, source + remaining, target + packed_column(remaining, j));
    }
  }
  return true;
}

// Multiply-adds of the whole factorization below which subtrees are not worth
// a thread of their own.
constexpr double kParallelTreeWork = 2.0e7;

// Disjoint subtrees to factor concurrently, heaviest first: the roots' subtrees
// are split at their heaviest node until no subtree holds more than a share
// of the work that leaves every core busy. Empty when one thread is enough.
// Which subtrees are chosen never changes a computed number, only the time.
std::vector<int32_t> choose_subtrees(const SymbolicFactor& symbolic, const std::vector<double>& subtree_work) {
  std::vector<int32_t> chosen;
  const int32_t cores = available_cores();
  double total = 0.0;
  for (int32_t s = 0; s < symbolic.nsuper; ++s) {
    if (symbolic.super_parent[s] < 0) {
      chosen.push_back(s);
      total += subtree_work[static_cast<std::size_t>(s)];
    }
  }
  if (cores <= 1 || total < kParallelTreeWork) return {};
  const double share = total / (4.0 * cores);
  for (int round = 0; round < 64; ++round) {
    auto heaviest = std::max_element(chosen.begin(), chosen.end(), [&](int32_t a, int32_t b) {
      return subtree_work[static_cast<std::size_t>(a)] < subtree_work[static_cast<std::size_t>(b)];
    });
    const int32_t h = *heaviest;
    const int32_t first_child = symbolic.child_ptr[h];
    const int32_t last_child = symbolic.child_ptr[h + 1];
    if (subtree_work[static_cast<std::size_t>(h)] <= share || first_child == last_child) break;
    chosen.erase(heaviest);
    chosen.insert(chosen.end(), symbolic.children.begin() + first_child, symbolic.children.begin() + last_child);
  }
  if (chosen.size() < 2) return {};
  std::stable_sort(chosen.begin(), chosen.end(), [&](int32_t a, int32_t b) {
    return subtree_work[static_cast<std::size_t>(a)] > subtree_work[static_cast<std::size_t>(b)];
  });
  return chosen;
}

std::vector<double> subtree_work_of(const SymbolicFactor& symbolic) {
  std::vector<double> work(static_cast<std::size_t>(symbolic.nsuper), 0.0);
  for (int32_t s = 0; s < symbolic.nsuper; ++s) {
    const double m = symbolic.front_rows(s);
    const double c = symbolic.front_cols(s);
    work[static_cast<std::size_t>(s)] += c * (m * m - m * c + c * c / 3.0) + m;
    const int32_t parent = symbolic.super_parent[s];
    if (parent >= 0) work[static_cast<std::size_t>(parent)] += work[static_cast<std::size_t>(s)];
  }
  return work;
}

// First front of the subtree rooted at each front (fronts are in postorder,
// so a subtree is the contiguous range [first, root]).
std::vector<int32_t> first_descendants(const SymbolicFactor& symbolic) {
  std::vector<int32_t> first(static_cast<std::size_t>(symbolic.nsuper));
  for (int32_t s = 0; s < symbolic.nsuper; ++s) first[static_cast<std::size_t>(s)] = s;
  for (int32_t s = 0; s < symbolic.nsuper; ++s) {
    const int32_t parent = symbolic.super_parent[s];
    if (parent >= 0) {
      first[static_cast<std::size_t>(parent)] =
          std::min(first[static_cast<std::size_t>(parent)], first[static_cast<std::size_t>(s)]);
    }
  }
  return first;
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

// What the fronts [first, root] occupy without delayed pivots.
OutputCursor region_size(const SymbolicFactor& symbolic, int32_t first, int32_t root) {
  OutputCursor size;
  for (int32_t s = first; s <= root; ++s) {
    size.values += static_cast<int64_t>(symbolic.front_rows(s)) * symbolic.front_cols(s);
    size.indices += symbolic.front_rows(s);
    size.pivots += symbolic.front_cols(s);
  }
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
// from one subtree to the next so that their memory is warm.
class WorkspacePool {
 public:
  explicit WorkspacePool(const SymbolicFactor& symbolic) : symbolic_(symbolic) {}

  std::unique_ptr<FactorWorkspace> take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<FactorWorkspace> workspace = std::move(free_.back());
        free_.pop_back();
        return workspace;
      }
    }
    return std::make_unique<FactorWorkspace>(symbolic_);
  }

  void give_back(std::unique_ptr<FactorWorkspace> workspace) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(workspace));
  }

 private:
  const SymbolicFactor& symbolic_;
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

}  // namespace

void factorize(const double* values, const NumericOptionsRecord& options, NumericFactor& factor, void* workspace_buffer,
               std::size_t workspace_bytes) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  dense::keep_blas_single_threaded();
  factor.options = options;
  reserve_storage(symbolic, factor);
  factor.delayed_pivots = 0;
  factor.max_rows = 0;
  factor.positive = factor.zero = factor.negative = 0;

  const ScalingResult scaled =
      compute_scaling(symbolic, values, options.scalingMethod, options.scaling, factor.scaling.data());
  if (!scaled.finite) {
    factor.status = SparseFactorizationFailed;
    return;
  }
  const FactorContext context{symbolic, values, factor.scaling.data(), pivot_control(symbolic, options, scaled.max_abs)};
  const OutputArrays arrays{&factor.values, &factor.indices, &factor.d, &factor.e, &factor.kind};
  OutputCursor cursor;
  FrontStats stats;

  // Independent subtrees first, each on whichever core is free, into regions
  // of the factorization's arrays reserved in order of their roots; then the
  // fronts above them on this thread.
  std::vector<int32_t> roots = choose_subtrees(symbolic, subtree_work_of(symbolic));
  std::vector<int32_t> subtree_of(static_cast<std::size_t>(symbolic.nsuper), -1);
  std::vector<std::unique_ptr<Subtree>> subtrees;
  if (!roots.empty()) {
    const std::vector<int32_t> first = first_descendants(symbolic);
    std::vector<int32_t> by_root = roots;
    std::sort(by_root.begin(), by_root.end());
    std::vector<int32_t> index_of_root(static_cast<std::size_t>(symbolic.nsuper), -1);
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
      const OutputCursor size = region_size(symbolic, subtree.first, root);
      subtree.region_start = cursor;
      cursor.values += size.values;
      cursor.indices += size.indices;
      cursor.pivots += size.pivots;
      subtree.region_limit = cursor;
    }
    grow_to(factor.values, cursor.values);
    grow_to(factor.indices, cursor.indices);
    grow_to(factor.d, cursor.pivots);
    grow_to(factor.e, cursor.pivots);
    grow_to(factor.kind, cursor.pivots);

    WorkspacePool pool(symbolic);
    parallel_for(static_cast<int32_t>(subtrees.size()), true, [&](int32_t i) {
      Subtree& subtree = *subtrees[static_cast<std::size_t>(i)];
      try {
        std::unique_ptr<FactorWorkspace> workspace = pool.take();
        factor_subtree(context, subtree, factor, *workspace);
        pool.give_back(std::move(workspace));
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
  FactorWorkspace workspace(symbolic, workspace_buffer, workspace_bytes);
  for (int32_t s = 0; s < symbolic.nsuper; ++s) {
    const int32_t owner = subtree_of[static_cast<std::size_t>(s)];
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
  factor.delayed_pivots = stats.delayed;
  factor.max_rows = stats.max_rows;

  // Pivots are counted front by front: regions left partly unused by delayed
  // pivots hold nothing that belongs to the factorization.
  PivotCounts counts;
  int64_t pivots = 0;
  factor.value_entries = 0;
  for (const FactoredFront& front : factor.fronts) {
    const PivotCounts part = count_inertia(factor.d.data() + front.pivot_offset, factor.e.data() + front.pivot_offset,
                                           factor.kind.data() + front.pivot_offset, front.eliminated);
    counts.positive += part.positive;
    counts.zero += part.zero;
    counts.negative += part.negative;
    pivots += front.eliminated;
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

}  // namespace fenwold::engine
