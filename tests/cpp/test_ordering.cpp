// The symmetric pattern every ordering starts from, the orderings on
// degenerate graphs, and the default ordering's choice by predicted flops.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

#include "engine/common/core_count.h"
#include "engine/ordering/fill_reducing_orderings.h"
#include "engine/ordering/level_structure.h"
#include "engine/ordering/symmetric_pattern.h"
#include "engine/symbolic/ordering_choice.h"
#include "platform/sparse_platform.h"
#include "engine/symbolic/symbolic_analysis.h"
#include "tests/cpp/check.h"
#include "tests/cpp/structure_record.h"

using fenwold::engine::SymmetricPattern;

namespace {

struct Stored {
  int32_t n = 0;
  bool lower = false;
  std::vector<int64_t> starts;
  std::vector<int32_t> rows;

  MatrixStructureRecord structure() const { return fenwold_test::symmetric_structure(n, starts, rows, lower); }
};

// Column lists to a stored structure (rows kept in the given order).
Stored store(int32_t n, bool lower, const std::vector<std::vector<int32_t>>& columns) {
  Stored s;
  s.n = n;
  s.lower = lower;
  s.starts.push_back(0);
  for (const auto& column : columns) {
    s.rows.insert(s.rows.end(), column.begin(), column.end());
    s.starts.push_back(static_cast<int64_t>(s.rows.size()));
  }
  return s;
}

// Random entries anywhere, with duplicates and shuffled rows; the expected
// edges are those of the named triangle off the diagonal, symmetrised.
void test_pattern_from_either_triangle() {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    const auto n = static_cast<int32_t>(1 + rng() % 40);
    const bool lower = trial % 2 == 1;
    std::vector<std::vector<int32_t>> columns(static_cast<std::size_t>(n));
    std::set<std::pair<int32_t, int32_t>> expected;
    const int entries = static_cast<int>(rng() % static_cast<unsigned>(4 * n + 1));
    for (int e = 0; e < entries; ++e) {
      const auto i = static_cast<int32_t>(rng() % n);
      const auto j = static_cast<int32_t>(rng() % n);
      columns[j].push_back(i);
      if (rng() % 5 == 0) columns[j].push_back(i);
      if (i != j && (lower ? i > j : i < j)) {
        expected.insert({i, j});
        expected.insert({j, i});
      }
    }
    for (auto& column : columns) std::shuffle(column.begin(), column.end(), rng);
    const Stored stored = store(n, lower, columns);
    const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(stored.structure());
    CHECK(pattern.n == n && pattern.start.size() == static_cast<std::size_t>(n) + 1);
    std::set<std::pair<int32_t, int32_t>> found;
    bool sorted = true;
    for (int32_t v = 0; v < n; ++v) {
      for (int32_t p = pattern.start[v]; p < pattern.start[v + 1]; ++p) {
        found.insert({pattern.adjacent[p], v});
        if (p > pattern.start[v] && pattern.adjacent[p] <= pattern.adjacent[p - 1]) sorted = false;
      }
    }
    CHECK_MSG(found == expected, "trial %d: wrong edges", trial);
    CHECK_MSG(sorted, "trial %d: neighbours not strictly ascending", trial);
    CHECK_MSG(pattern.edge_entries() == static_cast<int64_t>(expected.size()), "trial %d: duplicates kept", trial);
  }
}

bool is_permutation_of_n(const std::vector<int32_t>& perm, int32_t n) {
  if (perm.size() != static_cast<std::size_t>(n)) return false;
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (int32_t v : perm) {
    if (v < 0 || v >= n || seen[v]) return false;
    seen[v] = 1;
  }
  return true;
}

