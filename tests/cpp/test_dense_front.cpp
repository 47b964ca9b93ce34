// Partial LDL^T of one frontal matrix, checked against references computed
// here: the permuted input rebuilt from L, D and the returned Schur complement
// in long double, eigenvalue signs from LAPACK, and hand-worked small cases.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/dense/factor_front.h"
#include "engine/dense/front_layout.h"
#include "tests/cpp/check.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

using fenwold::engine::dense::blocked_column_offset;
using fenwold::engine::dense::blocked_triangle_size;
using fenwold::engine::dense::factor_front;
using fenwold::engine::dense::front_scratch_size;
using fenwold::engine::dense::FrontResult;
using fenwold::engine::dense::kPivot1x1;
using fenwold::engine::dense::kPivot2x2First;
using fenwold::engine::dense::kPivot2x2Second;
using fenwold::engine::dense::kPivotZero;
using fenwold::engine::dense::PivotControl;
using fenwold::engine::dense::PivotMode;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Test matrices: full symmetric, column-major, m x m.

enum class Family {
  Spd,              // B B^T / m + I/2
  Indefinite,       // uniform [-1, 1]
  Saddle,           // [0 B^T; B H], zero diagonal: the first pivot must be 2x2
  SpdThenSaddle,    // an Spd block for the first half of the fully summed columns, apart from a Saddle block
  Delaying,         // every third fully summed row/column scaled by 1e-4 inside the fully summed block only
  LeadingDelays,    // the leading 5/9 of the fully summed rows/columns scaled likewise: whole blocks fail
  ZeroRowColumn,    // indefinite with one row/column exactly zero: exactly singular
  RankDeficient,    // B S B^T with B m x (m - 3), S = diag(+-1): singular, indefinite
  TinyFullySummed,  // fully summed block diagonal, entries of either sign below 1e-14; contribution rows O(1)
};

const char* family_name(Family family) {
  switch (family) {
    case Family::Spd: return "spd";
    case Family::Indefinite: return "indefinite";
    case Family::Saddle: return "saddle";
    case Family::SpdThenSaddle: return "spd-then-saddle";
    case Family::Delaying: return "delaying";
    case Family::LeadingDelays: return "leading-delays";
    case Family::ZeroRowColumn: return "zero-row";
    case Family::RankDeficient: return "rank-deficient";
    case Family::TinyFullySummed: return "tiny-fully-summed";
  }
  return "?";
}

const char* mode_name(PivotMode mode) {
  switch (mode) {
    case PivotMode::Unpivoted: return "unpivoted";
    case PivotMode::StaticBunchKaufman: return "static-bk";
    case PivotMode::ThresholdPartial: return "tpp";
  }
  return "?";
}

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53 * 2.0 - 1.0; }  // [-1, 1)
  uint64_t below(uint64_t n) { return engine_() % n; }

 private:
  std::mt19937_64 engine_;
};

using Dense = std::vector<double>;  // m x m, column-major, full symmetric

Dense random_symmetric(int m, Random& random) {
  Dense a(static_cast<size_t>(m) * m);
  for (int j = 0; j < m; ++j) {
    for (int i = j; i < m; ++i) a[i + j * m] = a[j + i * m] = random.uniform();
  }
  return a;
}

// B * diag(signs) * B^T for B m x r.
Dense gram(int m, int r, Random& random, bool indefinite) {
  Dense b(static_cast<size_t>(m) * r);
  for (double& x : b) x = random.uniform();
  Dense a(static_cast<size_t>(m) * m, 0.0);
  for (int p = 0; p < r; ++p) {
    const double sign = (indefinite && p % 2 == 1) ? -1.0 : 1.0;
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < m; ++i) a[i + j * m] += sign * b[i + p * m] * b[j + p * m];
    }
  }
  return a;
}

