#include "engine/numeric/weighted_matching.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace fenwold::engine {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Costs and duals of the assignment problem, and the matching grown one
// column at a time by a shortest augmenting path (Dijkstra on reduced costs,
// which the duals keep non-negative).
class AugmentingPathSearch {
 public:
  AugmentingPathSearch(const MagnitudeColumns& matrix, MemoryFunctions memory, WeightedMatching& result)
      : a_(matrix),
        out_(result),
        cost_(static_cast<std::size_t>(matrix.start[matrix.n] - matrix.start[0]), 0.0, KeptAllocator<double>(memory)),
        column_of_row_(static_cast<std::size_t>(matrix.n), -1, KeptAllocator<int32_t>(memory)),
        distance_(static_cast<std::size_t>(matrix.n), kInfinity, KeptAllocator<double>(memory)),
        reached_from_(static_cast<std::size_t>(matrix.n), -1, KeptAllocator<int32_t>(memory)),
        settled_(KeptAllocator<int32_t>(memory)),
        touched_(KeptAllocator<int32_t>(memory)),
        settled_flag_(static_cast<std::size_t>(matrix.n), 0, KeptAllocator<char>(memory)),
        heap_(std::greater<Labelled>(), KeptVector<Labelled>(KeptAllocator<Labelled>(memory))) {}

  void run() {
    const int32_t n = a_.n;
    out_.row_of_column.assign(static_cast<std::size_t>(n), -1);
    out_.row_dual.assign(static_cast<std::size_t>(n), 0.0);
    out_.column_dual.assign(static_cast<std::size_t>(n), 0.0);
    out_.log_column_max.assign(static_cast<std::size_t>(n), 0.0);
    compute_costs();
    initial_duals_and_cheap_matches();
    for (int32_t j = 0; j < n; ++j) {
      if (out_.row_of_column[j] < 0 && augment_from(j)) ++out_.matched;
    }
  }

 private:
  using Labelled = std::pair<double, int32_t>;  // tentative distance, row

  int64_t begin(int32_t j) const { return a_.start[j]; }
  int64_t end(int32_t j) const { return a_.start[j + 1]; }
  double cost(int64_t p) const { return cost_[static_cast<std::size_t>(p - a_.start[0])]; }
  bool is_edge(int64_t p) const { return a_.magnitude[p] > 0.0; }
  double reduced(int64_t p, int32_t j) const {
    // Never negative in exact arithmetic; rounding must not make Dijkstra see a negative edge.
    return std::max(0.0, cost(p) - out_.row_dual[a_.row[p]] - out_.column_dual[j]);
  }

  void compute_costs() {
    for (int32_t j = 0; j < a_.n; ++j) {
      double largest = 0.0;
      for (int64_t p = begin(j); p < end(j); ++p) largest = std::max(largest, a_.magnitude[p]);
      const double log_largest = largest > 0.0 ? std::log(largest) : 0.0;
      out_.log_column_max[j] = log_largest;
      for (int64_t p = begin(j); p < end(j); ++p) {
        cost_[static_cast<std::size_t>(p - a_.start[0])] =
            is_edge(p) ? std::max(0.0, log_largest - std::log(a_.magnitude[p])) : kInfinity;
      }
    }
  }

  // Row duals: the cheapest cost in each row; column duals: the cheapest
  // remaining reduced cost in each column. Every column then has a tight
  // entry, and a tight entry in a free row is matched straight away, which
  // leaves few columns for the path search on most matrices.
  void initial_duals_and_cheap_matches() {
    std::fill(out_.row_dual.begin(), out_.row_dual.end(), kInfinity);
    for (int32_t j = 0; j < a_.n; ++j) {
      for (int64_t p = begin(j); p < end(j); ++p) {
        if (is_edge(p)) out_.row_dual[a_.row[p]] = std::min(out_.row_dual[a_.row[p]], cost(p));
      }
    }
    for (double& u : out_.row_dual) {
      if (u == kInfinity) u = 0.0;  // an empty row: no entry constrains it
    }
    for (int32_t j = 0; j < a_.n; ++j) {
      double least = kInfinity;
      for (int64_t p = begin(j); p < end(j); ++p) {
        if (is_edge(p)) least = std::min(least, cost(p) - out_.row_dual[a_.row[p]]);
      }
      out_.column_dual[j] = least == kInfinity ? 0.0 : least;
      if (least == kInfinity) continue;
      for (int64_t p = begin(j); p < end(j); ++p) {
        const int32_t i = a_.row[p];
        if (is_edge(p) && column_of_row_[i] < 0 && cost(p) - out_.row_dual[i] - out_.column_dual[j] <= 0.0) {
          column_of_row_[i] = j;
          out_.row_of_column[j] = i;
          ++out_.matched;
          break;
        }
      }
    }
  }