// Graphs the libraries could trip over: a single vertex, no edges, two
// vertices, a star, separate components, a complete graph.
void test_orderings_on_small_graphs() {
  struct Graph {
    const char* name;
    int32_t n;
    std::vector<std::pair<int32_t, int32_t>> edges;
  };
  std::vector<Graph> graphs = {
      {"single vertex", 1, {}},
      {"no edges", 6, {}},
      {"two vertices, no edge", 2, {}},
      {"two vertices, one edge", 2, {{1, 0}}},
      {"three vertices, one edge", 3, {{2, 0}}},
      {"star", 9, {}},
      {"components", 10, {{1, 0}, {2, 1}, {5, 4}, {9, 7}, {8, 7}}},
      {"complete", 7, {}},
  };
  for (int32_t v = 1; v < 9; ++v) graphs[5].edges.push_back({v, 0});
  for (int32_t i = 0; i < 7; ++i) {
    for (int32_t j = 0; j < i; ++j) graphs[7].edges.push_back({i, j});
  }
  for (const Graph& g : graphs) {
    std::vector<std::vector<int32_t>> columns(static_cast<std::size_t>(g.n));
    for (const auto& [i, j] : g.edges) columns[j].push_back(i);
    const Stored stored = store(g.n, true, columns);
    const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(stored.structure());
    CHECK_MSG(is_permutation_of_n(fenwold::engine::amd_ordering(pattern), g.n), "AMD on %s", g.name);
    CHECK_MSG(is_permutation_of_n(fenwold::engine::colamd_ordering(pattern), g.n), "COLAMD on %s", g.name);
    CHECK_MSG(is_permutation_of_n(fenwold::engine::metis_ordering(pattern), g.n), "METIS on %s", g.name);
  }
  // On a star, eliminating the centre first fills the whole graph: the
  // symmetric orderings must put it last. (COLAMD orders for the product of
  // the pattern with itself, in which the centre is isolated.)
  std::vector<std::vector<int32_t>> star(9);
  for (int32_t v = 1; v < 9; ++v) star[0].push_back(v);
  const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(store(9, true, star).structure());
  CHECK(fenwold::engine::amd_ordering(pattern).back() == 0);
  CHECK(fenwold::engine::metis_ordering(pattern).back() == 0);
}

Stored grid(int32_t kx, int32_t ky, int32_t kz) {
  const int32_t n = kx * ky * kz;
  std::vector<std::vector<int32_t>> columns(static_cast<std::size_t>(n));
  auto id = [&](int32_t x, int32_t y, int32_t z) { return x + kx * (y + ky * z); };
  for (int32_t z = 0; z < kz; ++z) {
    for (int32_t y = 0; y < ky; ++y) {
      for (int32_t x = 0; x < kx; ++x) {
        auto& column = columns[id(x, y, z)];
        column.push_back(id(x, y, z));
        if (x + 1 < kx) column.push_back(id(x + 1, y, z));
        if (y + 1 < ky) column.push_back(id(x, y + 1, z));
        if (z + 1 < kz) column.push_back(id(x, y, z + 1));
      }
    }
  }
  return store(n, true, columns);
}

Stored random_pattern(int32_t n, double degree, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int32_t>> columns(static_cast<std::size_t>(n));
  for (int32_t j = 0; j < n; ++j) {
    columns[j].push_back(j);
    const int extra = std::poisson_distribution<int>(degree / 2)(rng);
    for (int e = 0; e < extra; ++e) columns[j].push_back(static_cast<int32_t>(rng() % n));
  }
  return store(n, true, columns);  // entries above the diagonal are ignored
}

double predicted_flops(const Stored& stored, int32_t method, int32_t* used, const int32_t* order = nullptr) {
  SymbolicOptionsRecord options{};
  options.orderMethod = method;
  options.order = order;
  options.malloc = std::malloc;
  options.free = std::free;
  const auto factor = fenwold::engine::analyse_symmetric(SparseFactorizationLDLT, stored.structure(), options);
  *used = factor->ordering_used;
  return factor->flops;
}

