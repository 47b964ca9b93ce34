// One front's substitution with a batch of right-hand sides: vectors of four
// lanes and of two (the processor picks one) give the same bits, and each
// column gets the bits of its solve alone, whatever the batch's width; the
// result matches a plain triangular solve.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/numeric/numeric_factor.h"
#include "engine/solve/front_substitution.h"
#include "tests/cpp/check.h"

using namespace fenwold::engine;

namespace {

struct Front {
  int32_t m;
  int32_t ne;
  std::vector<double> L;  // stored block: column k from its diagonal down

  double at(int32_t i, int32_t k) const { return stored_column(L.data(), m, k)[i]; }
};

Front random_front(int32_t m, int32_t ne, std::mt19937_64& random) {
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  Front front{m, ne, std::vector<double>(static_cast<std::size_t>(stored_block_entries(m, ne)))};
  for (double& value : front.L) value = entry(random);
  return front;
}

// Row-by-row right-hand sides of c columns: entry (i, j) at Z[i * c + j].
std::vector<double> random_rows(int32_t m, int32_t c, std::mt19937_64& random) {
  std::normal_distribution<double> entry;
  std::vector<double> Z(static_cast<std::size_t>(m) * c);
  for (double& value : Z) value = entry(random);
  return Z;
}

std::vector<double> column(const std::vector<double>& Z, int32_t m, int32_t c, int32_t j) {
  std::vector<double> z(static_cast<std::size_t>(m));
  for (int32_t i = 0; i < m; ++i) z[i] = Z[static_cast<std::size_t>(i) * c + j];
  return z;
}

// The same steps written out as a triangular solve and a product, the
// reference for the arithmetic.
void reference_forward(const Front& f, std::vector<double>& z) {
  for (int32_t k = 0; k < f.ne; ++k) {
    for (int32_t i = k + 1; i < f.m; ++i) z[i] -= f.at(i, k) * z[k];
  }
}

void reference_backward(const Front& f, std::vector<double>& z) {
  for (int32_t k = f.ne - 1; k >= 0; --k) {
    for (int32_t i = f.m - 1; i > k; --i) z[k] -= f.at(i, k) * z[i];
  }
}

bool same_bits(const double* a, const double* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(double)) == 0;
}

double largest_magnitude(const std::vector<double>& a) {
  double largest = 0.0;
  for (double value : a) largest = std::max(largest, std::fabs(value));
  return largest;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

enum class Direction { kForward, kBackward };

// Runs the batch entry point of `direction` with `lanes`, gathered or with
// its pivot rows apart (pivots_apart), and returns the m rows as the
// gathered layout has them.
std::vector<double> batch(const Front& f, std::vector<double> Z, int32_t c, int lanes, Direction direction,
                          bool pivots_apart) {
  if (!pivots_apart) {
    if (direction == Direction::kForward) {
      forward_front(f.L.data(), f.m, f.ne, Z.data(), c, lanes);
    } else {
      backward_front(f.L.data(), f.m, f.ne, Z.data(), c, lanes);
    }
    return Z;
  }
  const auto split = static_cast<std::size_t>(f.ne) * c;
  std::vector<double> pivot_rows(Z.begin(), Z.begin() + static_cast<std::ptrdiff_t>(split));
  std::vector<double> update_rows(Z.begin() + static_cast<std::ptrdiff_t>(split), Z.end());
  if (direction == Direction::kForward) {
    forward_front_pivots_in_place(f.L.data(), f.m, f.ne, pivot_rows.data(), update_rows.data(), c, lanes);
  } else {
    backward_front_pivots_in_place(f.L.data(), f.m, f.ne, pivot_rows.data(), update_rows.data(), c, lanes);
  }
  std::copy(pivot_rows.begin(), pivot_rows.end(), Z.begin());
  std::copy(update_rows.begin(), update_rows.end(), Z.begin() + static_cast<std::ptrdiff_t>(split));
  return Z;
}

void check_front(int32_t m, int32_t ne, int32_t c, std::mt19937_64& random) {
  const Front f = random_front(m, ne, random);
  const std::vector<double> Z = random_rows(m, c, random);
  for (Direction direction : {Direction::kForward, Direction::kBackward}) {
    const char* name = direction == Direction::kForward ? "forward" : "backward";
    for (bool pivots_apart : {false, true}) {
      const std::string what = std::string(name) + (pivots_apart ? " with pivot rows apart" : "") + ", m " +
                               std::to_string(m) + " ne " + std::to_string(ne) + " c " + std::to_string(c);
      const std::vector<double> four = batch(f, Z, c, 4, direction, pivots_apart);
      const std::vector<double> two = batch(f, Z, c, 2, direction, pivots_apart);
      CHECK_MSG(same_bits(four.data(), two.data(), four.size()), "lanes of four and of two differ: %s", what.c_str());
      for (int32_t j = 0; j < c; ++j) {
        std::vector<double> alone = column(Z, m, c, j);
        std::vector<double> reference = alone;
        if (direction == Direction::kForward) {
          forward_front(f.L.data(), m, ne, alone.data());
          reference_forward(f, reference);
        } else {
          std::vector<double> alone_two = alone;
          backward_front(f.L.data(), m, ne, alone.data(), 4);
          backward_front(f.L.data(), m, ne, alone_two.data(), 2);
          CHECK_MSG(same_bits(alone.data(), alone_two.data(), alone.size()),
                    "column %d alone differs between lanes of four and of two: %s", j, what.c_str());
          reference_backward(f, reference);
        }
        const std::vector<double> in_batch = column(four, m, c, j);
        CHECK_MSG(same_bits(in_batch.data(), alone.data(), alone.size()), "column %d differs from its solve alone: %s",
                  j, what.c_str());
        // Random unit-scale blocks of up to a few dozen pivots: the reference's
        // rounding alone stays far below this.
        CHECK_MSG(largest_difference(alone, reference) <= 1e-9 * (1.0 + largest_magnitude(reference)),
                  "column %d is not the triangular solve: %s", j, what.c_str());
      }
    }
  }
}

}  // namespace

int main() {
  std::mt19937_64 random(20270102);
  // Fronts of one to a few dozen pivots, with and without rows below them;
  // batch widths across every chunk width and past the widest chunk.
  const int32_t shapes[][2] = {{1, 1}, {2, 2}, {5, 3}, {9, 9}, {17, 8}, {40, 13}, {64, 31}};
  for (const auto& [m, ne] : shapes) {
    for (int32_t c : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 25}) check_front(m, ne, c, random);
  }
  return fenwold_test::finish("test_front_substitution");
}
