#include <metis.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine/common/core_count.h"
#include "engine/ordering/fill_reducing_orderings.h"
#include "engine/ordering/level_structure.h"

namespace fenwold::engine {
namespace {

// METIS seeds a random number generator kept in process-wide state at every
// call and draws from it throughout: two calls at once interleave their
// draws, a data race that makes both orderings depend on timing. One call at
// a time keeps every ordering the one a lone call computes.
std::mutex& metis_call_lock() {
  static std::mutex lock;
  return lock;
}

// Graphs of at least kDissectedFrom vertices are dissected down to subgraphs
// of at most kLeafVertices, which AMD orders; smaller ones go to METIS_NodeND
// whole. Measured on 3-D meshes, 2-D grids and saddle-point systems
// (docs/engine.md): on the large ones the leaves' AMD orders cost no more
// flops than METIS's last levels, which cost as much time as the first ones;
// on smaller and denser graphs (SiNa, 3-D meshes of 30^3) they cost 7-25 %
// more flops.
constexpr int32_t kDissectedFrom = 32000;
constexpr int32_t kLeafVertices = 1000;
// METIS_NodeND first merges vertices of equal closed neighbourhoods (the
// unknowns of one mesh node, say) when that leaves fewer than this share of
// them; the dissection here does not, so such graphs stay with NodeND.
constexpr double kCompressibleShare = 0.85;
// Separators nested deeper than this (only on graphs that split very
// unevenly) leave their parts to AMD.
constexpr int kDeepestSeparator = 64;

// METIS refines each separator by up to NITER passes (10 by default). On
// meshes one pass leaves separators about as good (3-D Laplacians 30^3 to
// 50^3 and Stokes systems: flops +1 % to +7.5 %, helmholtz2d:700 -4 %) for a
// quarter less METIS time; on KKT systems and denser graphs (SiNa) the other
// passes save 6 to 25 % of the flops (docs/engine.md). Meshes are told apart
// by their narrow breadth-first levels: no level w with w^3 at or above this
// much per graph entry (meshes measured 175 to 1.25e4, SiNa 5.7e4, KKT
// systems 1.7e6 and more).
constexpr double kMeshLevelCostPerEntry = 2.0e4;
constexpr idx_t kMeshRefinementPasses = 1;

struct MetisOptions {
  idx_t values[METIS_NOPTIONS];

