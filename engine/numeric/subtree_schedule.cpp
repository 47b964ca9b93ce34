#include "engine/numeric/subtree_schedule.h"

#include <algorithm>

#include "engine/common/core_count.h"

namespace fenwold::engine {
namespace {

// Multiply-adds of the whole factorization below which subtrees are not worth
// a thread of their own.
constexpr double kParallelTreeWork = 2.0e7;

// Predicted operations (SymbolicFactor::flops, twice the multiply-adds of a
// front's trailing square) below which no front's update is split over
// threads (dense_kernels.cpp starts them from 4e6 multiply-adds in one
// update).
constexpr double kSmallFactorization = 4.0e6;

// The share of the work the chosen subtrees must hold for them to run
// concurrently. Below it they save at most a tenth of the time on two cores
// (their larger fronts are split into concurrent tiles anyway), while every
// root's contribution block stays alive until the fronts above take them:
// on matrices whose work sits in a few large fronts at the top, those blocks
// outweigh the whole stack of a one-thread traversal.
constexpr double kSubtreeWorkShare = 0.2;

// Multiply-adds of front s alone.
double front_work(const SymbolicFactor& symbolic, int32_t s) {
  const double m = symbolic.front_rows(s);
  const double c = symbolic.front_cols(s);
  return c * (m * m - m * c + c * c / 3.0) + m;
}

}  // namespace

bool subtrees_pay(const SymbolicFactor& symbolic) {
  // The core count is a system call: small factorizations never ask.
  double total = 0.0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) total += front_work(symbolic, s);
  return total >= kParallelTreeWork && available_cores() > 1;
}

int32_t cores_to_use(const SymbolicFactor& symbolic) {
  // Below both thresholds of threaded work (concurrent subtrees, and the
  // tiles of one trailing update) a factorization runs on the calling thread
  // whatever the core count, unless delayed pivots grow its fronts well
  // beyond the prediction; it then still runs, on that one thread.
  if (symbolic.flops < kSmallFactorization) return 1;
  return available_cores();
}

std::vector<int32_t> choose_subtrees(const SymbolicFactor& symbolic, const std::vector<double>& subtree_work) {
  if (!subtrees_pay(symbolic)) return {};
  std::vector<int32_t> chosen;
  const int32_t cores = available_cores();
  double total = 0.0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    if (symbolic.front_parent[s] < 0) {
      chosen.push_back(s);
      total += subtree_work[static_cast<std::size_t>(s)];
    }
  }
  const double share = total / (4.0 * cores);
  for (int round = 0; round < 64; ++round) {
    auto heaviest = std::max_element(chosen.begin(), chosen.end(), [&](int32_t a, int32_t b) {
      return subtree_work[static_cast<std::size_t>(a)] < subtree_work[static_cast<std::size_t>(b)];
    });
    const int32_t h = *heaviest;
    const int32_t first_child = symbolic.child_ptr[h];
    const int32_t last_child = symbolic.child_ptr[h + 1];
    if (subtree_work[static_cast<std::size_t>(h)] <= share || first_child == last_child) break;
    chosen.erase(heaviest);
    chosen.insert(chosen.end(), symbolic.children.begin() + first_child, symbolic.children.begin() + last_child);
  }
  if (chosen.size() < 2) return {};
  double chosen_work = 0.0;
  for (int32_t s : chosen) chosen_work += subtree_work[static_cast<std::size_t>(s)];
  if (chosen_work < kSubtreeWorkShare * total) return {};
  std::stable_sort(chosen.begin(), chosen.end(), [&](int32_t a, int32_t b) {
    return subtree_work[static_cast<std::size_t>(a)] > subtree_work[static_cast<std::size_t>(b)];
  });
  return chosen;
}

std::vector<double> subtree_work_of(const SymbolicFactor& symbolic) {
  std::vector<double> work(static_cast<std::size_t>(symbolic.nfronts), 0.0);
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    work[static_cast<std::size_t>(s)] += front_work(symbolic, s);
    const int32_t parent = symbolic.front_parent[s];
    if (parent >= 0) work[static_cast<std::size_t>(parent)] += work[static_cast<std::size_t>(s)];
  }
  return work;
}

std::vector<int32_t> first_descendants(const SymbolicFactor& symbolic) {
  std::vector<int32_t> first(static_cast<std::size_t>(symbolic.nfronts));
  for (int32_t s = 0; s < symbolic.nfronts; ++s) first[static_cast<std::size_t>(s)] = s;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const int32_t parent = symbolic.front_parent[s];
    if (parent >= 0) {
      first[static_cast<std::size_t>(parent)] =
          std::min(first[static_cast<std::size_t>(parent)], first[static_cast<std::size_t>(s)]);
    }
  }
  return first;
}

}  // namespace fenwold::engine