Dense make_matrix(Family family, int m, int nfs, Random& random) {
  switch (family) {
    case Family::Spd: {
      Dense a = gram(m, m, random, false);
      for (double& x : a) x /= m;
      for (int i = 0; i < m; ++i) a[i + i * m] += 0.5;
      return a;
    }
    case Family::Indefinite:
      return random_symmetric(m, random);
    case Family::Saddle: {
      Dense a = random_symmetric(m, random);
      const int h = m / 2 + m % 2;  // the zero block is at least as large as the rest
      for (int j = 0; j < h; ++j) {
        for (int i = 0; i < h; ++i) a[i + j * m] = 0.0;
      }
      // A zero diagonal throughout leaves no 1x1 pivot for the first step.
      for (int i = h; i < m; ++i) a[i + i * m] = 0.0;
      return a;
    }
    case Family::SpdThenSaddle: {
      // The first pivots dominate their columns; the first column of the
      // saddle block has a zero diagonal whatever they do to it.
      Dense a = make_matrix(Family::Spd, m, nfs, random);
      const int h = nfs / 2;
      const Dense saddle = make_matrix(Family::Saddle, m - h, 0, random);
      for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) {
          if ((i < h) != (j < h)) a[i + j * m] = 0.0;
          if (i >= h && j >= h) a[i + j * m] = saddle[(i - h) + (j - h) * (m - h)];
        }
      }
      return a;
    }
    case Family::Delaying:
    case Family::LeadingDelays: {
      Dense a = random_symmetric(m, random);
      const bool leading = family == Family::LeadingDelays;
      auto scale = [&](int i) { return (i < nfs && (leading ? 9 * i < 5 * nfs : i % 3 == 0)) ? 1e-4 : 1.0; };
      for (int j = 0; j < nfs; ++j) {
        for (int i = 0; i < nfs; ++i) a[i + j * m] *= scale(i) * scale(j);
      }
      return a;
    }
    case Family::ZeroRowColumn: {
      Dense a = random_symmetric(m, random);
      const int z = nfs > 0 ? nfs / 2 : m / 2;
      for (int i = 0; i < m; ++i) a[i + z * m] = a[z + i * m] = 0.0;
      return a;
    }
    case Family::RankDeficient:
      return gram(m, std::max(0, m - 3), random, true);
    case Family::TinyFullySummed: {
      Dense a = random_symmetric(m, random);
      for (int j = 0; j < nfs; ++j) {
        for (int i = 0; i < nfs; ++i) a[i + j * m] = (i == j) ? 1e-14 * random.uniform() : 0.0;
      }
      return a;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Running the kernel on a padded copy whose unused parts are poisoned.

struct Factorization {
  int m = 0;
  int nfs = 0;
  int64_t ldf = 0;
  bool blocked = false;  // the contribution block is the blocked triangle C, not part of F
  std::vector<double> F;
  std::vector<double> C;
  std::vector<int32_t> order;
  std::vector<double> d, e;
  std::vector<int8_t> kind;
  FrontResult result;

  double& at(int i, int j) {
    if (blocked && j >= nfs) return C[static_cast<size_t>(blocked_column_offset(m - nfs, j - nfs) + (i - nfs))];
    return F[static_cast<size_t>(i + j * ldf)];
  }
  double f(int i, int j) const { return const_cast<Factorization*>(this)->at(i, j); }
};

// The strict upper triangle and the padding rows are filled with NaN: the
// kernel may use them as scratch but must never read them as matrix entries.
// With `blocked`, F holds only the fully summed columns and the contribution
// block is a separate blocked lower triangle, poisoned the same way.
Factorization run_factor(const Dense& a, int m, int nfs, int pad, const PivotControl& control, bool blocked = false) {
  Factorization out;
  out.m = m;
  out.nfs = nfs;
  out.ldf = m + pad;
  out.blocked = blocked;
  const int stored_columns = blocked ? nfs : m;
  out.F.assign(static_cast<size_t>(std::max<int64_t>(out.ldf * stored_columns, 1)), kNaN);
  if (blocked) out.C.assign(static_cast<size_t>(std::max<int64_t>(blocked_triangle_size(m - nfs), 1)), kNaN);
  for (int j = 0; j < m; ++j) {
    for (int i = j; i < m; ++i) out.at(i, j) = a[i + j * m];
  }
  out.order.assign(static_cast<size_t>(m), -1);
  out.d.assign(static_cast<size_t>(m), kNaN);
  out.e.assign(static_cast<size_t>(m), kNaN);
  out.kind.assign(static_cast<size_t>(m), int8_t{99});
  std::vector<double> scratch(front_scratch_size(m, nfs), kNaN);
  out.result = factor_front(m, nfs, out.F.data(), out.ldf, out.order.data(), out.d.data(), out.e.data(),
                            out.kind.data(), control, scratch.data(), blocked ? out.C.data() : nullptr);
  return out;
}

// ---------------------------------------------------------------------------
// Reference checks.

struct Case {
  const char* name;
  int m;
  int nfs;
  PivotMode mode;
  Family family;
  double threshold = 0.01;
  bool eliminate_all = false;
  double zero_tolerance = 0.0;
  double static_delta = 0.0;
  int pad = 0;
  bool blocked = false;         // the contribution block stored apart, as a blocked triangle
  double scale = 1.0;           // the matrix is multiplied by this
  int expect_zero_pivots = -1;  // -1: not fixed by the case
  bool expect_2x2 = false;
  bool expect_delay = false;
};

std::string describe(const Case& c, uint64_t seed) {
  char text[256];
  std::snprintf(text, sizeof text, "%s (m=%d nfs=%d %s %s u=%g all=%d scale=%g blocked=%d seed=%llu)", c.name, c.m,
                c.nfs, mode_name(c.mode), family_name(c.family), c.threshold, c.eliminate_all ? 1 : 0, c.scale,
                c.blocked ? 1 : 0, static_cast<unsigned long long>(seed));
  return text;
}

bool is_permutation_of_leading(const std::vector<int32_t>& order, int nfs) {
  std::vector<char> seen(order.size(), 0);
  for (size_t k = 0; k < order.size(); ++k) {
    const int32_t p = order[k];
    if (p < 0 || static_cast<size_t>(p) >= order.size() || seen[static_cast<size_t>(p)]) return false;
    seen[static_cast<size_t>(p)] = 1;
    if (static_cast<int>(k) >= nfs && p != static_cast<int32_t>(k)) return false;
  }
  return true;
}

// Checks D's description (kinds, d, e, the stored diagonal and zero columns);
// returns false after reporting when it is malformed.
bool check_pivot_records(const Factorization& f, const Case& c, const std::string& what) {
  const int eliminated = f.result.eliminated;
  int zero_count = 0;
  bool ok = true;
  for (int k = 0; k < eliminated; ++k) {
    const int8_t kind = f.kind[static_cast<size_t>(k)];
    const double dk = f.d[static_cast<size_t>(k)];
    ok &= (dk == f.f(k, k));
    if (kind == kPivot2x2First) {
      ok &= (k + 1 < eliminated && f.kind[static_cast<size_t>(k + 1)] == kPivot2x2Second);
      ok &= (k + 1 < f.m && f.f(k + 1, k) == 0.0);
    } else {
      ok &= (f.e[static_cast<size_t>(k)] == 0.0);
      if (kind == kPivot2x2Second) {
        ok &= (k > 0 && f.kind[static_cast<size_t>(k - 1)] == kPivot2x2First);
      } else if (kind == kPivotZero) {
        ++zero_count;
        if (c.mode == PivotMode::StaticBunchKaufman && c.static_delta > 0.0) {
          ok &= (std::abs(dk) == c.static_delta);
        } else {
          ok &= (dk == 0.0);
          for (int i = k + 1; i < f.m; ++i) ok &= (f.f(i, k) == 0.0);
        }
      } else {
        ok &= (kind == kPivot1x1);
      }
    }
  }
  CHECK_MSG(ok, "malformed pivot records: %s", what.c_str());
  CHECK_MSG(zero_count == f.result.zero_pivots, "zero_pivots %d but %d kPivotZero: %s", f.result.zero_pivots,
            zero_count, what.c_str());
  return ok;
}

struct Reconstruction {
  double residual = 0.0;      // max |A(order, order) - L B L^T| (perturbed diagonals excluded)
  double magnitude = 0.0;     // max | |L| |B| |L|^T |
  double perturbation = 0.0;  // largest diagonal difference at statically perturbed pivots, less the
                              // rounding allowed for that entry
};

// A(order, order) against L * B * L^T, B = diag(D, S) with S the returned
// Schur complement, accumulated in long double.
Reconstruction reconstruct(const Dense& a, const Factorization& f, bool static_perturbation, double rounding) {
  const int m = f.m;
  const int e = f.result.eliminated;
  const auto at = [m](int i, int j) { return static_cast<size_t>(i + j * m); };
  std::vector<long double> L(static_cast<size_t>(m) * m, 0.0L), B(static_cast<size_t>(m) * m, 0.0L);
  for (int k = 0; k < m; ++k) L[at(k, k)] = 1.0L;
  for (int k = 0; k < e; ++k) {
    for (int i = k + 1; i < m; ++i) L[at(i, k)] = f.f(i, k);
    B[at(k, k)] = f.d[static_cast<size_t>(k)];
    if (f.kind[static_cast<size_t>(k)] == kPivot2x2First) {
      B[at(k + 1, k)] = B[at(k, k + 1)] = f.e[static_cast<size_t>(k)];
    }
  }
  for (int j = e; j < m; ++j) {
    for (int i = j; i < m; ++i) B[at(i, j)] = B[at(j, i)] = f.f(i, j);
  }
  // T = B L^T and its absolute counterpart, then L T.
  std::vector<long double> T(static_cast<size_t>(m) * m, 0.0L), Tabs(static_cast<size_t>(m) * m, 0.0L);
  for (int j = 0; j < m; ++j) {
    for (int p = 0; p <= j; ++p) {
      const long double l = L[at(j, p)];
      if (l == 0.0L) continue;
      for (int i = 0; i < m; ++i) {
        T[at(i, j)] += B[at(i, p)] * l;
        Tabs[at(i, j)] += std::fabs(B[at(i, p)] * l);
      }
    }
  }
  Reconstruction r;
  for (int j = 0; j < m; ++j) {
    for (int i = j; i < m; ++i) {
      long double product = 0.0L, magnitude = 0.0L;
      for (int p = 0; p <= i; ++p) {
        product += L[at(i, p)] * T[at(p, j)];
        magnitude += std::fabs(L[at(i, p)]) * Tabs[at(p, j)];
      }
      const double original = a[at(f.order[static_cast<size_t>(i)], f.order[static_cast<size_t>(j)])];
      const double difference = static_cast<double>(std::fabs(original - product));
      r.magnitude = std::max(r.magnitude, static_cast<double>(magnitude));
      if (static_perturbation && i == j && i < e && f.kind[static_cast<size_t>(i)] == kPivotZero) {
        r.perturbation = std::max(r.perturbation, difference - rounding * static_cast<double>(magnitude));
      } else {
        r.residual = std::max(r.residual, difference);
      }
    }
  }
  return r;
}

struct Inertia {
  int positive = 0, negative = 0, zero = 0;
};

Inertia inertia_of_d(const Factorization& f) {
  Inertia in;
  for (int k = 0; k < f.result.eliminated; ++k) {
    const int8_t kind = f.kind[static_cast<size_t>(k)];
    const double dk = f.d[static_cast<size_t>(k)];
    if (kind == kPivotZero) {
      ++in.zero;
    } else if (kind == kPivot1x1) {
      (dk > 0 ? in.positive : in.negative) += 1;
    } else if (kind == kPivot2x2First) {
      // Sign of the determinant, on entries scaled to avoid underflow.
      const double dn = f.d[static_cast<size_t>(k + 1)], ek = f.e[static_cast<size_t>(k)];
      const double s = std::max({std::abs(dk), std::abs(dn), std::abs(ek)});
      const double det = (dk / s) * (dn / s) - (ek / s) * (ek / s);
      if (det < 0) {
        ++in.positive;
        ++in.negative;
      } else {
        (dk > 0 ? in.positive : in.negative) += 2;
      }
    }
  }
  return in;
}

// Eigenvalue signs of A(order[0:e], order[0:e]); false when the block is too
// close to singular for the signs to be trusted.
bool reference_inertia(const Dense& a, const Factorization& f, Inertia& out) {
  const int n = f.result.eliminated;
  std::vector<double> block(static_cast<size_t>(n) * n), w(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      block[static_cast<size_t>(i + j * n)] =
          a[static_cast<size_t>(f.order[static_cast<size_t>(i)] + f.order[static_cast<size_t>(j)] * f.m)];
    }
  }
  const char jobz = 'N', uplo = 'L';
  int lwork = std::max(1, 3 * n);
  std::vector<double> work(static_cast<size_t>(lwork));
  int info = 0;
  dsyev_(&jobz, &uplo, &n, block.data(), &n, w.data(), work.data(), &lwork, &info);
  if (info != 0) return false;
  double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
  for (double x : w) {
    largest = std::max(largest, std::abs(x));
    smallest = std::min(smallest, std::abs(x));
  }
  if (smallest <= 1e-9 * largest) return false;
  for (double x : w) (x > 0 ? out.positive : out.negative) += 1;
  return true;
}

