// Runs the engine on a Matrix Market file (symmetric, one triangle stored) and
// prints what the analysis predicted and what the factorization did:
//   engine_stats FILE [ordering: default|amd|metis|colamd] [type: 1..4] [pivot threshold]
//                [scaling method: 0 default, 2 none, 3 matching] [--summary]
// With --summary (last), one line of JSON gives the best times of analysis and
// factorization (as in "best construction" below) and the counts, and nothing
// else runs (the benchmark reads it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/numeric/numeric_factor.h"
#include "platform/sparse_platform.h"

namespace {

// Compressed-column storage: the entries of column j sit at positions starts[j] up to, but not
// including, starts[j + 1] of rows and values, with zero-based row indices. The 2 x 2 matrix with
// 4 and 3 on the diagonal and 1 below it gives starts {0, 2, 3}, rows {0, 1, 1} and values {4, 1,
// 3}. The records main hands to the engine point into these vectors, so they must neither move nor
// grow while those records are in use.
struct Triangle {
  int32_t n = 0;
  std::vector<int64_t> starts;
  std::vector<int32_t> rows;
  std::vector<double> values;
};

// Reads a coordinate Matrix Market file and keeps the lower triangle in CSC.
bool read_lower(const char* path, Triangle& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  // The loop stops at the first line that is not a comment, and that line stays in `line` to be
  // parsed as the size line.
  while (std::getline(in, line) && !line.empty() && line[0] == '%') {
  }
  std::istringstream header(line);
  int64_t rows = 0, cols = 0, entries = 0;
  header >> rows >> cols >> entries;
  out.n = static_cast<int32_t>(rows);
  // Entries are collected per column first because the file may list them in any order; joining
  // the columns afterwards needs no sort. Within a column the rows keep the file's order, and a
  // repeated position stays as separate entries.
  std::vector<std::vector<std::pair<int32_t, double>>> columns(static_cast<std::size_t>(cols));
  for (int64_t k = 0; k < entries; ++k) {
    int64_t i = 0, j = 0;
    double v = 0.0;
    in >> i >> j >> v;
    // An entry above the diagonal is mirrored below it, which symmetry allows: (2, 5) becomes (5,
    // 2) and is stored in column 1 with row 4 once both indices are zero-based.
    if (i < j) std::swap(i, j);
    columns[static_cast<std::size_t>(j - 1)].push_back({static_cast<int32_t>(i - 1), v});
  }
  out.starts.assign(1, 0);
  for (auto& column : columns) {
    for (auto& [row, value] : column) {
      out.rows.push_back(row);
      out.values.push_back(value);
    }
    // The running total closes the column, so an empty column repeats the previous start.
    out.starts.push_back(static_cast<int64_t>(out.rows.size()));
  }
  return true;
}

// The steady clock never runs backwards, so an adjustment of the system time cannot distort an
// interval.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Repetitions of the steps timed by their best: a single one of a small
// matrix is noise.
constexpr int kTimedRepeats = 30;

// Best wall time of repeated solves with `columns` right-hand sides of ones:
// the solve alone, which the single timed solve below leaves to noise.

double best_solve_time(SparseOpaqueFactorization_Double& factor, int32_t n, int32_t columns) {
  std::vector<double> b(static_cast<std::size_t>(n) * static_cast<std::size_t>(columns));
  // The workspace has a fixed part and a part per right-hand side. It is allocated once, before
  // the loop, so that the timings contain no allocation made here.
  std::vector<unsigned char> workspace(factor.solveWorkspaceStatic +
                                       factor.solveWorkspacePerRHS * static_cast<std::size_t>(columns) + 16);
  DenseMatrixRecord rhs{n, columns, n, 0, b.data()};
  double best = 1e300;
  for (int repeat = 0; repeat < kTimedRepeats; ++repeat) {
    // The solve replaces the right-hand sides with the solution, so the ones are restored before
    // each repeat, outside the timed span.
    std::fill(b.begin(), b.end(), 1.0);
    const auto start = std::chrono::steady_clock::now();
    _SparseSolveOpaque_Double(&factor, nullptr, &rhs, workspace.data());
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Best wall times of repeated constructions (analysis, numeric factorization
// and release of both), within a few seconds: a single one of a small matrix
// is noise, and a loop of constructions is what a user of many small systems
// runs.
struct ConstructionTimes {
  double analysis = 1e300;
  double factor = 1e300;
};

ConstructionTimes best_construction_times(uint8_t type, const MatrixStructureRecord& structure,
                                          const SymbolicOptionsRecord& options, const MatrixRecord& matrix,
                                          const NumericOptionsRecord& numeric_options) {
  ConstructionTimes best;
  const auto begin = std::chrono::steady_clock::now();
  for (int repeat = 0; repeat < kTimedRepeats && seconds_since(begin) < 3.0; ++repeat) {
    auto start = std::chrono::steady_clock::now();
    SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(type, structure, options);
    best.analysis = std::min(best.analysis, seconds_since(start));
    start = std::chrono::steady_clock::now();
    SparseOpaqueFactorization_Double factor =
        _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, &numeric_options, nullptr, nullptr);
    best.factor = std::min(best.factor, seconds_since(start));
    // The releases come after both measurements, so they use up the budget but are not part of
    // either reported time. The numeric factor goes first because it refers to the symbolic one.
    _SparseDestroyOpaqueNumeric_Double(&factor);
    _SparseDestroyOpaqueSymbolic(&symbolic);
  }
  return best;
}

// A name that is not recognised selects the default ordering without an error; the full report
// prints the requested name beside the ordering actually used.
int32_t ordering_code(const char* name) {
  if (std::strcmp(name, "amd") == 0) return SparseOrderAMD;
  if (std::strcmp(name, "metis") == 0) return SparseOrderMetis;
  if (std::strcmp(name, "colamd") == 0) return SparseOrderCOLAMD;
  return SparseOrderDefault;
}

}  // namespace

int main(int argc, char** argv) {
  // The flag counts only as the last argument and after a file name. Dropping it from argc keeps
  // it out of the positional arguments: with "m.mtx amd --summary", argc goes from 4 to 3, so the
  // type falls back to its default.
  const bool summary = argc > 2 && std::strcmp(argv[argc - 1], "--summary") == 0;
  if (summary) --argc;
  // Exit status 2 means bad usage or an unreadable file; status 1 means that the engine reported a
  // failure.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ordering] [type] [u] [scaling] [--summary]\n", argv[0]);
    return 2;
  }
  Triangle A;
  if (!read_lower(argv[1], A)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const char* ordering = argc > 2 ? argv[2] : "default";
  const auto type = static_cast<uint8_t>(argc > 3 ? std::atoi(argv[3]) : SparseFactorizationLDLT);

  // The structure borrows the arrays of A, and the same record serves the first analysis and the
  // repeated constructions.
  MatrixStructureRecord structure{A.n, A.n, A.starts.data(), A.rows.data(),
                                  static_cast<uint16_t>(SparseAttributeKindSymmetric | SparseAttributeLowerTriangle), 1};
  SymbolicOptionsRecord options{};
  options.orderMethod = ordering_code(ordering);
  auto start = std::chrono::steady_clock::now();
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(type, structure, options);
  const double analysis_time = seconds_since(start);
  if (symbolic.status != SparseStatusOK) {
    std::printf("analysis failed: %d\n", symbolic.status);
    return 1;
  }
  const MatrixRecord matrix{structure, A.values.data()};
  start = std::chrono::steady_clock::now();
  NumericOptionsRecord numeric_options = SparseDefaultNumericOptions();
  // The options are positional, so choosing a scaling method requires giving the ordering, type
  // and threshold before it. Values not given keep the engine's defaults.
  if (argc > 4) numeric_options.pivotTolerance = std::atof(argv[4]);
  if (argc > 5) numeric_options.scalingMethod = std::atoi(argv[5]);
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, &numeric_options, nullptr, nullptr);
  const double factor_time = seconds_since(start);
  if (factor.status != SparseStatusOK) {
    std::printf("factorization failed: %d\n", factor.status);
    return 1;
  }
  if (summary) {
    // The opaque handle is the engine's own factor object, which holds the counts printed below.
    // The pointer is borrowed and ends with the release of `factor`.
    const auto* numeric = static_cast<const fenwold::engine::NumericFactor*>(factor.opaqueHandle);
    const ConstructionTimes best = best_construction_times(type, structure, options, matrix, numeric_options);
    std::printf("{\"analyse_s\": %.6g, \"factor_s\": %.6g, \"nnz_l\": %lld, \"flops\": %.6g, "
                "\"delayed_pivots\": %lld, \"stored_l\": %lld, \"ordering_used\": %d}\n",
                std::min(analysis_time, best.analysis), std::min(factor_time, best.factor),
                static_cast<long long>(numeric->symbolic->nnz_l), numeric->symbolic->flops,
                static_cast<long long>(numeric->delayed_pivots), static_cast<long long>(numeric->value_entries),
                numeric->symbolic->ordering_used);
    _SparseDestroyOpaqueNumeric_Double(&factor);
    _SparseDestroyOpaqueSymbolic(&symbolic);
    return 0;
  }
  std::vector<unsigned char> workspace(symbolic.workspaceSizeDouble + 16);
  // The options are read back from the factor, so the refactorizations run with what it stored.
  const NumericOptionsRecord stored = _SparseGetOptionsFromNumericFactor_Double(&factor);
  start = std::chrono::steady_clock::now();
  // This writes into the existing factor, so the solves below use the refactored values.
  _SparseRefactorSymmetric_Double(&matrix, &factor, &stored, workspace.data());
  const double refactor_time = seconds_since(start);
  // A single refactor of a small matrix is noise; the best of several, within
  // a few seconds, is what a loop of refactors sees.
  double best_refactor = refactor_time;
  // The first refactor is already counted, hence the start at 1. The product estimates the time
  // spent so far: at a steady 0.5 seconds, repeats 1 to 5 run and 6 * 0.5 = 3.0 ends the loop, six
  // refactors in all.
  for (int repeat = 1; repeat < kTimedRepeats && repeat * best_refactor < 3.0; ++repeat) {
    start = std::chrono::steady_clock::now();
    _SparseRefactorSymmetric_Double(&matrix, &factor, &stored, workspace.data());
    best_refactor = std::min(best_refactor, seconds_since(start));
  }

  // x enters the solve as the right-hand side of ones and leaves it as the solution.
  std::vector<double> x(static_cast<std::size_t>(A.n), 1.0);
  std::vector<unsigned char> solve_workspace(factor.solveWorkspaceStatic + factor.solveWorkspacePerRHS + 16);
  DenseMatrixRecord rhs{A.n, 1, A.n, 0, x.data()};
  start = std::chrono::steady_clock::now();
  _SparseSolveOpaque_Double(&factor, nullptr, &rhs, solve_workspace.data());
  const double solve_time = seconds_since(start);

  // Backward error of the solve, normwise in the infinity norm.
  std::vector<double> r(static_cast<std::size_t>(A.n), -1.0), row_sums(static_cast<std::size_t>(A.n), 0.0);
  // r starts at -1, minus the right-hand side, so adding A * x leaves the residual. Only one
  // triangle is stored, so an off-diagonal entry acts twice, once for its own row and once for its
  // mirror image, while a diagonal entry must count once. For the matrix with 4 and 3 on the
  // diagonal and 1 beside them, the row sums are 5 and 4, and the norm of A is 5.
  for (int32_t j = 0; j < A.n; ++j) {
    for (int64_t p = A.starts[j]; p < A.starts[j + 1]; ++p) {
      const int32_t i = A.rows[p];
      r[i] += A.values[p] * x[j];
      row_sums[i] += std::fabs(A.values[p]);
      if (i != j) {
        r[j] += A.values[p] * x[i];
        row_sums[j] += std::fabs(A.values[p]);
      }
    }
  }
  double r_norm = 0.0, a_norm = 0.0, x_norm = 0.0;
  for (int32_t i = 0; i < A.n; ++i) {
    r_norm = std::max(r_norm, std::fabs(r[i]));
    a_norm = std::max(a_norm, row_sums[i]);
    x_norm = std::max(x_norm, std::fabs(x[i]));
  }

  const auto* numeric = static_cast<const fenwold::engine::NumericFactor*>(factor.opaqueHandle);
  int positive = 0, zero = 0, negative = 0;
  SparseGetInertia(factor, &positive, &zero, &negative);
  std::printf("n %d  stored %zu  ordering %s (used %d)  type %d\n", A.n, A.values.size(), ordering,
              numeric->symbolic->ordering_used, type);
  std::printf("predicted: nnz(L) %lld  flops %.3g  fronts %d  max front %lld  factor %.1f MB  workspace %.1f MB\n",
              static_cast<long long>(numeric->symbolic->nnz_l), numeric->symbolic->flops, numeric->symbolic->nfronts,
              static_cast<long long>(numeric->symbolic->max_front_rows), static_cast<double>(symbolic.factorSizeDouble) / 1e6,
              static_cast<double>(symbolic.workspaceSizeDouble) / 1e6);
  // The layout holds offsets, so the size of each part is the distance from its start to the start
  // of the next one.
  const fenwold::engine::WorkspaceLayout& layout = numeric->symbolic->workspace;
  std::printf("workspace parts: front %.1f MB  scratch %.1f MB  stack %.1f MB\n",
              static_cast<double>(layout.scratch - layout.front) / 1e6,
              static_cast<double>(layout.stack_values - layout.scratch) / 1e6,
              static_cast<double>(layout.stack_blocks - layout.stack_values) / 1e6);
  std::printf("actual: L values %.1f MB  delayed pivots %lld  max front %d  scaling %s  blocks released %.1f MB\n",
              static_cast<double>(numeric->value_entries) * sizeof(double) / 1e6,
              static_cast<long long>(numeric->delayed_pivots), numeric->max_rows,
              numeric->scaled_by_matching ? "matching" : "as asked",
              static_cast<double>(numeric->released_block_bytes) / 1e6);
  // The 1.0 in the denominator is the infinity norm of the right-hand side of ones. The counts are
  // printed in the reverse of the order in which the inertia call fills them.
  std::printf("inertia (neg, zero, pos) = (%d, %d, %d)  backward error %.2e\n", negative, zero, positive,
              r_norm / (a_norm * x_norm + 1.0));
  // These are the first, single timings; the lines after them report the best of repeated runs.
  std::printf("times: analysis %.4f s  factor %.4f s  refactor %.4f s  solve %.5f s\n", analysis_time, factor_time,
              refactor_time, solve_time);
  std::printf("best refactor: %.1f us\n", best_refactor * 1e6);
  const ConstructionTimes construction = best_construction_times(type, structure, options, matrix, numeric_options);
  std::printf("best construction: analysis %.1f us  factor %.1f us\n", construction.analysis * 1e6,
              construction.factor * 1e6);
  const double one = best_solve_time(factor, A.n, 1);
  const double ten = best_solve_time(factor, A.n, 10);
  // The ratio compares ten single solves with one solve of ten columns: 50 us and 200 us give 10 *
  // 50 / 200 = 2.5.
  std::printf("best solve: 1 column %.1f us  10 columns %.1f us  (%.2f x faster than 10 single)\n", one * 1e6,
              ten * 1e6, 10.0 * one / ten);
  // The factors are released last, because the report reads through `numeric` and the solve
  // timings use `factor`.
  _SparseDestroyOpaqueNumeric_Double(&factor);
  _SparseDestroyOpaqueSymbolic(&symbolic);
  return 0;
}
