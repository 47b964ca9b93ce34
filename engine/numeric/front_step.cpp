#include "engine/numeric/front_step.h"

#include <cstring>

#include "engine/numeric/dependent_delays.h"
#include "engine/numeric/memory_plan.h"
#include "engine/numeric/root_assembly.h"

namespace fenwold::engine {
namespace {

// Assembles original entries and children's contribution blocks into the
// zeroed front F. Original entries lie in the fully summed columns only.
void assemble_front(const SymbolicFactor& symbolic, int32_t s, const double* values, const double* scaling,
                    int32_t delayed, FactorWorkspace& workspace, std::size_t first_child_block, double* F,
                    const dense::FrontLayout& layout) {
  add_original_entries(symbolic, s, values, scaling, delayed, F, layout.m);
  const int32_t* positions = workspace.position_map();
  for (std::size_t b = first_child_block; b < workspace.stack_depth(); ++b) {
    const ContributionBlock& block = workspace.block(b);
    const double* child = workspace.block_values(block);
    const int32_t* child_indices = workspace.block_indices(block);
    const int32_t k = block.order;
    for (int32_t j = 0; j < k; ++j) {
      const int32_t pj = positions[child_indices[j]];
      // A decided column is left out whole, couplings included; its mark is negative and must
      // never be used as an offset.
      if (pj == kDecidedZeroPivot) continue;
      // With k = 4 and j = 2 the packed column starts at 7, so the pointer is child + 5 and
      // column[2] is the diagonal child[7].
      const double* column = child + packed_column(k, j) - j;  // column[i] is row i
      double* front_column = F + layout.column_offset(pj);    // front_column[i] is row i >= pj
      auto add = [&](int32_t i) {
        const int32_t pi = positions[child_indices[i]];
        // The child's order need not be the front's. With two own columns, a delayed column can
        // land at position 2 while a later child row lands at 0; that entry then goes to column 0,
        // row 2, to stay in the lower triangle.
        if (pi >= pj) {
          front_column[pi] += column[i];
        } else {
          F[layout.column_offset(pi) + pj] += column[i];
        }
      };
      // Only delayed rows can have been decided zero pivots.
      int32_t i = j;
      for (; i < block.delayed; ++i) {
        if (positions[child_indices[i]] != kDecidedZeroPivot) add(i);
      }
      for (; i < k; ++i) add(i);
    }
  }
}

}  // namespace

void add_original_entries(const SymbolicFactor& symbolic, int32_t s, const double* values, const double* scaling,
                          int32_t delayed, double* F, int64_t ld) {
  const int32_t own = symbolic.front_cols(s);
  for_each_original_entry(symbolic, s, values, scaling, [&](int32_t r, int32_t c, double value) {
    const int32_t local_row = r < own ? r : r + delayed;
    F[local_row + c * ld] += value;
  });
}

// Call this before factor_one_front, which pops the blocks whose delays are counted here.
int64_t front_value_reach(const SymbolicFactor& symbolic, int32_t s, const FactorWorkspace& workspace) {
  const auto child_count = static_cast<std::size_t>(symbolic.child_ptr[s + 1] - symbolic.child_ptr[s]);
  int32_t delayed = 0;
  for (std::size_t b = workspace.stack_depth() - child_count; b < workspace.stack_depth(); ++b) {
    delayed += workspace.block(b).delayed;
  }
  // Delays decided zero pivots make the front smaller than this, never larger.
  return front_layout(symbolic.front_rows(s) + delayed, symbolic.front_cols(s) + delayed).entries();
}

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