bool bitwise_equal(const Factorization& x, const Factorization& y) {
  const int e = x.result.eliminated;
  bool same = x.result.eliminated == y.result.eliminated && x.result.zero_pivots == y.result.zero_pivots &&
              x.order == y.order && std::memcmp(x.d.data(), y.d.data(), sizeof(double) * static_cast<size_t>(e)) == 0 &&
              std::memcmp(x.e.data(), y.e.data(), sizeof(double) * static_cast<size_t>(e)) == 0 &&
              std::memcmp(x.kind.data(), y.kind.data(), static_cast<size_t>(e)) == 0;
  for (int j = 0; j < x.m && same; ++j) {
    for (int i = j; i < x.m && same; ++i) {
      const double xi = x.f(i, j);
      const double yi = y.f(i, j);
      same = std::memcmp(&xi, &yi, sizeof xi) == 0;
    }
  }
  return same;
}

void check_case(const Case& c, uint64_t seed) {
  const std::string what = describe(c, seed);
  Random random(seed);
  Dense a = make_matrix(c.family, c.m, c.nfs, random);
  for (double& x : a) x *= c.scale;
  PivotControl control;
  control.mode = c.mode;
  control.threshold = c.threshold;
  control.eliminate_all = c.eliminate_all;
  control.zero_tolerance = c.zero_tolerance;
  control.static_delta = c.static_delta;

  const Factorization f = run_factor(a, c.m, c.nfs, c.pad, control, c.blocked);
  const int e = f.result.eliminated;
  CHECK_MSG(!f.result.nonfinite, "nonfinite reported: %s", what.c_str());
  CHECK_MSG(is_permutation_of_leading(f.order, c.nfs), "order is not a permutation of [0, nfs): %s", what.c_str());
  CHECK_MSG(e >= 0 && e <= c.nfs, "eliminated %d out of range: %s", e, what.c_str());
  const bool must_finish = c.mode != PivotMode::ThresholdPartial || c.eliminate_all;
  if (must_finish) CHECK_MSG(e == c.nfs, "eliminated %d of %d: %s", e, c.nfs, what.c_str());
  if (c.expect_delay) CHECK_MSG(e < c.nfs, "expected delayed columns: %s", what.c_str());
  if (c.expect_zero_pivots >= 0) {
    CHECK_MSG(f.result.zero_pivots == c.expect_zero_pivots, "zero pivots %d, expected %d: %s", f.result.zero_pivots,
              c.expect_zero_pivots, what.c_str());
  }
  if (c.expect_2x2) {
    const bool any = std::any_of(f.kind.begin(), f.kind.begin() + e, [](int8_t k) { return k == kPivot2x2First; });
    CHECK_MSG(any, "expected 2x2 pivots: %s", what.c_str());
  }
  if (!check_pivot_records(f, c, what)) return;

  // Backward error against |L||B||L^T|, the bound rounding obeys whatever the
  // pivot order. (Against |A| it would depend on growth: up to ~1e4 for u =
  // 0.01 on random indefinite matrices of order 200.)
  const bool perturbed = c.mode == PivotMode::StaticBunchKaufman && c.static_delta > 0.0;
  const double rounding = 1e-15 * std::max(c.m, 20);
  const Reconstruction r = reconstruct(a, f, perturbed, rounding);
  const double allowed = rounding * r.magnitude + 2.0 * c.zero_tolerance;
  CHECK_MSG(r.residual <= allowed, "reconstruction error %.3e > %.3e (|L||B||L^T| %.3e): %s", r.residual, allowed,
            r.magnitude, what.c_str());
  if (perturbed) {
    CHECK_MSG(r.perturbation <= c.static_delta * (1.0 + 1e-8),
              "perturbation %.3e exceeds static_delta: %s", r.perturbation, what.c_str());
  }

  // Threshold pivoting bounds every multiplier by 1/u unless the front was
  // forced to take pivots that fail the test.
  if (c.mode == PivotMode::ThresholdPartial && !c.eliminate_all && c.threshold > 0.0) {
    double largest = 0.0;
    for (int k = 0; k < e; ++k) {
      for (int i = k + 1; i < c.m; ++i) largest = std::max(largest, std::abs(f.f(i, k)));
    }
    CHECK_MSG(largest <= (1.0 + 1e-8) / c.threshold, "multiplier %.6g exceeds 1/u: %s", largest, what.c_str());
  }

  // Sylvester: A11 = L11 D L11^T has the inertia of D.
  Inertia reference;
  if (e > 0 && f.result.zero_pivots == 0 && reference_inertia(a, f, reference)) {
    const Inertia computed = inertia_of_d(f);
    CHECK_MSG(computed.positive == reference.positive && computed.negative == reference.negative,
              "inertia (%d+, %d-) but eigenvalues give (%d+, %d-): %s", computed.positive, computed.negative,
              reference.positive, reference.negative, what.c_str());
  }

  const Factorization again = run_factor(a, c.m, c.nfs, c.pad, control, c.blocked);
  CHECK_MSG(bitwise_equal(f, again), "a second run differs: %s", what.c_str());
}