  explicit MetisOptions(bool mesh) {
    METIS_SetDefaultOptions(values);
    values[METIS_OPTION_NUMBERING] = 0;
    if (mesh) values[METIS_OPTION_NITER] = kMeshRefinementPasses;
  }
};

void check_metis_status(int status) {
  if (status == METIS_ERROR_MEMORY) throw std::bad_alloc();
  if (status != METIS_OK) throw std::runtime_error("METIS rejected the graph");
}

// METIS_NodeND on a pattern, one refinement pass per separator on a mesh;
// its perm: position k of the ordered matrix is vertex perm[k]. Takes the
// caller's hold of the lock.
std::vector<int32_t> node_nested_dissection(const SymmetricPattern& pattern, bool mesh) {
  // METIS_NodeND takes non-const arrays; hand it copies.
  std::vector<idx_t> start(pattern.start);
  std::vector<idx_t> adjacent(pattern.adjacent);
  std::vector<idx_t> perm(static_cast<std::size_t>(pattern.n));
  std::vector<idx_t> inverse(static_cast<std::size_t>(pattern.n));
  idx_t vertices = pattern.n;
  MetisOptions options(mesh);
  check_metis_status(
      METIS_NodeND(&vertices, start.data(), adjacent.data(), nullptr, options.values, perm.data(), inverse.data()));
  return perm;
}

// Whether fewer than kCompressibleShare of the vertices have distinct closed
// neighbourhoods, judged by an order-free hash of each (equal neighbourhoods
// hash alike; a collision only makes the graph look more compressible).
bool compressible(const SymmetricPattern& pattern) {
  const auto mix = [](uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  };
  std::vector<uint64_t> signature(static_cast<std::size_t>(pattern.n));
  for (int32_t v = 0; v < pattern.n; ++v) {
    uint64_t sum = mix(static_cast<uint64_t>(v)) + static_cast<uint64_t>(pattern.degree(v)) * 0x2545f4914f6cdd1dULL;
    for (int32_t p = pattern.start[v]; p < pattern.start[v + 1]; ++p) {
      sum += mix(static_cast<uint64_t>(pattern.adjacent[p]));
    }
    signature[static_cast<std::size_t>(v)] = sum;
  }
  std::sort(signature.begin(), signature.end());
  const auto distinct = std::unique(signature.begin(), signature.end()) - signature.begin();
  return static_cast<double>(distinct) < kCompressibleShare * pattern.n;
}

// The subgraph of `graph` induced by `vertices`, renumbered in their order;
// `local` (graph.n entries, all -1) maps a graph vertex to its number while
// the subgraph is built and is left all -1 again.
SymmetricPattern induced_subgraph(const SymmetricPattern& graph, const std::vector<int32_t>& vertices,
                                  std::vector<int32_t>& local) {
  SymmetricPattern sub;
  sub.n = static_cast<int32_t>(vertices.size());
  for (int32_t k = 0; k < sub.n; ++k) local[static_cast<std::size_t>(vertices[k])] = k;
  sub.start.assign(static_cast<std::size_t>(sub.n) + 1, 0);
  for (int32_t k = 0; k < sub.n; ++k) {
    const int32_t v = vertices[k];
    for (int32_t p = graph.start[v]; p < graph.start[v + 1]; ++p) {
      const int32_t w = local[static_cast<std::size_t>(graph.adjacent[p])];
      if (w >= 0) sub.adjacent.push_back(w);
    }
    sub.start[static_cast<std::size_t>(k) + 1] = static_cast<int32_t>(sub.adjacent.size());
  }
  for (const int32_t v : vertices) local[static_cast<std::size_t>(v)] = -1;
  return sub;
}

// A part of the dissection's order: the vertices of a separator, or of a
// leaf, which AMD puts in order where it lies.
struct Segment {
  std::vector<int32_t> vertices;
};

// A subgraph's order (positions in `vertices`) as the graph's vertices.
std::vector<int32_t> as_graph_vertices(const std::vector<int32_t>& vertices, const std::vector<int32_t>& order) {
  std::vector<int32_t> ordered(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) ordered[k] = vertices[static_cast<std::size_t>(order[k])];
  return ordered;
}

void order_leaf(const SymmetricPattern& graph, Segment& leaf, std::vector<int32_t>& local) {
  leaf.vertices = as_graph_vertices(leaf.vertices, amd_ordering(induced_subgraph(graph, leaf.vertices, local)));
}

// The leaves waiting for AMD, taken by whichever thread comes first: the
// dissection's thread between its METIS calls hands them over, and a second
// thread orders them meanwhile. Each leaf's order depends on the leaf alone,
// so the result does not depend on which thread took it.
class LeafQueue {
 public:
  explicit LeafQueue(const SymmetricPattern& graph) : graph_(graph) {}

  void push(Segment* leaf) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(leaf);
    }
    ready_.notify_one();
  }
  // No more leaves come.
  void close() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // Orders leaves until the queue is closed and empty. The first failure
  // (out of memory) is kept for the dissection's thread and ends the work.
  void work(bool wait_for_more) noexcept {
    std::vector<int32_t> local(static_cast<std::size_t>(graph_.n), -1);
    for (;;) {
      Segment* leaf = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait_for_more) ready_.wait(lock, [&] { return closed_ || failure_ || !waiting_.empty(); });
        if (failure_ || waiting_.empty()) return;
        leaf = waiting_.front();
        waiting_.pop_front();
      }
      try {
        order_leaf(graph_, *leaf, local);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        ready_.notify_all();
        return;
      }
    }
  }
  void rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  const SymmetricPattern& graph_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Segment*> waiting_;
  bool closed_ = false;
  std::exception_ptr failure_;
};

// Nested dissection by METIS's vertex separators down to subgraphs of at most
// `leaf` vertices, each ordered by AMD; every separator follows the two parts
// it separates. METIS_NodeND bisects on down to about a hundred vertices, and
// each level costs about as much as the first; stopping at large leaves saves
// those levels where AMD orders a leaf about as well. With two cores the
// leaves are ordered on the second one while the separators go on (a sixth of
// the dissection's time on the 3-D Laplacian 40^3); METIS itself runs on one
// thread only (see metis_call_lock).
class PartialDissection {
 public:
  PartialDissection(const SymmetricPattern& graph, int32_t leaf, bool mesh)
      : graph_(graph), leaf_(leaf), mesh_(mesh), local_(static_cast<std::size_t>(graph.n), -1), queue_(graph) {}