// The default is AMD unless METIS is worth its own time, and then the one
// with fewer predicted flops: METIS on 3-D grids large enough for its saving
// to repay it, never on 2-D grids, strips or small problems, where the
// factorization costs about what METIS itself would.
void test_default_ordering_choice() {
  struct Case {
    std::string name;
    Stored stored;
    bool metis_pays;
  };
  std::vector<Case> cases;
  for (int32_t k : {5, 12, 30, 60, 120}) cases.push_back({"2-D grid " + std::to_string(k), grid(k, k, 1), false});
  cases.push_back({"2-D strip 400 x 8", grid(400, 8, 1), false});
  for (int32_t k : {4, 8, 12}) cases.push_back({"3-D grid " + std::to_string(k), grid(k, k, k), false});
  cases.push_back({"3-D grid 40", grid(40, 40, 40), true});
  cases.push_back({"3-D slab 40 x 40 x 4", grid(40, 40, 4), false});
  for (int32_t n : {200, 2000}) {
    for (double degree : {3.0, 6.0}) {
      cases.push_back({"random " + std::to_string(n) + " degree " + std::to_string(static_cast<int>(degree)),
                       random_pattern(n, degree, static_cast<unsigned>(n) + static_cast<unsigned>(degree)), false});
    }
  }
  for (const Case& c : cases) {
    int32_t used = 0;
    const double amd = predicted_flops(c.stored, SparseOrderAMD, &used);
    const double metis = predicted_flops(c.stored, SparseOrderMetis, &used);
    const double chosen = predicted_flops(c.stored, SparseOrderDefault, &used);
    CHECK_MSG(chosen == (used == SparseOrderAMD ? amd : metis), "%s: used %d", c.name.c_str(), used);
    if (c.metis_pays) {
      CHECK_MSG(used == SparseOrderMetis && metis < amd, "%s: default %.4g, AMD %.4g, METIS %.4g", c.name.c_str(),
                chosen, amd, metis);
    } else {
      CHECK_MSG(used == SparseOrderAMD, "%s: METIS costs more than it saves here", c.name.c_str());
    }
  }
}

// METIS seeds a random number generator held in process-wide state at every
// call: orderings computed at the same time on several threads must still be
// the ones a lone call computes.
// A 2-D grid goes to METIS_NodeND whole, a 3-D grid of 33^3 vertices is
// dissected down to leaves.
void test_concurrent_metis_orderings_match_a_lone_one() {
  for (const Stored& stored : {grid(150, 150, 1), grid(33, 33, 33)}) {
    const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(stored.structure());
    const std::vector<int32_t> alone = fenwold::engine::metis_ordering(pattern);
    CHECK(is_permutation_of_n(alone, stored.n));
    int differing = 0;
    for (int round = 0; round < 4; ++round) {
      std::vector<int32_t> other;
      std::thread helper([&] { other = fenwold::engine::metis_ordering(pattern); });
      const std::vector<int32_t> mine = fenwold::engine::metis_ordering(pattern);
      helper.join();
      differing += (mine != alone) + (other != alone);
    }
    CHECK_MSG(differing == 0, "n = %d: %d of 8 concurrent orderings differ from the lone one", stored.n, differing);
  }
}

// Every vertex of each unknown-per-node block coupled to the same ones: a
// 3-D grid with `dofs` unknowns per node, the pattern of a vector field.
Stored grid_with_unknowns_per_node(int32_t k, int32_t dofs) {
  const Stored nodes = grid(k, k, k);
  std::vector<std::vector<int32_t>> columns(static_cast<std::size_t>(nodes.n) * dofs);
  for (int32_t node = 0; node < nodes.n; ++node) {
    for (int64_t p = nodes.starts[node]; p < nodes.starts[node + 1]; ++p) {
      const int32_t other = nodes.rows[static_cast<std::size_t>(p)];
      for (int32_t a = 0; a < dofs; ++a) {
        for (int32_t b = 0; b < dofs; ++b) columns[node * dofs + a].push_back(other * dofs + b);
      }
    }
  }
  return store(nodes.n * dofs, true, columns);  // entries above the diagonal are ignored
}

// Runs work with the calling thread held to one core, so that nothing it
// does starts a second thread.
template <class Work>
auto on_one_core(Work&& work) {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof(all), &all);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof(one), &one);
  auto result = work();
  sched_setaffinity(0, sizeof(all), &all);
  return result;
}

