#include "engine/numeric/weighted_matching.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>

namespace fenwold::engine {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Reduced costs are differences of logarithms of moderate size; an entry within
// this of zero counts as tight (its scaled magnitude is 1 to about this
// relative accuracy).
constexpr double kTightness = 1e-13;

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
        visited_(static_cast<std::size_t>(matrix.n), 0, KeptAllocator<int32_t>(memory)),
        path_(KeptAllocator<Frame>(memory)),
        heap_(KeptAllocator<Labelled>(memory)),
        level_(KeptAllocator<int32_t>(memory)) {}

  void run() {
    const int32_t n = a_.n;
    out_.row_of_column.assign(static_cast<std::size_t>(n), -1);
    out_.row_dual.assign(static_cast<std::size_t>(n), 0.0);
    out_.column_dual.assign(static_cast<std::size_t>(n), 0.0);
    out_.log_column_max.assign(static_cast<std::size_t>(n), 0.0);
    compute_costs();
    initial_duals_and_cheap_matches();
    cheap_reroutes();
    // Searches from all free columns while each matches a good share of
    // them, then one search per column left.
    while (out_.matched < n) {
      const int32_t free_before = n - out_.matched;
      if (!phase(kAllFree)) return;
      if (static_cast<int64_t>(out_.matched - (n - free_before)) * kSharedSearchShare < free_before) break;
    }
    for (int32_t j = 0; j < n; ++j) {
      if (out_.row_of_column[j] < 0) phase(j);
    }
  }

 private:
  using Labelled = std::pair<double, int32_t>;  // tentative distance, row
  struct Frame {
    int32_t column;
    int64_t next;     // next entry of the column to try
    int32_t via_row;  // the row the path leaves this column by
  };

