// The root assembly that hands its children's contribution blocks back page
// by page must build the same front as the whole-front assembly, bit for bit,
// with and without delayed pivots reaching the root, in a first
// factorization and in a refactor whose stack writes the released pages
// again. The switch is the symbolic factor's; the plan turns it on only for
// large roots, so the test turns it on by hand (the roots here are large
// enough to be factored in place).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "engine/numeric/numeric_factor.h"
#include "engine/symbolic/symbolic_factor.h"
#include "platform/sparse_platform.h"
#include "tests/cpp/check.h"
#include "tests/cpp/structure_record.h"

namespace {

// Upper triangle by columns, built from (row, column) -> value with row <= column.
struct UpperMatrix {
  const char* name = "";
  int32_t n = 0;
  std::vector<int64_t> starts{0};
  std::vector<int32_t> rows;
  std::vector<double> values;

  UpperMatrix(const char* label, int32_t order, const std::map<std::pair<int32_t, int32_t>, double>& entries)
      : name(label), n(order) {
    // The map is ordered by row first; regroup by column.
    std::vector<std::vector<std::pair<int32_t, double>>> columns(static_cast<std::size_t>(n));
    for (const auto& [at, value] : entries) columns[static_cast<std::size_t>(at.second)].push_back({at.first, value});
    for (const auto& column : columns) {
      for (const auto& [row, value] : column) {
        rows.push_back(row);
        values.push_back(value);
      }
      starts.push_back(static_cast<int64_t>(rows.size()));
    }
  }
  MatrixStructureRecord structure() const { return fenwold_test::symmetric_structure(n, starts, rows, false); }
  MatrixRecord matrix() const { return MatrixRecord{structure(), values.data()}; }

  // b - A x, A from its upper triangle.
  double residual_norm(const std::vector<double>& x, const std::vector<double>& b) const {
    std::vector<double> r(b);
    for (int32_t j = 0; j < n; ++j) {
      for (int64_t p = starts[j]; p < starts[j + 1]; ++p) {
        const int32_t i = rows[p];
        r[i] -= values[p] * x[j];
        if (i != j) r[j] -= values[p] * x[i];
      }
    }
    double largest = 0.0;
    for (const double v : r) largest = std::max(largest, std::abs(v));
    return largest;
  }
};

using Entries = std::map<std::pair<int32_t, int32_t>, double>;

void add(Entries& entries, int32_t i, int32_t j, double value) {
  entries[{std::min(i, j), std::max(i, j)}] += value;
}

// 7-point Laplacian on a k^3 grid: the root is a separator plane fed by
// large blocks, nothing is delayed.
UpperMatrix laplacian_3d(int32_t k) {
  Entries entries;
  const auto index = [k](int32_t x, int32_t y, int32_t z) { return x + k * (y + k * z); };
  for (int32_t z = 0; z < k; ++z) {
    for (int32_t y = 0; y < k; ++y) {
      for (int32_t x = 0; x < k; ++x) {
        const int32_t v = index(x, y, z);
        add(entries, v, v, 6.0);
        if (x + 1 < k) add(entries, v, index(x + 1, y, z), -1.0);
        if (y + 1 < k) add(entries, v, index(x, y + 1, z), -1.0);
        if (z + 1 < k) add(entries, v, index(x, y, z + 1), -1.0);
      }
    }
  }
  return UpperMatrix("laplacian_3d", k * k * k, entries);
}

// Saddle point [H B^T; B 0], H the 5-point Laplacian of a k^2 grid, B one row
// per constraint coupling three grid points: the zero diagonal delays
// pivots, up to the root.
UpperMatrix saddle_point(int32_t k, int32_t constraints) {
  Entries entries;
  const int32_t grid = k * k;
  for (int32_t y = 0; y < k; ++y) {
    for (int32_t x = 0; x < k; ++x) {
      const int32_t v = x + k * y;
      add(entries, v, v, 4.0);
      if (x + 1 < k) add(entries, v, v + 1, -1.0);
      if (y + 1 < k) add(entries, v, v + k, -1.0);
    }
  }
  uint32_t state = 12345;
  const auto next = [&state](int32_t bound) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(bound));
  };
  for (int32_t c = 0; c < constraints; ++c) {
    const int32_t row = grid + c;
    add(entries, row, row, 0.0);
    for (int32_t t = 0; t < 3; ++t) add(entries, row, next(grid), t == 0 ? 1.0 : -0.5);
  }
  return UpperMatrix("saddle_point", grid + constraints, entries);
}