// ---------------------------------------------------------------------------

constexpr PivotMode kUnpivoted = PivotMode::Unpivoted;
constexpr PivotMode kStatic = PivotMode::StaticBunchKaufman;
constexpr PivotMode kThreshold = PivotMode::ThresholdPartial;

Case make_case(const char* name, int m, int nfs, PivotMode mode, Family family) {
  Case c{};
  c.name = name;
  c.m = m;
  c.nfs = nfs;
  c.mode = mode;
  c.family = family;
  return c;
}

std::vector<Case> case_table() {
  std::vector<Case> cases;
  // Every mode over sizes around the small-front and panel boundaries, the
  // whole front fully summed, part of it, and none of it.
  const int sizes[][2] = {{1, 1}, {1, 0}, {2, 2}, {3, 2}, {3, 3}, {17, 17}, {17, 9}, {17, 0},
                          {64, 64}, {64, 40}, {130, 129}, {200, 200}, {200, 130}};
  for (const auto& size : sizes) {
    for (PivotMode mode : {kUnpivoted, kStatic, kThreshold}) {
      cases.push_back(make_case("spd", size[0], size[1], mode, Family::Spd));
      if (mode != kUnpivoted) cases.push_back(make_case("indefinite", size[0], size[1], mode, Family::Indefinite));
    }
  }
  // Zero diagonal blocks: only 2x2 pivots get through the leading columns.
  for (int m : {2, 17, 64, 200}) {
    Case tpp = make_case("saddle", m, m, kThreshold, Family::Saddle);
    tpp.expect_2x2 = true;
    cases.push_back(tpp);
    Case bk = make_case("saddle", m, m, kStatic, Family::Saddle);
    bk.expect_2x2 = true;
    cases.push_back(bk);
  }
  // Leading pivots that small fronts take on the diagonal at once, then one
  // that needs the general search: 2x2 pivots when the saddle block is fully
  // summed, delays when its partners are contribution rows.
  for (const auto& size : {std::pair{17, 17}, std::pair{64, 64}, std::pair{64, 40}, std::pair{100, 100}}) {
    Case late = make_case("saddle after spd", size.first, size.second, kThreshold, Family::SpdThenSaddle);
    late.expect_2x2 = size.first == size.second;
    late.expect_delay = size.first != size.second;
    cases.push_back(late);
  }
  Case saddle_partial = make_case("saddle, contribution rows", 150, 100, kThreshold, Family::Saddle);
  saddle_partial.expect_2x2 = true;
  cases.push_back(saddle_partial);

  // Columns that are tiny inside the fully summed block but not outside it
  // fail the threshold test and are delayed, or forced at a root.
  for (const auto& size : {std::pair{17, 12}, std::pair{64, 40}, std::pair{200, 150}}) {
    Case delayed = make_case("delays", size.first, size.second, kThreshold, Family::Delaying);
    delayed.expect_delay = true;
    cases.push_back(delayed);
    Case forced = make_case("delays forced", size.first, size.second, kThreshold, Family::Delaying);
    forced.eliminate_all = true;
    cases.push_back(forced);
    cases.push_back(make_case("delays static", size.first, size.second, kStatic, Family::Delaying));
  }
  // A strict threshold rejects many first candidates that pass later.
  for (int m : {17, 64, 200}) {
    Case strict = make_case("strict threshold", m, m, kThreshold, Family::Indefinite);
    strict.threshold = 0.5;
    cases.push_back(strict);
    Case strict_partial =
        make_case("strict threshold, contribution rows", m, m * 3 / 4, kThreshold, Family::Indefinite);
    strict_partial.threshold = 0.5;
    cases.push_back(strict_partial);
  }

  // Exactly singular: one zero row/column becomes one zero pivot in every mode.
  for (PivotMode mode : {kUnpivoted, kStatic, kThreshold}) {
    for (const auto& size : {std::pair{17, 17}, std::pair{64, 64}, std::pair{100, 70}}) {
      Case singular = make_case("zero row", size.first, size.second, mode, Family::ZeroRowColumn);
      singular.eliminate_all = true;
      singular.expect_zero_pivots = 1;
      cases.push_back(singular);
    }
  }
  // Numerically singular: rank m - 3 shows as three zero pivots under a
  // tolerance between rounding (below 1e-9 after growth) and the genuine
  // pivots (above 1e-2) of these matrices.
  for (int m : {17, 64, 200}) {
    Case rank = make_case("rank deficient", m, m, kThreshold, Family::RankDeficient);
    rank.eliminate_all = true;
    rank.zero_tolerance = 1e-6;
    rank.expect_zero_pivots = 3;
    cases.push_back(rank);
  }
  // Static pivoting: every fully summed pivot is below static_delta.
  for (const auto& size : {std::pair{17, 10}, std::pair{200, 100}}) {
    Case tiny = make_case("static perturbation", size.first, size.second, kStatic, Family::TinyFullySummed);
    tiny.static_delta = 1e-8;
    tiny.expect_zero_pivots = size.second;
    cases.push_back(tiny);
  }
  // Extreme scaling: pivot tests and 2x2 inverses must neither overflow nor
  // underflow. (Static pivoting gets the whole matrix: a singular fully summed
  // block would leave it rounding-level pivots.)
  for (double scale : {1e-300, 1e300}) {
    for (PivotMode mode : {kStatic, kThreshold}) {
      Case scaled = make_case("scaled", 64, mode == kStatic ? 64 : 48, mode, Family::Saddle);
      scaled.scale = scale;
      scaled.expect_2x2 = true;
      cases.push_back(scaled);
    }
  }
  // A zero column in a front that may delay is still a zero pivot: it would
  // be one wherever it went.
  Case zero_column = make_case("zero row, may delay", 40, 30, kThreshold, Family::ZeroRowColumn);
  zero_column.expect_zero_pivots = 1;
  cases.push_back(zero_column);

  // A leading dimension larger than m (padding poisoned with NaN).
  for (PivotMode mode : {kUnpivoted, kStatic, kThreshold}) {
    for (const auto& size : {std::pair{17, 11}, std::pair{150, 150}, std::pair{150, 90}}) {
      const Family family = mode == kUnpivoted ? Family::Spd : mode == kStatic ? Family::Indefinite : Family::Saddle;
      Case padded = make_case("padded", size.first, size.second, mode, family);
      padded.pad = 7;
      cases.push_back(padded);
    }
  }
  // Fronts wider than a block of pivots (256): delays, partners and forced
  // pivots that cross from one block into columns it has not updated yet.
  struct Wide {
    const char* name;
    int m, nfs;
    PivotMode mode;
    Family family;
    double threshold;
    bool eliminate_all;
    bool expect_delay;
  };
  const Wide wide[] = {
      {"wide spd", 600, 300, kUnpivoted, Family::Spd, 0.01, false, false},
      {"wide spd", 700, 700, kThreshold, Family::Spd, 0.01, true, false},
      {"wide saddle", 600, 600, kThreshold, Family::Saddle, 0.01, true, false},
      {"wide saddle, contribution rows", 620, 560, kThreshold, Family::Saddle, 0.1, false, false},
      {"wide saddle", 600, 600, kStatic, Family::Saddle, 0.01, false, false},
      {"wide indefinite", 600, 520, kStatic, Family::Indefinite, 0.01, false, false},
      {"wide strict threshold", 600, 450, kThreshold, Family::Indefinite, 0.5, false, false},
      {"wide delays", 640, 560, kThreshold, Family::Delaying, 0.01, false, true},
      {"wide delays forced", 600, 600, kThreshold, Family::Delaying, 0.01, true, false},
      {"wide leading delays", 700, 600, kThreshold, Family::LeadingDelays, 0.01, false, true},
      {"wide leading delays forced", 600, 600, kThreshold, Family::LeadingDelays, 0.01, true, false},
  };
  for (const Wide& w : wide) {
    Case c = make_case(w.name, w.m, w.nfs, w.mode, w.family);
    c.threshold = w.threshold;
    c.eliminate_all = w.eliminate_all;
    c.expect_delay = w.expect_delay;
    c.expect_2x2 = w.family == Family::Saddle;
    c.pad = 3;
    cases.push_back(c);
  }
  // The contribution block stored apart as a blocked triangle: every case
  // above that has one, and thin fronts whose block spans several column
  // blocks of the layout.
  const std::size_t square_cases = cases.size();
  for (std::size_t t = 0; t < square_cases; ++t) {
    if (cases[t].nfs < cases[t].m) {
      Case blocked = cases[t];
      blocked.blocked = true;
      cases.push_back(blocked);
    }
  }
  for (PivotMode mode : {kStatic, kThreshold}) {
    Case thin = make_case("thin indefinite", 900, 200, mode, Family::Indefinite);
    thin.blocked = true;
    cases.push_back(thin);
  }
  Case thin_delays = make_case("thin delays", 830, 120, kThreshold, Family::Delaying);
  thin_delays.expect_delay = true;
  thin_delays.blocked = true;
  cases.push_back(thin_delays);
  return cases;
}