  int64_t begin(int32_t j) const { return a_.start[j]; }
  int64_t end(int32_t j) const { return a_.start[j + 1]; }
  double cost(int64_t p) const { return cost_[static_cast<std::size_t>(p - a_.start[0])]; }
  bool is_edge(int64_t p) const { return a_.magnitude[p] > 0.0; }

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
        if (column_of_row_[i] < 0 && tight(p, j)) {
          column_of_row_[i] = j;
          out_.row_of_column[j] = i;
          ++out_.matched;
          break;
        }
      }
    }
  }

  static constexpr int32_t kAllFree = -1;
  // A search from all free columns pays when it matches at least 1/this of them.
  static constexpr int32_t kSharedSearchShare = 4;

  bool tight(int64_t p, int32_t j) const {
    return is_edge(p) && cost(p) - out_.row_dual[a_.row[p]] - out_.column_dual[j] <= 0.0;
  }

  // Second cheap pass: a free column j takes a tight row i from the column j2
  // it is matched to, when j2 has another tight row that is free. Paths of
  // this length are the common case after the first pass and cost a scan.
  void cheap_reroutes() {
    for (int32_t j = 0; j < a_.n; ++j) {
      if (out_.row_of_column[j] >= 0) continue;
      for (int64_t p = begin(j); p < end(j) && out_.row_of_column[j] < 0; ++p) {
        if (!tight(p, j)) continue;
        const int32_t i = a_.row[p];
        const int32_t j2 = column_of_row_[i];
        for (int64_t q = begin(j2); q < end(j2); ++q) {
          const int32_t i2 = a_.row[q];
          if (column_of_row_[i2] < 0 && tight(q, j2)) {
            column_of_row_[i2] = j2;
            out_.row_of_column[j2] = i2;
            column_of_row_[i] = j;
            out_.row_of_column[j] = i;
            ++out_.matched;
            break;
          }
        }
      }
    }
  }

  // Offers the rows of column j (at distance column_distance) to the search.
  // Returns a free row reached at column_distance itself, the least distance
  // still open, so that the search can stop there; otherwise -1.
  int32_t relax_column(int32_t j, double column_distance) {
    int32_t free_at_level = -1;
    // A zero magnitude costs infinity, so that it never shortens a path.
    const double* cost = cost_.data();
    const int64_t base = a_.start[0];
    const double* row_dual = out_.row_dual.data();
    const double column_dual = out_.column_dual[j];
    double* distance = distance_.data();
    for (int64_t p = begin(j); p < end(j); ++p) {
      const int32_t i = a_.row[p];
      // Never negative in exact arithmetic; rounding must not make Dijkstra see a negative edge.
      const double candidate = column_distance + std::max(0.0, cost[p - base] - row_dual[i] - column_dual);
      // Nothing at or beyond the nearest free row found so far can be on a
      // shorter path to a free row.
      if (candidate < distance[i] && candidate < best_free_) {
        if (distance[i] == kInfinity) touched_.push_back(i);
        distance[i] = candidate;
        reached_from_[i] = j;
        if (column_of_row_[i] < 0 && !shared_) {
          best_free_ = candidate;
          if (candidate <= column_distance) {
            free_at_level = i;
            break;
          }
        }
        if (candidate <= column_distance) {
          level_.push_back(i);
        } else {
          heap_.emplace_back(candidate, i);
          std::push_heap(heap_.begin(), heap_.end(), std::greater<Labelled>());
        }
      }
    }
    return free_at_level;
  }

  // One step of the successive shortest paths from the free column `root`,
  // or from all free columns at once (root = kAllFree). One column: a
  // Dijkstra search to the nearest free row (length D), dual updates that
  // make the path found tight, and its augmentation. All columns: the search
  // goes on past free rows until it has settled as many of them as there are
  // free columns (or all it reaches), D being the last distance settled; the
  // dual updates then make every shortest path to a settled free row tight,
  // whatever its length, and a maximal set of disjoint tight augmenting paths
  // is taken. On matrices with many equal entries (plateaus of zero reduced
  // cost) a search per column sweeps a plateau once per column, a search
  // from all once for many columns.
  // False when no root reaches a free row: those columns cannot be matched.
  bool phase(int32_t root) {
    settled_.clear();
    touched_.clear();
    heap_.clear();
    level_.clear();
    best_free_ = kInfinity;
    shared_ = root == kAllFree;
    int32_t free_row = -1;
    int32_t last_free_row = -1;
    int32_t free_rows_settled = 0;
    int32_t free_columns = 0;
    if (shared_) {
      for (int32_t j = 0; j < a_.n; ++j) {
        if (out_.row_of_column[j] < 0) {
          relax_column(j, 0.0);
          ++free_columns;
        }
      }
    } else {
      free_row = relax_column(root, 0.0);
    }
    double shortest = 0.0;
    while (free_row < 0 && (!level_.empty() || !heap_.empty())) {
      int32_t i = -1;
      double d = 0.0;
      if (!level_.empty()) {
        // Rows reached at the distance of the column they were reached from:
        // the least distance still open, taken without the heap.
        i = level_.back();
        level_.pop_back();
        d = distance_[i];
        if (settled_flag_[i] != 0) continue;
      } else {
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<Labelled>());
        std::tie(d, i) = heap_.back();
        heap_.pop_back();
        if (d > distance_[i] || settled_flag_[i] != 0) continue;  // a stale heap entry
      }
      settled_flag_[i] = 1;
      settled_.push_back(i);
      if (column_of_row_[i] < 0) {
        shortest = d;
        if (!shared_ || ++free_rows_settled >= free_columns) {
          free_row = i;
          break;
        }
        last_free_row = i;
        continue;
      }
      free_row = relax_column(column_of_row_[i], d);
      shortest = d;
    }
    if (free_row < 0) free_row = last_free_row;
    if (free_row >= 0 && settled_flag_[free_row] == 0) {
      settled_flag_[free_row] = 1;
      settled_.push_back(free_row);
    }
    if (free_row >= 0) {
      // Potentials: every free column, every settled row and the column it is
      // matched to move by their distance short of D; this keeps all reduced
      // costs non-negative and makes the shortest paths tight.
      if (root == kAllFree) {
        for (int32_t j = 0; j < a_.n; ++j) {
          if (out_.row_of_column[j] < 0) out_.column_dual[j] += shortest;
        }
      } else {
        out_.column_dual[root] += shortest;
      }
      for (const int32_t i : settled_) {
        const double gap = shortest - distance_[i];
        out_.row_dual[i] -= gap;
        if (column_of_row_[i] >= 0) out_.column_dual[column_of_row_[i]] += gap;
      }
      // Rounding can leave the found path a hair short of tight; then it is
      // taken as it is, so that every phase makes progress.
      if (root != kAllFree || augment_tight_paths() == 0) {
        flip_path(free_row);
        ++out_.matched;
      }
    }
    for (const int32_t i : touched_) {
      distance_[i] = kInfinity;
      reached_from_[i] = -1;
      settled_flag_[i] = 0;
    }
    return free_row >= 0;
  }

  // Matches along the search tree from free_row back to its free column.
  void flip_path(int32_t free_row) {
    int32_t i = free_row;
    while (i >= 0) {
      const int32_t j = reached_from_[i];
      const int32_t previous = out_.row_of_column[j];
      out_.row_of_column[j] = i;
      column_of_row_[i] = j;
      i = previous;
    }
  }

  bool nearly_tight(int64_t p, int32_t j) const {
    return is_edge(p) && cost(p) - out_.row_dual[a_.row[p]] - out_.column_dual[j] <= kTightness;
  }

  // Depth-first search from each free column through tight entries and
  // matched rows, each row visited once per phase; every path reaching a
  // free row is flipped. Returns the number of columns matched.
  int32_t augment_tight_paths() {
    ++stamp_;
    int32_t augmented = 0;
    for (int32_t root = 0; root < a_.n; ++root) {
      if (out_.row_of_column[root] >= 0) continue;
      path_.clear();
      path_.push_back({root, begin(root), -1});
      while (!path_.empty()) {
        Frame& top = path_.back();
        if (top.next == end(top.column)) {
          path_.pop_back();
          continue;
        }
        const int64_t p = top.next++;
        const int32_t i = a_.row[p];
        if (visited_[i] == stamp_ || !nearly_tight(p, top.column)) continue;
        visited_[i] = stamp_;
        top.via_row = i;
        if (column_of_row_[i] < 0) {
          for (const Frame& f : path_) {
            out_.row_of_column[f.column] = f.via_row;
            column_of_row_[f.via_row] = f.column;
          }
          ++augmented;
          ++out_.matched;
          break;
        }
        const int32_t next_column = column_of_row_[i];
        path_.push_back({next_column, begin(next_column), -1});
      }
    }
    return augmented;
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
  KeptVector<int32_t> visited_;    // phase stamp of the rows the tight-path search has visited
  KeptVector<Frame> path_;
  int32_t stamp_ = 0;
  KeptVector<Labelled> heap_;  // a min-heap of tentative distances, stale entries skipped when popped
  KeptVector<int32_t> level_;  // rows at the least open distance, outside the heap
  bool shared_ = false;            // the search runs from all free columns
  double best_free_ = kInfinity;  // tentative distance of the nearest free row seen in this search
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
