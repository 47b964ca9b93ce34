// A refactor without delayed pivots, given a workspace of exactly the
// predicted size, and a solve allocate nothing: neither through the
// allocation functions kept with the symbolic options nor through the C++
// heap. Odd and even orders both, since the position map is a whole number of
// doubles only for even n.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/sparse_platform.h"
#include "tests/cpp/check.h"
#include "tests/cpp/memory_ledger.h"
#include "tests/cpp/structure_record.h"

namespace {

// Calls of the replaced operator new below, counted only while a window is
// open; the counter is process-wide because operator new carries no context.
struct HeapCounts {
  bool counting = false;
  long calls = 0;
};
HeapCounts heap_counts;

void* counted_heap_block(std::size_t bytes) noexcept {
  if (heap_counts.counting) ++heap_counts.calls;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace

// Every form of new and delete the engine can reach, so that all of them pair
// up with the C library (a sanitizer checks that they match).
void* operator new(std::size_t bytes) {
  if (void* memory = counted_heap_block(bytes)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* memory = counted_heap_block(bytes)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return counted_heap_block(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return counted_heap_block(bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

// Upper triangle of a symmetric positive definite matrix: nothing is delayed.
struct TestMatrix {
  const char* name;
  int32_t n = 0;
  std::vector<int64_t> starts{0};
  std::vector<int32_t> rows;
  std::vector<double> values;
  void add(int32_t row, double value) {
    rows.push_back(row);
    values.push_back(value);
  }
  void close_column() { starts.push_back(static_cast<int64_t>(rows.size())); }
  MatrixRecord matrix() const {
    return MatrixRecord{fenwold_test::symmetric_structure(n, starts, rows, false), values.data()};
  }
};

// 7-point Laplacian on a k x k x k grid: many fronts, a contribution stack.
TestMatrix laplacian_3d(const char* name, int32_t k) {
  TestMatrix A{name, k * k * k, {0}, {}, {}};
  auto index = [k](int32_t x, int32_t y, int32_t z) { return x + k * (y + k * z); };
  for (int32_t z = 0; z < k; ++z) {
    for (int32_t y = 0; y < k; ++y) {
      for (int32_t x = 0; x < k; ++x) {
        if (z > 0) A.add(index(x, y, z - 1), -1.0);
        if (y > 0) A.add(index(x, y - 1, z), -1.0);
        if (x > 0) A.add(index(x - 1, y, z), -1.0);
        A.add(index(x, y, z), 6.5);
        A.close_column();
      }
    }
  }
  return A;
}

// Dense and diagonally dominant: one front, blocked trailing updates.
TestMatrix dense(const char* name, int32_t n) {
  TestMatrix A{name, n, {0}, {}, {}};
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < j; ++i) A.add(i, 0.5 * std::sin(1.0 + 0.7 * i + 1.3 * j));
    A.add(j, static_cast<double>(n));
    A.close_column();
  }
  return A;
}

void check_refactor_and_solve_allocate_nothing(const TestMatrix& A) {
  fenwold_test::MemoryLedger ledger;
  const fenwold_test::LedgerScope scope(ledger);
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.matrix().structure,
                                                                 fenwold_test::ledger_options(SparseOrderDefault));
  CHECK(symbolic.status == SparseStatusOK);
  const MatrixRecord matrix = A.matrix();
  // Exactly the advertised size, so that a layout needing more shows.
  void* workspace = std::malloc(symbolic.workspaceSizeDouble);
  const NumericOptionsRecord defaults = SparseDefaultNumericOptions();
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, &defaults, nullptr, workspace);
  CHECK(factor.status == SparseStatusOK);
  std::vector<double> x(static_cast<std::size_t>(A.n), 1.0);
  std::vector<unsigned char> solve_workspace(factor.solveWorkspaceStatic + factor.solveWorkspacePerRHS);
  const DenseMatrixRecord column{A.n, 1, A.n, 0, x.data()};

  // Blocks one call takes through the kept functions and through operator new.
  struct Allocations {
    long kept;
    long heap;
  };
  auto allocations_of = [&](auto&& call) {
    const long kept_before = ledger.calls;
    heap_counts = HeapCounts{true, 0};
    call();
    const Allocations made{ledger.calls - kept_before, heap_counts.calls};
    heap_counts = HeapCounts{};
    return made;
  };
  const Allocations refactor =
      allocations_of([&] { _SparseRefactorSymmetric_Double(&matrix, &factor, &defaults, workspace); });
  const Allocations solve =
      allocations_of([&] { _SparseSolveOpaque_Double(&factor, nullptr, &column, solve_workspace.data()); });

  CHECK(factor.status == SparseStatusOK);
  CHECK_MSG(refactor.kept == 0 && refactor.heap == 0, "%s (n = %d): refactor allocated %ld kept, %ld heap blocks",
            A.name, A.n, refactor.kept, refactor.heap);
  CHECK_MSG(solve.kept == 0 && solve.heap == 0, "%s (n = %d): solve allocated %ld kept, %ld heap blocks", A.name, A.n,
            solve.kept, solve.heap);

  _SparseDestroyOpaqueNumeric_Double(&factor);
  _SparseDestroyOpaqueSymbolic(&symbolic);
  std::free(workspace);
}

}  // namespace

int main() {
  const TestMatrix cases[] = {laplacian_3d("3-D Laplacian", 7), laplacian_3d("3-D Laplacian", 6),
                              dense("dense", 101), dense("dense", 100)};
  for (const TestMatrix& A : cases) check_refactor_and_solve_allocate_nothing(A);
  return fenwold_test::finish("test_refactor_allocations");
}