void check_table(uint64_t base_seed) {
  uint64_t seed = base_seed;
  for (const Case& c : case_table()) check_case(c, seed++);
}

// Random configurations; every failure message carries the seed to replay it.
void check_random_runs(uint64_t base_seed, int runs) {
  const Family families[] = {Family::Spd, Family::Indefinite, Family::Saddle, Family::Delaying};
  const double thresholds[] = {0.01, 0.1, 0.5};
  for (int run = 0; run < runs; ++run) {
    const uint64_t seed = base_seed + 1000003ULL * static_cast<uint64_t>(run + 1);
    Random pick(seed ^ 0x9e3779b97f4a7c15ULL);
    Case c{};
    c.name = "random";
    c.m = 1 + static_cast<int>(pick.below(150));
    c.nfs = static_cast<int>(pick.below(static_cast<uint64_t>(c.m) + 1));
    c.family = families[pick.below(4)];
    const PivotMode modes[] = {kStatic, kThreshold, kThreshold};
    c.mode = c.family == Family::Spd && pick.below(2) == 0 ? kUnpivoted : modes[pick.below(3)];
    c.threshold = thresholds[pick.below(3)];
    // Only a root front eliminates everything, and it has no contribution
    // rows; static pivoting runs with a perturbation as it would in use.
    c.eliminate_all = pick.below(3) == 0;
    if (c.eliminate_all) c.nfs = c.m;
    if (c.mode == kStatic) c.static_delta = 1e-10;
    c.pad = static_cast<int>(pick.below(3));
    c.blocked = pick.below(2) == 0;
    check_case(c, seed);
  }
}

