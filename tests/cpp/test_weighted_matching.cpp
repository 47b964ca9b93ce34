// The maximum-product matching against exhaustive search over permutations
// (n <= 8), its dual certificate on larger matrices, the symmetric scaling it
// gives, and structurally singular matrices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "engine/numeric/weighted_matching.h"
#include "tests/cpp/check.h"

using fenwold::engine::MagnitudeColumns;
using fenwold::engine::MemoryFunctions;
using fenwold::engine::WeightedMatching;

namespace {

const MemoryFunctions kHeap{std::malloc, std::free};

// A dense n x n array of values (column-major), stored sparse by its
// nonzero pattern plus some explicit zeros, which are not edges.
struct Matrix {
  int32_t n = 0;
  std::vector<double> dense;
  std::vector<int64_t> start;
  std::vector<int32_t> row;
  std::vector<double> magnitude;

  double at(int32_t i, int32_t j) const { return dense[static_cast<std::size_t>(j) * n + i]; }
  MagnitudeColumns view() const { return {n, start.data(), row.data(), magnitude.data()}; }
};

Matrix store(int32_t n, std::vector<double> dense, std::mt19937& rng) {
  Matrix m;
  m.n = n;
  m.dense = std::move(dense);
  m.start.push_back(0);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) {
      if (m.at(i, j) != 0.0 || rng() % 7 == 0) {
        m.row.push_back(i);
        m.magnitude.push_back(std::fabs(m.at(i, j)));
      }
    }
    m.start.push_back(static_cast<int64_t>(m.row.size()));
  }
  return m;
}

// Values spread over many orders of magnitude, so that the largest product
// is far from the product of column maxima.
double random_value(std::mt19937& rng) {
  std::uniform_real_distribution<double> exponent(-6.0, 6.0);
  return (rng() % 2 == 0 ? -1.0 : 1.0) * std::pow(10.0, exponent(rng));
}

Matrix random_matrix(int32_t n, double density, bool symmetric, std::mt19937& rng) {
  std::vector<double> dense(static_cast<std::size_t>(n) * n, 0.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = symmetric ? j : 0; i < n; ++i) {
      if (unit(rng) >= density) continue;
      const double v = random_value(rng);
      dense[static_cast<std::size_t>(j) * n + i] = v;
      if (symmetric) dense[static_cast<std::size_t>(i) * n + j] = v;
    }
  }
  return store(n, std::move(dense), rng);
}

// Exhaustive search: the most columns any permutation puts on nonzeros, and
// the largest sum of log magnitudes among permutations reaching that many.
struct BestAssignment {
  int32_t matched = 0;
  double log_product = -INFINITY;
};

