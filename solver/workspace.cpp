/*
 * Sizes and aligns the scratch memory for the platform's factor and solve calls. The ensure
 * methods derive the need from the symbolic or numeric record and grow the solver's buffer;
 * aligned_workspace then picks the start address. Refactor and solve do both under one hold of the
 * operation lock, since a solver's calls share its buffers.
 */
#include "solver/workspace.h"

#include <memory>
#include <new>
#include <utility>

#include "common/errors.h"
#include "solver/ldlt_solver.h"

namespace fenwold {

void grow_workspace(MemoryBuffer& buffer, std::size_t& capacity, std::size_t need) {
  const std::size_t wanted = need + kWorkspaceSlack;
  if (capacity >= wanted) {
    return;
  }
  // Old contents are scratch: nothing is carried over.
  MemoryBuffer larger(static_cast<std::uint8_t*>(allocate_memory(wanted)));
  if (larger == nullptr) throw std::bad_alloc();
  buffer = std::move(larger);
  capacity = wanted;
}

void* aligned_workspace(std::uint8_t* buffer, std::size_t capacity, std::size_t need) {
  void* start = buffer;
  std::size_t space = capacity;
  // For a need of 100 the capacity is at least 116: a start 8 bytes off alignment skips 8 and
  // leaves 108.
  if (buffer == nullptr || std::align(16, need, start, space) == nullptr) {
    throw_runtime_error("failed to align workspace buffer");
  }
  return start;
}

void LDLTSolver::ensure_factor_workspace() {
  if (!has_symbolic_) {
    throw_runtime_error("symbolic factorization not available; call analyze() first");
  }
  grow_workspace(factor_workspace_, factor_workspace_bytes_, symbolic_.workspaceSizeDouble);
}

void LDLTSolver::ensure_solve_workspace(int nrhs) {
  if (!has_numeric_) {
    throw_runtime_error("numeric factorization not available");
  }
  // Zero columns are sized as one. solve_locked repeats this formula for its own need, so the two
  // must change together.
  const std::uint64_t count = nrhs < 1 ? 1u : static_cast<std::uint64_t>(nrhs);
  const std::uint64_t need = numeric_.solveWorkspaceStatic + count * numeric_.solveWorkspacePerRHS;
  grow_workspace(solve_workspace_, solve_workspace_bytes_, static_cast<std::size_t>(need));
}

}  // namespace fenwold
