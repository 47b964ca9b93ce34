#include "engine/numeric/dependent_delays.h"

#include <algorithm>
#include <cmath>

namespace fenwold::engine {
namespace {

// A delayed column whose entries among the delayed rows are all negligible.
struct Candidate {
  std::size_t block = 0;  // stack position of its contribution block
  int32_t local = 0;      // its position in that block
  double coupling = 0.0;  // largest magnitude among its entries in the static rows
};

// Entry (i, j), i >= j, of a packed lower triangle of the given order.
double packed_entry(const double* values, int32_t order, int32_t i, int32_t j) {
  return values[packed_column(order, j) + (i - j)];
}

// The largest magnitude of column t of a block among its first `delayed` rows.
double delayed_rows_max(const double* values, int32_t order, int32_t delayed, int32_t t) {
  double largest = 0.0;
  for (int32_t u = 0; u < t; ++u) largest = std::max(largest, std::abs(packed_entry(values, order, t, u)));
  for (int32_t i = t; i < delayed; ++i) largest = std::max(largest, std::abs(packed_entry(values, order, i, t)));
  return largest;
}

// Columns already kept, reduced to echelon form over the static rows: each
// vector is zero in the pivot rows of the vectors before it, so reducing a
// column against them in order zeroes all those rows exactly.
class KeptColumns {
 public:
  KeptColumns(int32_t rows, MemoryFunctions memory)
      : rows_(rows),
        vectors_(KeptAllocator<double>(memory)),
        pivot_rows_(KeptAllocator<int32_t>(memory)),
        coefficients_(KeptAllocator<double>(memory)) {}

  bool spans_all_rows() const { return static_cast<int32_t>(pivot_rows_.size()) >= rows_; }

  // Subtracts from v the combination of kept columns that zeroes their pivot
  // rows; returns the 1-norm of the coefficients of the original columns in
  // the result (1 for v itself).
  double reduce(double* v) const {
    double coefficients = 1.0;
    for (std::size_t q = 0; q < pivot_rows_.size(); ++q) {
      const int32_t p = pivot_rows_[q];
      if (v[p] == 0.0) continue;
      const double* vector = vectors_.data() + static_cast<int64_t>(q) * rows_;
      const double t = v[p] / vector[p];
      for (int32_t r = 0; r < rows_; ++r) v[r] -= t * vector[r];
      v[p] = 0.0;
      coefficients += std::abs(t) * coefficients_[q];
    }
    return coefficients;
  }

  void keep(const double* v, int32_t pivot_row, double coefficients) {
    vectors_.insert(vectors_.end(), v, v + rows_);
    pivot_rows_.push_back(pivot_row);
    coefficients_.push_back(coefficients);
  }

 private:
  int32_t rows_;
  KeptVector<double> vectors_;       // rows_ entries per kept column
  KeptVector<int32_t> pivot_rows_;   // its largest entry after reduction
  KeptVector<double> coefficients_;  // 1-norm of its coefficients in the original columns
};

}  // namespace

void decide_dependent_delays(FactorWorkspace& workspace, std::size_t first_block, int32_t static_rows,
                             double zero_tolerance, MemoryFunctions memory, int32_t* positions,
                             KeptVector<int32_t>& decided) {
  KeptVector<Candidate> candidates{KeptAllocator<Candidate>(memory)};
  double small_entries = 0.0;  // the largest delayed-row entry of any candidate
  for (std::size_t b = first_block; b < workspace.stack_depth(); ++b) {
    const ContributionBlock& block = workspace.block(b);
    const double* values = workspace.block_values(block);
    const int32_t* indices = workspace.block_indices(block);
    for (int32_t t = 0; t < block.delayed; ++t) {
      positions[indices[t]] = 0;
      const double small = delayed_rows_max(values, block.order, block.delayed, t);
      if (small > zero_tolerance) continue;
      double coupling = 0.0;
      for (int32_t i = block.delayed; i < block.order; ++i) {
        coupling = std::max(coupling, std::abs(packed_entry(values, block.order, i, t)));
      }
      candidates.push_back(Candidate{b, t, coupling});
      small_entries = std::max(small_entries, small);
    }
  }
  if (candidates.empty()) return;
  auto decide = [&](const Candidate& candidate) {
    const int32_t index = workspace.block_indices(workspace.block(candidate.block))[candidate.local];
    positions[index] = kDecidedZeroPivot;
    decided.push_back(index);
  };

  // The static rows the candidates couple to, numbered compactly.
  KeptVector<int32_t> slot(static_cast<std::size_t>(static_rows), -1, KeptAllocator<int32_t>(memory));
  int32_t coupled_rows = 0;
  for (const Candidate& candidate : candidates) {
    const ContributionBlock& block = workspace.block(candidate.block);
    const int32_t* indices = workspace.block_indices(block);
    for (int32_t i = block.delayed; i < block.order; ++i) {
      int32_t& row = slot[static_cast<std::size_t>(positions[indices[i]])];
      if (row < 0) row = coupled_rows++;
    }
  }

  // With no more candidates than coupled rows a dependency is possible but
  // not certain, and these columns can at most double the front's order;
  // only the candidates without any coupling above the tolerance (columns
  // with nothing above it at all) are decided. With more candidates than
  // rows, some are certainly dependent and the elimination below finds them.
  if (static_cast<int64_t>(candidates.size()) <= coupled_rows) {
    for (const Candidate& candidate : candidates) {
      if (candidate.coupling <= zero_tolerance) decide(candidate);
    }
    return;
  }

  // Strongest couplings first: they become the kept columns, so the others
  // are expressed with coefficients of magnitude mostly at most one.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.coupling != y.coupling) return x.coupling > y.coupling;
    return x.block != y.block ? x.block < y.block : x.local < y.local;
  });

  KeptColumns kept(coupled_rows, memory);
  KeptVector<double> v(static_cast<std::size_t>(coupled_rows), 0.0, KeptAllocator<double>(memory));
  for (const Candidate& candidate : candidates) {
    const ContributionBlock& block = workspace.block(candidate.block);
    const double* values = workspace.block_values(block);
    const int32_t* indices = workspace.block_indices(block);
    std::fill(v.begin(), v.end(), 0.0);
    for (int32_t i = block.delayed; i < block.order; ++i) {
      const int32_t row = slot[static_cast<std::size_t>(positions[indices[i]])];
      v[static_cast<std::size_t>(row)] = packed_entry(values, block.order, i, candidate.local);
    }
    const double coefficients = kept.reduce(v.data());
    int32_t largest_row = 0;
    for (int32_t r = 1; r < coupled_rows; ++r) {
      if (std::abs(v[static_cast<std::size_t>(r)]) > std::abs(v[static_cast<std::size_t>(largest_row)])) {
        largest_row = r;
      }
    }
    const double residue = coupled_rows > 0 ? std::abs(v[static_cast<std::size_t>(largest_row)]) : 0.0;
    if (residue <= zero_tolerance) {
      // The congruence moves small entries by at most `coefficients` times
      // themselves in each of a row and a column.
      if (small_entries * coefficients * coefficients <= zero_tolerance) decide(candidate);
      continue;
    }
    if (!kept.spans_all_rows()) kept.keep(v.data(), largest_row, coefficients);
  }
}

}  // namespace fenwold::engine