// Hand-worked: Unpivoted meets a zero pivot at the first column, records it as
// d = 0 with a zero L column, and factors the rest as if that row/column were
// absent: [4 5; 5 9] = [1 0; 1.25 1] diag(4, 2.75) [1 1.25; 0 1].
void check_unpivoted_zero_pivot() {
  const Dense a = {0, 1, 2, 1, 4, 5, 2, 5, 9};
  PivotControl control;
  control.mode = PivotMode::Unpivoted;
  const Factorization f = run_factor(a, 3, 3, 0, control);
  CHECK(f.result.eliminated == 3);
  CHECK(f.result.zero_pivots == 1);
  CHECK(f.kind[0] == kPivotZero && f.kind[1] == kPivot1x1 && f.kind[2] == kPivot1x1);
  CHECK(f.d[0] == 0.0 && f.f(1, 0) == 0.0 && f.f(2, 0) == 0.0);
  CHECK(f.d[1] == 4.0 && f.f(2, 1) == 1.25 && f.d[2] == 2.75);
}

// Hand-worked: [0 2; 2 0] under threshold pivoting is one 2x2 pivot; with a
// contribution row the block's multipliers are [x y] P^-1.
void check_two_by_two_block() {
  // Rows/columns 0, 1 fully summed, row 2 a contribution row.
  const Dense a = {0, 2, 1, 2, 0, 3, 1, 3, 5};
  PivotControl control;
  control.mode = PivotMode::ThresholdPartial;
  const Factorization f = run_factor(a, 3, 2, 0, control);
  CHECK(f.result.eliminated == 2);
  CHECK(f.kind[0] == kPivot2x2First && f.kind[1] == kPivot2x2Second);
  CHECK(f.d[0] == 0.0 && f.d[1] == 0.0 && f.e[0] == 2.0 && f.f(1, 0) == 0.0);
  // P^-1 = [0 0.5; 0.5 0]: L(2, :) = [1 3] P^-1 = [1.5 0.5]; S = 5 - [1 3] P^-1 [1; 3] = 2.
  CHECK(f.f(2, 0) == 1.5 && f.f(2, 1) == 0.5);
  CHECK(f.f(2, 2) == 2.0);
}

