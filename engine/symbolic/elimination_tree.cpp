#include "engine/symbolic/elimination_tree.h"

namespace fenwold::engine {

std::vector<int32_t> elimination_tree(const SymmetricPattern& pattern, const std::vector<int32_t>& perm,
                                      const std::vector<int32_t>& iperm) {
  const int32_t n = pattern.n;
  std::vector<int32_t> parent(static_cast<std::size_t>(n), -1);
  // ancestor[] short-cuts the paths already walked towards the current column.
  std::vector<int32_t> ancestor(static_cast<std::size_t>(n), -1);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t vertex = perm[k];
    for (int32_t p = pattern.start[vertex]; p < pattern.start[vertex + 1]; ++p) {
      int32_t node = iperm[pattern.adjacent[p]];
      while (node != -1 && node < k) {
        const int32_t next = ancestor[node];
        ancestor[node] = k;
        if (next == -1) parent[node] = k;
        node = next;
      }
    }
  }
  return parent;
}

std::vector<int32_t> tree_postorder(const std::vector<int32_t>& parent) {
  const auto n = static_cast<int32_t>(parent.size());
  // Child lists threaded through head/next; filling in decreasing order
  // leaves each list ascending.
  std::vector<int32_t> head(static_cast<std::size_t>(n), -1);
  std::vector<int32_t> next(static_cast<std::size_t>(n), -1);
  for (int32_t j = n - 1; j >= 0; --j) {
    if (parent[j] == -1) continue;
    next[j] = head[parent[j]];
    head[parent[j]] = j;
  }
  std::vector<int32_t> post;
  post.reserve(static_cast<std::size_t>(n));
  // Reserved at once: a path is n deep, and growing by doubling costs an
  // allocation per doubling, which small problems notice.
  std::vector<int32_t> stack;
  stack.reserve(static_cast<std::size_t>(n));
  for (int32_t root = 0; root < n; ++root) {
    if (parent[root] != -1) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const int32_t node = stack.back();
      const int32_t child = head[node];
      if (child == -1) {
        stack.pop_back();
        post.push_back(node);
      } else {
        head[node] = next[child];  // consume the child before descending
        stack.push_back(child);
      }
    }
  }
  return post;
}

namespace {

struct RowSubtreeState {
  std::vector<int32_t> first;      // smallest column of each subtree (postorder)
  std::vector<int32_t> max_first;  // largest first[] of a leaf seen per row
  std::vector<int32_t> prev_leaf;  // previous leaf per row
  std::vector<int32_t> ancestor;   // disjoint-set forest over finished columns
};

// For a nonzero A(i, j), classifies column j within the row subtree of row
// i: 0 when j is not a leaf of it (j >= i, or a descendant of j was already
// seen in row i), 1 for its first leaf, 2 for a later leaf, in which case
// *lca receives the least common ancestor of j and the previous leaf
// (path-compressed).
int leaf_kind(int32_t i, int32_t j, RowSubtreeState& state, int32_t* lca) {
  if (i <= j || state.first[j] <= state.max_first[i]) return 0;
  state.max_first[i] = state.first[j];
  const int32_t previous = state.prev_leaf[i];
  state.prev_leaf[i] = j;
  if (previous == -1) return 1;
  int32_t root = previous;
  while (root != state.ancestor[root]) root = state.ancestor[root];
  for (int32_t node = previous; node != root;) {
    const int32_t up = state.ancestor[node];
    state.ancestor[node] = root;
    node = up;
  }
  *lca = root;
  return 2;
}

}  // namespace

std::vector<int32_t> column_counts(const SymmetricPattern& pattern, const std::vector<int32_t>& perm,
                                   const std::vector<int32_t>& iperm, const std::vector<int32_t>& parent) {
  const int32_t n = pattern.n;
  RowSubtreeState state;
  state.first.assign(static_cast<std::size_t>(n), -1);
  state.max_first.assign(static_cast<std::size_t>(n), -1);
  state.prev_leaf.assign(static_cast<std::size_t>(n), -1);
  state.ancestor.resize(static_cast<std::size_t>(n));

  // delta[j] collects +1 for j being a leaf of a row subtree (or of the
  // tree), -1 at each repeated least common ancestor and -1 at each parent;
  // summing delta over subtrees gives the counts.
  std::vector<int32_t> delta(static_cast<std::size_t>(n), 0);
  for (int32_t k = 0; k < n; ++k) {
    delta[k] = state.first[k] == -1 ? 1 : 0;
    for (int32_t j = k; j != -1 && state.first[j] == -1; j = parent[j]) state.first[j] = k;
    state.ancestor[k] = k;
  }
  for (int32_t j = 0; j < n; ++j) {
    if (parent[j] != -1) --delta[parent[j]];
    const int32_t vertex = perm[j];
    for (int32_t p = pattern.start[vertex]; p < pattern.start[vertex + 1]; ++p) {
      const int32_t i = iperm[pattern.adjacent[p]];
      int32_t lca = -1;
      const int kind = leaf_kind(i, j, state, &lca);
      if (kind >= 1) ++delta[j];
      if (kind == 2) --delta[lca];
    }
    if (parent[j] != -1) state.ancestor[j] = parent[j];
  }
  for (int32_t j = 0; j < n; ++j) {
    if (parent[j] != -1) delta[parent[j]] += delta[j];
  }
  return delta;
}

}  // namespace fenwold::engine