  std::vector<int32_t> run() {
    std::vector<int32_t> all(static_cast<std::size_t>(graph_.n));
    std::iota(all.begin(), all.end(), 0);
    {
      std::jthread helper;
      if (available_cores() >= 2) {
        try {
          helper = std::jthread([this] { queue_.work(true); });
        } catch (const std::system_error&) {
        }
      }
      try {
        dissect(std::move(all), 0);
      } catch (...) {
        queue_.close();
        throw;
      }
      queue_.close();
      queue_.work(false);  // the leaves the helper has not taken yet
    }
    queue_.rethrow_failure();
    std::vector<int32_t> order;
    order.reserve(static_cast<std::size_t>(graph_.n));
    for (const auto& segment : segments_) order.insert(order.end(), segment->vertices.begin(), segment->vertices.end());
    return order;
  }

 private:
  void add_segment(std::vector<int32_t> vertices, bool leaf) {
    segments_.push_back(std::make_unique<Segment>(Segment{std::move(vertices)}));
    if (leaf) queue_.push(segments_.back().get());
  }

  void dissect(std::vector<int32_t> vertices, int depth) {
    if (vertices.empty()) return;
    if (static_cast<int32_t>(vertices.size()) <= leaf_ || depth >= kDeepestSeparator) {
      add_segment(std::move(vertices), true);
      return;
    }
    SymmetricPattern sub = induced_subgraph(graph_, vertices, local_);
    if (sub.adjacent.empty()) {
      add_segment(std::move(vertices), true);
      return;
    }
    idx_t count = sub.n;
    idx_t separator_size = 0;
    std::vector<idx_t> part(static_cast<std::size_t>(sub.n));
    MetisOptions options(mesh_);
    check_metis_status(METIS_ComputeVertexSeparator(&count, sub.start.data(), sub.adjacent.data(), nullptr,
                                                    options.values, &separator_size, part.data()));
    std::vector<int32_t> first, second, separator;
    for (int32_t k = 0; k < sub.n; ++k) {
      const int32_t v = vertices[static_cast<std::size_t>(k)];
      (part[static_cast<std::size_t>(k)] == 0 ? first : part[static_cast<std::size_t>(k)] == 1 ? second : separator)
          .push_back(v);
    }
    if (first.empty() || second.empty()) {
      // No split (a graph METIS finds no separator of): its own dissection.
      add_segment(as_graph_vertices(vertices, node_nested_dissection(sub, mesh_)), false);
      return;
    }
    sub = SymmetricPattern{};  // the parts build their own
    part = std::vector<idx_t>{};
    vertices = std::vector<int32_t>{};
    dissect(std::move(first), depth + 1);
    dissect(std::move(second), depth + 1);
    add_segment(std::move(separator), false);
  }

  const SymmetricPattern& graph_;
  const int32_t leaf_;
  const bool mesh_;  // the whole graph's mesh_like, used for every part
  std::vector<int32_t> local_;  // graph vertex -> its index in the subgraph being built, else -1
  std::vector<std::unique_ptr<Segment>> segments_;  // the order, part by part
  LeafQueue queue_;
};

bool degenerate(const SymmetricPattern& pattern) { return pattern.n <= 2 || pattern.adjacent.empty(); }

std::vector<int32_t> identity(int32_t n) {
  std::vector<int32_t> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 0);
  return perm;
}

}  // namespace

bool mesh_like(const SymmetricPattern& pattern) {
  const double level_cost = kMeshLevelCostPerEntry * static_cast<double>(pattern.edge_entries());
  return !has_level_at_least(pattern, static_cast<int64_t>(std::ceil(std::cbrt(level_cost))));
}

std::vector<int32_t> partial_dissection_ordering(const SymmetricPattern& pattern, int32_t leaf) {
  static_assert(sizeof(idx_t) == sizeof(int32_t), "METIS is used with 32-bit idx_t");
  if (degenerate(pattern)) return identity(pattern.n);
  const bool mesh = mesh_like(pattern);
  const std::lock_guard<std::mutex> one_call_at_a_time(metis_call_lock());
  return PartialDissection(pattern, std::max<int32_t>(leaf, 1), mesh).run();
}

std::vector<int32_t> metis_ordering(const SymmetricPattern& pattern) {
  static_assert(sizeof(idx_t) == sizeof(int32_t), "METIS is used with 32-bit idx_t");
  // With no edges, or at most two vertices, no order causes fill, so any
  // order is as good as a nested dissection: return the identity rather than
  // rely on METIS for degenerate graphs.
  if (degenerate(pattern)) return identity(pattern.n);
  if (pattern.n >= kDissectedFrom && !compressible(pattern)) {
    return partial_dissection_ordering(pattern, kLeafVertices);
  }
  const bool mesh = mesh_like(pattern);
  const std::lock_guard<std::mutex> one_call_at_a_time(metis_call_lock());
  return node_nested_dissection(pattern, mesh);
}

}  // namespace fenwold::engine