// A column that fails the threshold test against a large contribution entry
// is delayed: it stays in the Schur complement, untouched by anything but the
// pivots that were taken.
void check_delayed_column_returned() {
  // Column 0: tiny diagonal, large contribution entry (row 2); column 1 fine.
  const Dense a = {1e-6, 0, 1, 0, 2, 0.5, 1, 0.5, 3};
  PivotControl control;
  control.mode = PivotMode::ThresholdPartial;
  const Factorization f = run_factor(a, 3, 2, 0, control);
  CHECK(f.result.eliminated == 1);
  CHECK(f.order[0] == 1 && f.order[1] == 0 && f.order[2] == 2);
  CHECK(f.d[0] == 2.0 && f.f(2, 0) == 0.25);
  // Schur complement of the pivot 2 on rows/columns (0, 2) of the input.
  CHECK(f.f(1, 1) == 1e-6 && f.f(2, 1) == 1.0 && f.f(2, 2) == 3.0 - 0.5 * 0.25);
}

// An infinity or NaN anywhere in a fully summed column is reported, whatever
// the mode (a NaN diagonal would otherwise just fail every threshold test).
void check_nonfinite_detected() {
  struct Poison {
    int row, col;
    double value;
  };
  const Poison poisons[] = {{5, 3, kNaN}, {7, 7, kNaN}, {15, 2, std::numeric_limits<double>::infinity()}};
  for (PivotMode mode : {kUnpivoted, kStatic, kThreshold}) {
    for (const Poison& poison : poisons) {
      for (bool eliminate_all : {false, true}) {
        Random random(7);
        Dense a = make_matrix(Family::Spd, 17, 12, random);
        a[static_cast<size_t>(poison.row + poison.col * 17)] = poison.value;
        a[static_cast<size_t>(poison.col + poison.row * 17)] = poison.value;
        PivotControl control;
        control.mode = mode;
        control.eliminate_all = eliminate_all;
        const Factorization f = run_factor(a, 17, 12, 0, control);
        CHECK_MSG(f.result.nonfinite, "mode %s poison (%d, %d) not reported", mode_name(mode), poison.row, poison.col);
      }
    }
  }
  // Overflowing multipliers: a 1e-300 pivot over an O(1) column without
  // pivoting.
  Dense a = {1e-300, 1e10, 1e10, 1};
  PivotControl control;
  control.mode = PivotMode::Unpivoted;
  const Factorization f = run_factor(a, 2, 2, 0, control);
  CHECK(f.result.nonfinite);
}