// The dissection down to leaves ordered by AMD orders a 3-D grid about as
// well as METIS_NodeND and better than AMD alone while the leaves hold up to
// a tenth of it, and the same every time, whether its leaves are ordered on
// a second thread or not; a leaf as large as the graph is AMD's order.
void test_partial_dissection() {
  const Stored stored = grid(16, 16, 16);
  const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(stored.structure());
  int32_t used = 0;
  const double nested = predicted_flops(stored, SparseOrderMetis, &used);
  const double amd = predicted_flops(stored, SparseOrderAMD, &used);
  for (int32_t leaf : {1, 60, 300}) {
    const std::vector<int32_t> order = fenwold::engine::partial_dissection_ordering(pattern, leaf);
    CHECK_MSG(is_permutation_of_n(order, stored.n), "leaf %d", leaf);
    CHECK_MSG(order == fenwold::engine::partial_dissection_ordering(pattern, leaf), "leaf %d", leaf);
    CHECK_MSG(order == on_one_core([&] { return fenwold::engine::partial_dissection_ordering(pattern, leaf); }),
              "leaf %d: another order on one core", leaf);
    const double flops = predicted_flops(stored, SparseOrderUser, &used, order.data());
    CHECK_MSG(flops < 1.15 * nested && flops < amd, "leaf %d: %.4g flops, METIS_NodeND %.4g, AMD %.4g", leaf,
              flops, nested, amd);
  }
  CHECK(fenwold::engine::partial_dissection_ordering(pattern, stored.n) == fenwold::engine::amd_ordering(pattern));
  // Three unknowns per node: METIS_NodeND merges them, so METIS's ordering
  // of this graph of 35 937 unknowns is NodeND's and keeps each node's
  // unknowns together.
  const Stored vector_field = grid_with_unknowns_per_node(23, 3);
  const SymmetricPattern field = fenwold::engine::build_symmetric_pattern(vector_field.structure());
  const std::vector<int32_t> order = fenwold::engine::metis_ordering(field);
  CHECK(is_permutation_of_n(order, vector_field.n));
  std::vector<int32_t> position(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) position[static_cast<std::size_t>(order[k])] = static_cast<int32_t>(k);
  int32_t scattered = 0;
  for (int32_t node = 0; node < vector_field.n / 3; ++node) {
    const auto [low, high] = std::minmax({position[3 * node], position[3 * node + 1], position[3 * node + 2]});
    scattered += high - low != 2;
  }
  CHECK_MSG(scattered == 0, "%d nodes' unknowns not ordered together", scattered);
}


// The widest breadth-first level from a vertex of least degree: k on a
// k x k grid (from a corner, the anti-diagonals), 3k^2/4 rounded down on a
// k^3 grid (the middle diagonal plane), none on a star once its dense centre
// is left out.
void test_widest_level() {
  struct Case {
    std::string name;
    Stored stored;
    int64_t widest;
  };
  std::vector<std::vector<int32_t>> star(1);
  for (int32_t v = 1; v < 400; ++v) star[0].push_back(v);
  star.resize(400);
  const std::vector<Case> cases = {
      {"2-D grid 30", grid(30, 30, 1), 30},
      {"2-D strip 50 x 4", grid(50, 4, 1), 4},
      {"3-D grid 10", grid(10, 10, 10), 75},
      {"star of 400", store(400, true, star), 0},
      {"no edges", grid(1, 1, 1), 0},
  };
  for (const Case& c : cases) {
    const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(c.stored.structure());
    CHECK_MSG(c.widest == 0 || fenwold::engine::has_level_at_least(pattern, c.widest), "%s: no level of %lld",
              c.name.c_str(), static_cast<long long>(c.widest));
    CHECK_MSG(!fenwold::engine::has_level_at_least(pattern, std::max<int64_t>(c.widest + 1, 2)),
              "%s: a level wider than %lld", c.name.c_str(), static_cast<long long>(c.widest));
  }
}

// A saddle-point pattern: a 2-D grid block and `constraints` rows, each
// coupling `per_row` random grid vertices.
Stored saddle_point(int32_t k, int32_t constraints, int32_t per_row, unsigned seed) {
  const Stored block = grid(k, k, 1);
  const int32_t n = k * k + constraints;
  std::vector<std::vector<int32_t>> columns(static_cast<std::size_t>(n));
  for (int32_t j = 0; j < k * k; ++j) {
    for (int64_t p = block.starts[j]; p < block.starts[j + 1]; ++p) columns[j].push_back(block.rows[p]);
  }
  std::mt19937 rng(seed);
  for (int32_t c = 0; c < constraints; ++c) {
    for (int32_t t = 0; t < per_row; ++t) columns[rng() % (k * k)].push_back(k * k + c);
  }
  return store(n, true, columns);
}