BestAssignment brute_force(const Matrix& m) {
  std::vector<int32_t> perm(static_cast<std::size_t>(m.n));
  std::iota(perm.begin(), perm.end(), 0);
  BestAssignment best;
  do {
    int32_t matched = 0;
    double log_product = 0.0;
    for (int32_t j = 0; j < m.n; ++j) {
      const double v = std::fabs(m.at(perm[j], j));
      if (v > 0.0) {
        ++matched;
        log_product += std::log(v);
      }
    }
    if (matched > best.matched || (matched == best.matched && log_product > best.log_product)) {
      best.matched = matched;
      best.log_product = log_product;
    }
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

double matched_log_product(const Matrix& m, const WeightedMatching& w) {
  double sum = 0.0;
  for (int32_t j = 0; j < m.n; ++j) {
    if (w.row_of_column[j] >= 0) sum += std::log(std::fabs(m.at(w.row_of_column[j], j)));
  }
  return sum;
}

// A valid matching, with duals that certify its optimality: every stored
// nonzero scaled by Dr, Dc is at most 1 and the matched ones are 1.
void check_matching_and_certificate(const Matrix& m, const WeightedMatching& w) {
  std::vector<int32_t> column_of_row(static_cast<std::size_t>(m.n), -1);
  int32_t matched = 0;
  for (int32_t j = 0; j < m.n; ++j) {
    const int32_t i = w.row_of_column[j];
    if (i < 0) continue;
    ++matched;
    CHECK(i < m.n && column_of_row[i] < 0);
    column_of_row[i] = j;
    CHECK(m.at(i, j) != 0.0);
  }
  CHECK(matched == w.matched);
  if (w.matched < m.n) return;  // the certificate is for perfect matchings
  for (int32_t j = 0; j < m.n; ++j) {
    const double dc = std::exp(w.column_dual[j] - w.log_column_max[j]);
    for (int64_t p = m.start[j]; p < m.start[j + 1]; ++p) {
      const int32_t i = m.row[p];
      const double scaled = m.magnitude[p] * std::exp(w.row_dual[i]) * dc;
      CHECK_MSG(scaled <= 1.0 + 1e-12, "scaled |a(%d,%d)| = %.17g", i, j, scaled);
      if (w.row_of_column[j] == i) CHECK_MSG(std::fabs(scaled - 1.0) <= 1e-12, "matched (%d,%d) scaled to %.17g", i, j, scaled);
    }
  }
}

void check_symmetric_scaling(const Matrix& m, const WeightedMatching& w) {
  std::vector<double> d(static_cast<std::size_t>(m.n));
  fenwold::engine::symmetric_matching_scaling(w, d.data());
  for (int32_t j = 0; j < m.n; ++j) {
    for (int32_t i = 0; i < m.n; ++i) {
      const double scaled = std::fabs(m.at(i, j)) * d[i] * d[j];
      CHECK_MSG(scaled <= 1.0 + 1e-12, "symmetric scaled |a(%d,%d)| = %.17g", i, j, scaled);
    }
    const int32_t i = w.row_of_column[j];
    const double matched = std::fabs(m.at(i, j)) * d[i] * d[j];
    CHECK_MSG(std::fabs(matched - 1.0) <= 1e-12, "symmetric scaled matched (%d,%d) = %.17g", i, j, matched);
  }
}

void test_against_exhaustive_search() {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    const auto n = static_cast<int32_t>(1 + trial % 8);
    const bool symmetric = trial % 2 == 0;
    const double density = trial % 3 == 0 ? 0.25 : 0.6;
    const Matrix m = random_matrix(n, density, symmetric, rng);
    const BestAssignment best = brute_force(m);
    const WeightedMatching w = fenwold::engine::maximum_product_matching(m.view(), kHeap);
    CHECK_MSG(w.matched == best.matched, "trial %d: matched %d, most possible %d", trial, w.matched, best.matched);
    check_matching_and_certificate(m, w);
    if (w.matched == n) {
      const double got = matched_log_product(m, w);
      CHECK_MSG(std::fabs(got - best.log_product) <= 1e-10 * (1.0 + std::fabs(best.log_product)),
                "trial %d: log product %.17g, best %.17g", trial, got, best.log_product);
      if (symmetric) check_symmetric_scaling(m, w);
    }
  }
}

// A saddle point matrix [[H, B^T], [B, 0]] with a weak diagonal in H: every
// perfect matching must use the off-diagonal blocks, and the best one is
// found only by long augmenting paths. Certified by the duals.
void test_saddle_point_certificate() {
  std::mt19937 rng(5);
  const int32_t n1 = 120, m1 = 60, n = n1 + m1;
  std::vector<double> dense(static_cast<std::size_t>(n) * n, 0.0);
  auto set = [&](int32_t i, int32_t j, double v) {
    dense[static_cast<std::size_t>(j) * n + i] = v;
    dense[static_cast<std::size_t>(i) * n + j] = v;
  };
  for (int32_t i = 0; i < n1; ++i) {
    set(i, i, 1e-3 * (1.0 + i % 5));
    if (i + 1 < n1) set(i, i + 1, random_value(rng));
  }
  for (int32_t r = 0; r < m1; ++r) {
    set(n1 + r, r, 1.0);  // keeps B of full row rank
    for (int k = 0; k < 3; ++k) set(n1 + r, static_cast<int32_t>(rng() % n1), random_value(rng));
  }
  const Matrix m = store(n, std::move(dense), rng);
  const WeightedMatching w = fenwold::engine::maximum_product_matching(m.view(), kHeap);
  CHECK(w.matched == n);
  check_matching_and_certificate(m, w);
  check_symmetric_scaling(m, w);
}

// No perfect matching: an empty column, two columns sharing a single row,
// and the zero matrix; the matching is as large as the pattern allows.
void test_structurally_singular() {
  std::mt19937 rng(3);
  const std::vector<std::vector<double>> cases = {
      {1, 2, 0, /**/ 2, 3, 0, /**/ 0, 0, 0},                  // empty last column and row
      {1, 0, 0, /**/ 1, 0, 0, /**/ 0, 0, 4},                  // columns 0 and 1 only meet row 0
      {0, 0, /**/ 0, 0},                                      // zero matrix
      {0, 5, 0, 0, /**/ 5, 0, 0, 0, /**/ 0, 0, 0, 2, /**/ 0, 0, 2, 0},  // perfect, zero diagonal
  };
  const int32_t expected[] = {2, 2, 0, 4};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto n = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(cases[c].size()))));
    const Matrix m = store(n, cases[c], rng);
    const WeightedMatching w = fenwold::engine::maximum_product_matching(m.view(), kHeap);
    CHECK_MSG(w.matched == expected[c], "case %zu: matched %d", c, w.matched);
    check_matching_and_certificate(m, w);
  }
}

}  // namespace

int main() {
  test_against_exhaustive_search();
  test_saddle_point_certificate();
  test_structurally_singular();
  return fenwold_test::finish("test_weighted_matching");
}