// At a root with contribution rows that defeat every threshold test, the
// forced pivot is the well-conditioned 2x2 [1e-3 1; 1 1e-3], whose multipliers
// stay near the size of the contribution entries, not a 1e-3 diagonal that
// would give 1e5.
void check_forced_pivot_choice() {
  const Dense a = {1e-3, 1, 100, 1, 1e-3, 100, 100, 100, 1};
  PivotControl control;
  control.mode = PivotMode::ThresholdPartial;
  control.threshold = 0.5;
  const Factorization delayed = run_factor(a, 3, 2, 0, control);
  CHECK(delayed.result.eliminated == 0);
  control.eliminate_all = true;
  const Factorization forced = run_factor(a, 3, 2, 0, control);
  CHECK(forced.result.eliminated == 2);
  CHECK(forced.kind[0] == kPivot2x2First);
  CHECK(std::abs(forced.f(2, 0)) < 200 && std::abs(forced.f(2, 1)) < 200);
}

// Singular fronts that must eliminate everything: all zeros gives all zero
// pivots; a zero fully summed block with non-zero contribution rows has no
// pivot either, and its columns become zero pivots (L = 0) that leave the
// contribution block untouched.
void check_singular_roots() {
  for (PivotMode mode : {kUnpivoted, kStatic, kThreshold}) {
    const Dense a(static_cast<size_t>(9 * 9), 0.0);
    PivotControl control;
    control.mode = mode;
    control.eliminate_all = true;
    const Factorization f = run_factor(a, 9, 9, 0, control);
    CHECK_MSG(f.result.eliminated == 9 && f.result.zero_pivots == 9, "mode %s", mode_name(mode));
  }
  const Dense a = {0, 0, 1, 0, 0, 2, 1, 2, 3};
  PivotControl control;
  control.mode = PivotMode::ThresholdPartial;
  control.eliminate_all = true;
  const Factorization f = run_factor(a, 3, 2, 0, control);
  CHECK(f.result.eliminated == 2 && f.result.zero_pivots == 2);
  CHECK(f.kind[0] == kPivotZero && f.kind[1] == kPivotZero);
  CHECK(f.f(2, 0) == 0.0 && f.f(2, 1) == 0.0 && f.f(2, 2) == 3.0);
}

// A pivot below the smallest normal double still gives exact multipliers
// (dividing, since its reciprocal would overflow).
void check_subnormal_pivot() {
  const Dense a = {1e-310, 1e-310, 1e-310, 1};
  PivotControl control;
  control.mode = PivotMode::Unpivoted;
  const Factorization f = run_factor(a, 2, 2, 0, control);
  CHECK(!f.result.nonfinite);
  CHECK(f.f(1, 0) == 1.0 && f.d[1] == 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t base_seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20240611ULL;
  std::printf("test_dense_front: base seed %llu\n", static_cast<unsigned long long>(base_seed));
  check_unpivoted_zero_pivot();
  check_two_by_two_block();
  check_delayed_column_returned();
  check_nonfinite_detected();
  check_forced_pivot_choice();
  check_singular_roots();
  check_subnormal_pivot();
  check_table(base_seed);
  check_random_runs(base_seed, 200);
  return fenwold_test::finish("test_dense_front");
}