  void relax_column(int32_t j, double column_distance) {
    for (int64_t p = begin(j); p < end(j); ++p) {
      if (!is_edge(p)) continue;
      const int32_t i = a_.row[p];
      const double candidate = column_distance + reduced(p, j);
      if (candidate < distance_[i]) {
        if (distance_[i] == kInfinity) touched_.push_back(i);
        distance_[i] = candidate;
        reached_from_[i] = j;
        heap_.push({candidate, i});
      }
    }
  }

  // One shortest augmenting path from the free column `root` to a free row;
  // false when there is none (the column stays unmatched, nothing changes).
  bool augment_from(int32_t root) {
    settled_.clear();
    touched_.clear();
    int32_t free_row = -1;
    double shortest = 0.0;
    relax_column(root, 0.0);
    while (!heap_.empty()) {
      const auto [d, i] = heap_.top();
      heap_.pop();
      if (d > distance_[i] || settled_flag_[i] != 0) continue;  // a stale heap entry
      settled_flag_[i] = 1;
      settled_.push_back(i);
      if (column_of_row_[i] < 0) {
        free_row = i;
        shortest = d;
        break;
      }
      relax_column(column_of_row_[i], d);
    }
    while (!heap_.empty()) heap_.pop();

    if (free_row >= 0) {
      // Potentials: every settled row (and the column it is matched to, and
      // the root) moves by its distance short of the path's length; this
      // keeps all reduced costs non-negative and makes the path tight.
      out_.column_dual[root] += shortest;
      for (const int32_t i : settled_) {
        const double gap = shortest - distance_[i];
        out_.row_dual[i] -= gap;
        if (column_of_row_[i] >= 0) out_.column_dual[column_of_row_[i]] += gap;
      }
      int32_t i = free_row;
      while (i >= 0) {
        const int32_t j = reached_from_[i];
        const int32_t previous = out_.row_of_column[j];
        out_.row_of_column[j] = i;
        column_of_row_[i] = j;
        i = previous;
      }
    }
    for (const int32_t i : touched_) {
      distance_[i] = kInfinity;
      reached_from_[i] = -1;
      settled_flag_[i] = 0;
    }
    return free_row >= 0;
  }

  const MagnitudeColumns& a_;
  WeightedMatching& out_;
  KeptVector<double> cost_;
  KeptVector<int32_t> column_of_row_;
  KeptVector<double> distance_;
  KeptVector<int32_t> reached_from_;
  KeptVector<int32_t> settled_;
  KeptVector<int32_t> touched_;
  KeptVector<char> settled_flag_;  // rows whose distance is final in this search
  std::priority_queue<Labelled, KeptVector<Labelled>, std::greater<Labelled>> heap_;
};

}  // namespace

WeightedMatching maximum_product_matching(const MagnitudeColumns& matrix, MemoryFunctions memory) {
  WeightedMatching result(memory);
  AugmentingPathSearch search(matrix, memory, result);
  search.run();
  return result;
}

void symmetric_matching_scaling(const WeightedMatching& matching, double* scaling) {
  const std::size_t n = matching.row_of_column.size();
  for (std::size_t i = 0; i < n; ++i) {
    scaling[i] = std::exp(0.5 * (matching.row_dual[i] + matching.column_dual[i] - matching.log_column_max[i]));
  }
}

}  // namespace fenwold::engine