  // Delayed pivots that can never be acceptable become zero pivots here
  // rather than fully summed columns of this front and its ancestors.
  int32_t* positions = workspace.position_map();
  KeptVector<int32_t> decided{KeptAllocator<int32_t>(symbolic.memory)};
  if (delayed > 0 && context.control.mode == dense::PivotMode::ThresholdPartial) {
    for (int32_t r = 0; r < static_rows; ++r) positions[rows[r]] = r;
    decide_dependent_delays(workspace, first_child_block, static_rows, context.control.zero_tolerance,
                            symbolic.memory, positions, decided);
  }
  const auto decided_count = static_cast<int32_t>(decided.size());
  delayed -= decided_count;
  if (decided_count > 0) stats.singular = true;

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
    if (decided_count == 0) {
      std::copy(child_indices, child_indices + block.delayed, front_indices + next);
      next += block.delayed;
      continue;
    }
    for (int32_t t = 0; t < block.delayed; ++t) {
      if (positions[child_indices[t]] != kDecidedZeroPivot) front_indices[next++] = child_indices[t];
    }
  }
  std::copy(rows + own, rows + static_rows, front_indices + next);
  for (int32_t i = 0; i < m; ++i) positions[front_indices[i]] = i;

  out.make_room(m, fully_summed, decided_count);
  const dense::FrontLayout layout = front_layout(m, fully_summed);
  const int64_t entries = layout.entries();
  double* F = layout.blocked ? out.front_in_place(entries) : nullptr;
  // Releasing the children's blocks lowers the peak only while the root's
  // own columns are not resident yet: written in place into values no
  // earlier factorization wrote. A refactor holds all of L already, and its
  // peak, L and the stack below the root, does not move; it would only
  // fault the pages back in every time.
  const bool release = symbolic.release_root_blocks && symbolic.front_parent[s] < 0 && decided_count == 0 &&
                       F != nullptr && out.cursor().values >= context.resident_values;
  if (F == nullptr) F = workspace.front(entries);
  const int64_t released = release ? assemble_root_releasing_blocks(symbolic, s, context.values, context.scaling,
                                                                    workspace, first_child_block, F, layout)
                                   : -1;
  if (released >= 0) {
    stats.released_bytes += released;
  } else {
    for (int32_t j = 0; j < m; ++j) {
      std::memset(F + layout.column_offset(j) + j, 0, sizeof(double) * static_cast<std::size_t>(m - j));
    }
    assemble_front(symbolic, s, context.values, context.scaling, delayed, workspace, first_child_block, F, layout);
  }
  workspace.pop_to(first_child_block);

  dense::PivotControl control = context.control;
  control.eliminate_all = symbolic.front_parent[s] < 0;
  int32_t* order = workspace.front_order(m);
  double* scratch = workspace.scratch(dense::front_scratch_size(m, fully_summed));
  const dense::FrontResult result =
      dense::factor_front(m, fully_summed, F, m, order, out.d(), out.e(), out.kind(), control, scratch,
                          layout.blocked ? F + layout.contribution_offset() : nullptr);
  if (result.nonfinite) {
    stats.nonfinite = true;
    return false;
  }
  const int32_t eliminated = result.eliminated;
  if (control.mode != dense::PivotMode::StaticBunchKaufman && result.zero_pivots > 0) stats.singular = true;

  // Keep the index list in pivot order and the m x eliminated block of L.
  record.rows = m;
  record.eliminated = eliminated;
  const int32_t* pivot_order_indices =
      out.store(front_indices, order, m, F, eliminated, decided.data(), decided_count, record);

  const int32_t remaining = m - eliminated;
  if (remaining > 0) {
    const int32_t delayed_here = fully_summed - eliminated;
    stats.delayed += delayed_here;
    ContributionBlock& block = workspace.push(remaining, delayed_here);
    double* target = workspace.block_values(block);
    int32_t* target_indices = workspace.block_indices(block);
    std::copy(pivot_order_indices + eliminated, pivot_order_indices + m, target_indices);
    for (int32_t j = 0; j < remaining; ++j) {
      const int32_t column = eliminated + j;
      const double* source = F + layout.column_offset(column);
      std::copy(source + column, source + m, target + packed_column(remaining, j));
    }
  }
  return true;
}

}  // namespace fenwold::engine