// METIS refines separators once on meshes and fully elsewhere: a KKT system
// refined once gets 20 to 50 % more fill, a mesh refined fully only a slower
// analysis.
void test_mesh_like_graphs() {
  struct Case {
    std::string name;
    Stored stored;
    bool mesh;
  };
  const std::vector<Case> cases = {
      {"2-D grid 150", grid(150, 150, 1), true},
      {"3-D grid 30", grid(30, 30, 30), true},
      {"3-D slab 60 x 60 x 6", grid(60, 60, 6), true},
      {"2-D strip 2000 x 4", grid(2000, 4, 1), true},
      {"saddle point 100^2 + 3000 rows of 8", saddle_point(100, 3000, 8, 11), false},
      {"random 20000 degree 6", random_pattern(20000, 6.0, 7), false},
  };
  for (const Case& c : cases) {
    const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(c.stored.structure());
    CHECK_MSG(fenwold::engine::mesh_like(pattern) == c.mesh, "%s: mesh_like should be %d", c.name.c_str(),
              static_cast<int>(c.mesh));
  }
}

// The default ordering on one core, where METIS cannot start early on another.
fenwold::engine::EliminationPlan default_plan_on_one_core(const SymmetricPattern& pattern, int32_t* used) {
  return on_one_core([&] { return fenwold::engine::plan_with_ordering(pattern, SparseOrderDefault, nullptr, {}, used); });
}

// Two graphs side by side, the second one's vertices numbered after the first's.
Stored beside(const Stored& a, const Stored& b) {
  Stored both = a;
  both.n = a.n + b.n;
  for (int32_t j = 0; j < b.n; ++j) {
    for (int64_t p = b.starts[j]; p < b.starts[j + 1]; ++p) both.rows.push_back(b.rows[p] + a.n);
    both.starts.push_back(static_cast<int64_t>(both.rows.size()));
  }
  return both;
}

// With two cores METIS may start before AMD's plan says whether it is to be
// tried; the default must still pick the ordering (and the same permutation)
// it picks on one core: where the early METIS plan is kept (random graphs,
// the trial due), and where it must be thrown away though it predicts fewer
// flops (a 3-D grid 30, below the trial threshold, beside a binary tree whose
// levels are as wide as a large 3-D mesh's).
void test_default_ordering_same_on_one_and_two_cores() {
  struct Case {
    std::string name;
    Stored stored;
  };
  std::vector<std::vector<int32_t>> tree(32767);
  for (int32_t v = 1; v < 32767; ++v) tree[(v - 1) / 2].push_back(v);
  const std::vector<Case> cases = {
      {"random 8000 degree 6", random_pattern(8000, 6.0, 11)},
      {"random 12000 degree 4", random_pattern(12000, 4.0, 12)},
      {"3-D grid 30 beside a binary tree", beside(grid(30, 30, 30), store(32767, true, tree))},
  };
  const fenwold::engine::AnalysisSettings settings;
  if (fenwold::engine::available_cores() < 2) std::printf("test_ordering: one core, METIS never starts early here\n");
  for (const Case& c : cases) {
    const SymmetricPattern pattern = fenwold::engine::build_symmetric_pattern(c.stored.structure());
    const double level_cost = settings.concurrent_trial_level_cost_per_entry * static_cast<double>(pattern.edge_entries());
    CHECK_MSG(pattern.edge_entries() >= settings.concurrent_trial_min_entries &&
                  fenwold::engine::has_level_at_least(pattern, static_cast<int64_t>(std::ceil(std::cbrt(level_cost)))),
              "%s: METIS would not start early, the case shows nothing", c.name.c_str());
    int32_t used_one = 0;
    int32_t used_all = 0;
    const auto one = default_plan_on_one_core(pattern, &used_one);
    const auto all = fenwold::engine::plan_with_ordering(pattern, SparseOrderDefault, nullptr, settings, &used_all);
    CHECK_MSG(used_one == used_all && one.perm == all.perm, "%s: one core used %d, all cores used %d%s",
              c.name.c_str(), used_one, used_all, used_one == used_all ? " with another permutation" : "");
  }
}

}  // namespace

int main() {
  test_pattern_from_either_triangle();
  test_orderings_on_small_graphs();
  test_default_ordering_choice();
  test_concurrent_metis_orderings_match_a_lone_one();
  test_partial_dissection();
  test_widest_level();
  test_mesh_like_graphs();
  test_default_ordering_same_on_one_and_two_cores();
  return fenwold_test::finish("test_ordering");
}