struct Solution {
  std::vector<double> x;
  int64_t released = 0;
  int64_t delayed = 0;
  int32_t root_delays = 0;  // rows the roots gained by delayed pivots
};

// Factors (and, when `refactor` is set, refactors with a workspace) and solves
// A x = b for b = A * ones-like values, with the release set as asked.
Solution factor_and_solve(const UpperMatrix& A, SymbolicFactorRecord& symbolic, bool release, bool refactor) {
  static_cast<fenwold::engine::SymbolicFactor*>(symbolic.opaqueHandle)->release_root_blocks = release;
  const MatrixRecord matrix = A.matrix();
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, nullptr, nullptr, nullptr);
  CHECK(factor.status == SparseStatusOK);
  std::vector<unsigned char> workspace(symbolic.workspaceSizeDouble);
  if (refactor) {
    _SparseRefactorSymmetric_Double(&matrix, &factor, nullptr, workspace.data());
    CHECK(factor.status == SparseStatusOK);
  }
  Solution out;
  out.x.resize(static_cast<std::size_t>(A.n));
  for (int32_t i = 0; i < A.n; ++i) out.x[i] = 1.0 + 0.001 * (i % 17);
  DenseMatrixRecord xb{A.n, 1, A.n, 0, out.x.data()};
  std::vector<unsigned char> solve_workspace(factor.solveWorkspaceStatic + factor.solveWorkspacePerRHS);
  _SparseSolveOpaque_Double(&factor, nullptr, &xb, solve_workspace.data());
  const auto* numeric = static_cast<const fenwold::engine::NumericFactor*>(factor.opaqueHandle);
  out.released = numeric->released_block_bytes;
  out.delayed = numeric->delayed_pivots;
  const auto* plan = static_cast<const fenwold::engine::SymbolicFactor*>(symbolic.opaqueHandle);
  for (int32_t s = 0; s < plan->nfronts; ++s) {
    if (plan->front_parent[s] < 0) out.root_delays += numeric->fronts[s].rows - plan->front_rows(s);
  }
  _SparseDestroyOpaqueNumeric_Double(&factor);
  return out;
}

void check_same_factor_with_and_without_release(const UpperMatrix& A, bool expect_root_delays) {
  SymbolicFactorRecord symbolic =
      _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.structure(), SymbolicOptionsRecord{});
  CHECK(symbolic.status == SparseStatusOK);
  std::vector<double> b(static_cast<std::size_t>(A.n));
  for (int32_t i = 0; i < A.n; ++i) b[i] = 1.0 + 0.001 * (i % 17);

  for (const bool refactor : {false, true}) {
    const Solution whole = factor_and_solve(A, symbolic, false, refactor);
    const Solution released = factor_and_solve(A, symbolic, true, refactor);
    CHECK_MSG(whole.released == 0, "%s: %lld bytes released with the release off", A.name,
              static_cast<long long>(whole.released));
    // A refactor writes in place over values the first factorization left
    // resident, where releasing would not lower the peak: it releases
    // nothing, and its stack reuses the pages the first one released.
    CHECK_MSG((released.released > 0) != refactor, "%s (refactor %d): %lld bytes released", A.name, refactor,
              static_cast<long long>(released.released));
    CHECK_MSG(std::memcmp(whole.x.data(), released.x.data(), sizeof(double) * whole.x.size()) == 0,
              "%s (refactor %d): the solutions differ", A.name, refactor);
    CHECK(released.delayed == whole.delayed);
    // The root grew by delayed pivots exactly where the case is meant to reach that path.
    CHECK_MSG((released.root_delays > 0) == expect_root_delays, "%s: the roots gained %d rows", A.name,
              released.root_delays);
    double x_norm = 0.0;
    for (const double v : released.x) x_norm = std::max(x_norm, std::abs(v));
    CHECK_MSG(A.residual_norm(released.x, b) <= 1e-10 * (1.0 + x_norm), "%s: residual %g", A.name,
              A.residual_norm(released.x, b));
  }
  _SparseDestroyOpaqueSymbolic(&symbolic);
}

}  // namespace

int main() {
  check_same_factor_with_and_without_release(laplacian_3d(18), false);
  check_same_factor_with_and_without_release(saddle_point(40, 400), true);
  return fenwold_test::finish("test_root_assembly");
}
