// The first phase of a factorization on several threads: independent
// subtrees of the assembly tree, each factored by whichever core is free into
// a region of the factor's arrays reserved for it, before the traversal of the
// fronts above them on the calling thread. The traversal takes each subtree
// root's contribution block over at the point where a serial traversal would
// have pushed it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/numeric/factor_workspace.h"
#include "engine/numeric/front_step.h"
#include "engine/numeric/numeric_factor.h"
#include "engine/numeric/output_target.h"

namespace fenwold::engine {

struct Subtree;

class SubtreePhase final : public StackGuard {
 public:
  // Reserves the regions of the subtrees rooted at `roots` from `cursor` on,
  // in order of their roots, and moves the cursor past them.
  SubtreePhase(const SymbolicFactor& symbolic, const std::vector<int32_t>& roots, NumericFactor& factor,
               OutputCursor& cursor);
  ~SubtreePhase();
  SubtreePhase(const SubtreePhase&) = delete;
  SubtreePhase& operator=(const SubtreePhase&) = delete;

  // Factors the subtrees on up to `threads` threads, borrowing from `idle`
  // (the traversal's workspace, unused until they are done), and places the
  // fronts that outgrew their regions at `cursor`. `delayed_before`: whether
  // the last factorization delayed pivots. Throws std::bad_alloc when
  // a task ran out of memory. Returns false, having done nothing, when the
  // roots' blocks would hold too much memory of their own: the traversal then
  // factors every front.
  bool run(const FactorContext& context, FactorWorkspace& idle, int32_t threads, bool delayed_before,
           FrontStats& stats, OutputCursor& cursor);

  // Whether front s was factored here (the traversal skips it).
  bool owns(int32_t s) const { return subtree_of_[static_cast<std::size_t>(s)] >= 0; }

  // At a subtree's root: pushes its contribution block on `workspace`'s stack
  // and frees what the subtree kept.
  void hand_over(int32_t s, FactorWorkspace& workspace);

  // Before the traversal writes the factor's values below `end`: the blocks
  // still waiting there move to memory of their own.
  void clear_below(int64_t end);

  // Before the traversal's stack writes below `values_end`: the roots'
  // blocks kept above it in the stack's memory move to memory of their own.
  void before_writing(const double* values_end) override;

 private:
  // Plans where the roots' blocks wait, below `buffers` entries left at the
  // end of the traversal's planned values, or below `stored_buffers` left at
  // the end of its stored blocks where that reaches further; returns where
  // that room starts (before traversal_start when there is none).
  int64_t plan_waiting_blocks(int64_t traversal_start, int64_t buffers, int64_t stored_buffers);
  void place_overflow(Subtree& subtree, OutputCursor& cursor);
  void raise_kept_blocks(double* peak_end);

  const SymbolicFactor& symbolic_;
  NumericFactor& factor_;
  std::vector<int32_t> subtree_of_;
  std::vector<std::unique_ptr<Subtree>> subtrees_;  // heaviest first, the order they start in
  std::vector<int32_t> by_root_;                    // subtrees_ in order of their roots
  std::size_t next_waiting_ = 0;                    // in by_root_: those before it handed their block over
  FactorWorkspace* guarded_ = nullptr;              // the traversal's workspace, while roots' blocks wait in its stack
  int32_t kept_in_stack_ = 0;                       // roots' blocks waiting there
};

}  // namespace fenwold::engine
