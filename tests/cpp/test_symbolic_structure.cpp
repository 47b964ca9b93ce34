// The symbolic factor against a brute-force dense symbolic elimination, on
// random small patterns that exercise the input rules (either triangle,
// entries of the other triangle, missing diagonals, duplicates, unsorted
// rows, empty and dense columns, several components), for every ordering.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/sparse_platform.h"
#include "engine/symbolic/symbolic_analysis.h"
#include "tests/cpp/check.h"
#include "tests/cpp/structure_record.h"

using fenwold::engine::AnalysisSettings;
using fenwold::engine::SymbolicFactor;

namespace {

struct TestPattern {
  std::string label;
  int32_t n = 0;
  bool lower = false;
  std::vector<int64_t> column_starts;
  std::vector<int32_t> row_indices;
  // used[i * n + j] for i >= j: the symmetric matrix has a structural entry
  // (i, j) off the diagonal.
  std::vector<char> used;

  MatrixStructureRecord structure() const {
    return fenwold_test::symmetric_structure(n, column_starts, row_indices, lower);
  }
  bool edge(int32_t i, int32_t j) const { return i > j ? used[i * n + j] != 0 : used[j * n + i] != 0; }
};

enum class Shape { Random, Banded, Arrow, Components, Diagonal };

// Builds a pattern of the given shape, then stores it with the quirks the
// analysis must tolerate.
TestPattern make_pattern(Shape shape, int32_t n, bool lower, std::mt19937& rng) {
  TestPattern t;
  t.n = n;
  t.lower = lower;
  t.used.assign(static_cast<std::size_t>(n) * n, 0);
  auto coin = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
  auto connect = [&](int32_t a, int32_t b) {
    if (a != b) t.used[std::max(a, b) * n + std::min(a, b)] = 1;
  };
  const int32_t components = 1 + static_cast<int32_t>(rng() % 3);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < i; ++j) {
      switch (shape) {
        case Shape::Random: if (coin(2.5 / n)) connect(i, j); break;
        case Shape::Banded: if (i - j <= 3 && coin(0.7)) connect(i, j); break;
        case Shape::Arrow: if (j < 2 || coin(1.5 / n)) connect(i, j); break;
        case Shape::Components: if (i % components == j % components && coin(6.0 / n)) connect(i, j); break;
        case Shape::Diagonal: break;
      }
    }
  }
  // Columns as (row, keep-flag) lists: entries of the named triangle, the
  // diagonal most of the time, a few duplicates and a few entries of the
  // other triangle that must be ignored, in shuffled order.
  std::vector<std::vector<int32_t>> columns(static_cast<std::size_t>(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) {
    if (coin(0.8)) columns[i].push_back(i);
    for (int32_t j = 0; j < i; ++j) {
      if (!t.used[i * n + j]) continue;
      const int32_t row = lower ? i : j;
      const int32_t col = lower ? j : i;
      columns[col].push_back(row);
      if (coin(0.05)) columns[col].push_back(row);
    }
  }
  for (int32_t k = 0; k < n / 4; ++k) {
    const auto a = static_cast<int32_t>(rng() % n);
    const auto b = static_cast<int32_t>(rng() % n);
    if (a == b) continue;
    // (row, col) strictly in the other triangle
    const int32_t row = lower ? std::min(a, b) : std::max(a, b);
    const int32_t col = lower ? std::max(a, b) : std::min(a, b);
    columns[col].push_back(row);
  }
  // A non-zero first column start: the value array begins elsewhere.
  const int64_t base = static_cast<int64_t>(rng() % 3);
  t.row_indices.assign(static_cast<std::size_t>(base), -1);
  t.column_starts.push_back(base);
  for (auto& rows : columns) {
    std::shuffle(rows.begin(), rows.end(), rng);
    t.row_indices.insert(t.row_indices.end(), rows.begin(), rows.end());
    t.column_starts.push_back(static_cast<int64_t>(t.row_indices.size()));
  }
  return t;
}

// Structure of every column of L for the permuted pattern, by dense
// symbolic elimination: column k holds k and every i > k with L(i, k) != 0.
std::vector<std::set<int32_t>> brute_force_structure(const TestPattern& t, const std::vector<int32_t>& perm) {
  const int32_t n = t.n;
  std::vector<std::vector<char>> filled(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t b = 0; b < n; ++b) {
      if (a != b && t.edge(perm[a], perm[b])) filled[std::max(a, b)][std::min(a, b)] = 1;
    }
  }
  std::vector<std::set<int32_t>> structure(static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    structure[k].insert(k);
    for (int32_t i = k + 1; i < n; ++i) {
      if (filled[i][k]) structure[k].insert(i);
    }
    for (int32_t a : structure[k]) {
      for (int32_t b : structure[k]) {
        if (a > b && b > k) filled[a][b] = 1;
      }
    }
  }
  return structure;
}

bool is_permutation_of_n(const int32_t* values, int32_t n) {
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (int32_t k = 0; k < n; ++k) {
    if (values[k] < 0 || values[k] >= n || seen[values[k]]) return false;
    seen[values[k]] = 1;
  }
  return true;
}

// Numbering, tree and children: every front's subtree is the contiguous
// range of numbers ending at the front, and children are listed ascending.
void check_front_tree(const SymbolicFactor& f, const std::string& label) {
  CHECK_MSG(f.front_start[0] == 0 && f.front_start[f.nfronts] == f.n, "%s", label.c_str());
  std::vector<int32_t> subtree(static_cast<std::size_t>(f.nfronts), 1);
  for (int32_t s = 0; s < f.nfronts; ++s) {
    CHECK_MSG(f.front_cols(s) >= 1, "%s front %d has no columns", label.c_str(), s);
    for (int32_t c = f.front_start[s]; c < f.front_start[s + 1]; ++c) CHECK(f.column_front[c] == s);
    const int32_t p = f.front_parent[s];
    CHECK_MSG(p == -1 || p > s, "%s parent of %d is %d", label.c_str(), s, p);
    if (p > s) subtree[p] += subtree[s];
  }
  for (int32_t s = 0; s < f.nfronts; ++s) {
    for (int32_t t = s - subtree[s] + 1; t <= s; ++t) {
      int32_t a = t;
      while (a != -1 && a != s) a = f.front_parent[a];
      CHECK_MSG(a == s, "%s: front %d inside the range of %d is not its descendant", label.c_str(), t, s);
    }
    std::vector<int32_t> expected;
    for (int32_t t = 0; t < s; ++t) {
      if (f.front_parent[t] == s) expected.push_back(t);
    }
    std::vector<int32_t> listed(f.children.begin() + f.child_ptr[s], f.children.begin() + f.child_ptr[s + 1]);
    CHECK_MSG(listed.size() == expected.size() && std::is_sorted(listed.begin(), listed.end()) &&
                  std::is_permutation(listed.begin(), listed.end(), expected.begin()),
              "%s: children of %d", label.c_str(), s);
  }
}

// Row lists against the brute-force structure; exact: every column's
// structure is precisely the tail of its front's row list.
void check_rows(const SymbolicFactor& f, const std::vector<std::set<int32_t>>& structure, bool exact,
                const std::string& label) {
  int64_t true_entries = 0;
  double true_flops = 0.0;
  for (int32_t s = 0; s < f.nfronts; ++s) {
    const int32_t first = f.front_start[s];
    const int32_t* rows = f.rows.data() + f.row_ptr[s];
    const int32_t m = f.front_rows(s);
    const int32_t c = f.front_cols(s);
    CHECK_MSG(m >= c, "%s", label.c_str());
    for (int32_t t = 0; t < c && t < m; ++t) CHECK_MSG(rows[t] == first + t, "%s own columns of %d", label.c_str(), s);
    for (int32_t t = c; t < m; ++t) {
      CHECK_MSG(rows[t] >= first + c && (t == c || rows[t] > rows[t - 1]), "%s rows of %d", label.c_str(), s);
    }
    std::set<int32_t> front_union;
    for (int32_t t = 0; t < c; ++t) {
      const std::set<int32_t>& column = structure[first + t];
      front_union.insert(column.begin(), column.end());
      const std::set<int32_t> tail(rows + t, rows + m);
      if (exact) {
        CHECK_MSG(tail == column, "%s: column %d of front %d", label.c_str(), first + t, s);
      } else {
        CHECK_MSG(std::includes(tail.begin(), tail.end(), column.begin(), column.end()), "%s: column %d of front %d",
                  label.c_str(), first + t, s);
      }
      true_entries += static_cast<int64_t>(column.size());
      const auto below = static_cast<double>(column.size() - 1);
      true_flops += below * below;
      // The elimination tree parent of the column: inside the front except
      // for its last column, whose parent lies in the parent front.
      const int32_t parent = column.size() > 1 ? *std::next(column.begin()) : -1;
      if (t + 1 < c) {
        CHECK_MSG(parent >= first && parent < first + c, "%s: tree parent of column %d", label.c_str(), first + t);
      } else {
        CHECK_MSG((parent == -1 && f.front_parent[s] == -1) || (parent != -1 && f.column_front[parent] == f.front_parent[s]),
                  "%s: parent of front %d", label.c_str(), s);
      }
    }
    CHECK_MSG(front_union == std::set<int32_t>(rows, rows + m), "%s: rows of front %d are not the union",
              label.c_str(), s);
  }
  if (exact) {
    CHECK_MSG(f.nnz_l == true_entries, "%s nnz_l %lld vs %lld", label.c_str(), static_cast<long long>(f.nnz_l),
              static_cast<long long>(true_entries));
    CHECK_MSG(f.flops == true_flops, "%s flops %g vs %g", label.c_str(), f.flops, true_flops);
  } else {
    CHECK_MSG(f.nnz_l >= true_entries && f.flops >= true_flops, "%s", label.c_str());
  }
}

// Every entry of the named triangle appears once, at its own value
// position, in the front and local position of (max, min) of its permuted
// indices; no other entry appears.
void check_entry_map(const TestPattern& t, const SymbolicFactor& f, const std::string& label) {
  CHECK(f.entry_base == t.column_starts[0]);
  CHECK(f.nnz == t.column_starts[t.n] - t.column_starts[0]);
  std::vector<int32_t> column_of(t.row_indices.size(), -1);
  for (int32_t j = 0; j < t.n; ++j) {
    for (int64_t p = t.column_starts[j]; p < t.column_starts[j + 1]; ++p) column_of[p] = j;
  }
  std::vector<int> seen(t.row_indices.size(), 0);
  for (int32_t s = 0; s < f.nfronts; ++s) {
    for (int64_t q = f.entry_ptr[s]; q < f.entry_ptr[s + 1]; ++q) {
      const int64_t p = f.entry_source[q];
      if (p < t.column_starts[0] || p >= t.column_starts[t.n]) {
        CHECK_MSG(false, "%s: source %lld out of range", label.c_str(), static_cast<long long>(p));
        continue;
      }
      ++seen[p];
      const int32_t pi = f.iperm[t.row_indices[p]];
      const int32_t pj = f.iperm[column_of[p]];
      const int32_t column = std::min(pi, pj);
      const int32_t row = std::max(pi, pj);
      CHECK_MSG(f.column_front[column] == s, "%s", label.c_str());
      CHECK_MSG(f.entry_col[q] == column - f.front_start[s], "%s", label.c_str());
      CHECK_MSG(f.entry_permuted[q].row == row && f.entry_permuted[q].col == column, "%s", label.c_str());
      CHECK_MSG(f.entry_row[q] >= f.entry_col[q] && f.entry_row[q] < f.front_rows(s) &&
                    f.rows[f.row_ptr[s] + f.entry_row[q]] == row,
                "%s: entry %lld maps to the wrong row", label.c_str(), static_cast<long long>(p));
    }
  }
  for (int32_t j = 0; j < t.n; ++j) {
    for (int64_t p = t.column_starts[j]; p < t.column_starts[j + 1]; ++p) {
      const int32_t i = t.row_indices[p];
      const int expected = (t.lower ? i >= j : i <= j) ? 1 : 0;
      CHECK_MSG(seen[p] == expected, "%s: position %lld mapped %d times", label.c_str(), static_cast<long long>(p),
                seen[p]);
    }
  }
}

// The contribution stack simulated block by block: when a front is
// processed its children must be the top blocks, in the listed order.
void check_stack(const SymbolicFactor& f, const std::string& label) {
  std::vector<int32_t> stack;
  int64_t live = 0;
  int64_t peak = 0;
  auto block = [&](int32_t s) {
    const int64_t cb = f.front_rows(s) - f.front_cols(s);
    return cb * (cb + 1) / 2;
  };
  for (int32_t s = 0; s < f.nfronts; ++s) {
    const int32_t count = f.child_ptr[s + 1] - f.child_ptr[s];
    bool on_top = static_cast<int32_t>(stack.size()) >= count;
    for (int32_t k = 0; k < count && on_top; ++k) {
      on_top = stack[stack.size() - count + k] == f.children[f.child_ptr[s] + k];
    }
    CHECK_MSG(on_top, "%s: children of front %d are not on top of the stack", label.c_str(), s);
    for (int32_t k = 0; k < count && !stack.empty(); ++k) {
      live -= block(stack.back());
      stack.pop_back();
    }
    const bool root = f.front_parent[s] == -1;
    CHECK_MSG(root == (block(s) == 0), "%s: front %d", label.c_str(), s);
    if (block(s) > 0) {
      stack.push_back(s);
      live += block(s);
      peak = std::max(peak, live);
    }
  }
  CHECK_MSG(stack.empty(), "%s", label.c_str());
  CHECK_MSG(f.max_stack_entries == peak, "%s: stack %lld vs simulated %lld", label.c_str(),
            static_cast<long long>(f.max_stack_entries), static_cast<long long>(peak));

  // No order of the children does better: the best peak of every subtree,
  // trying all orders of its children (skipped for wide nodes).
  std::vector<int64_t> best(static_cast<std::size_t>(f.nfronts), 0);
  for (int32_t s = 0; s < f.nfronts; ++s) {
    std::vector<int32_t> kids(f.children.begin() + f.child_ptr[s], f.children.begin() + f.child_ptr[s + 1]);
    if (kids.size() > 7) return;
    std::sort(kids.begin(), kids.end());
    int64_t lowest = -1;
    do {
      int64_t below = 0;
      int64_t highest = block(s);
      for (int32_t kid : kids) {
        highest = std::max(highest, below + best[kid]);
        below += block(kid);
      }
      if (lowest < 0 || highest < lowest) lowest = highest;
    } while (std::next_permutation(kids.begin(), kids.end()));
    best[s] = lowest;
  }
  int64_t optimal = 0;
  for (int32_t s = 0; s < f.nfronts; ++s) {
    if (f.front_parent[s] == -1) optimal = std::max(optimal, best[s]);
  }
  CHECK_MSG(f.max_stack_entries == optimal, "%s: stack %lld, best order %lld", label.c_str(),
            static_cast<long long>(f.max_stack_entries), static_cast<long long>(optimal));
}

void check_factor(const TestPattern& t, const SymbolicFactor& f, bool exact, const std::string& label) {
  CHECK_MSG(f.n == t.n && f.lower == t.lower, "%s", label.c_str());
  CHECK_MSG(is_permutation_of_n(f.perm.data(), t.n), "%s: perm", label.c_str());
  for (int32_t k = 0; k < t.n; ++k) CHECK_MSG(f.iperm[f.perm[k]] == k, "%s: iperm", label.c_str());
  check_front_tree(f, label);
  check_rows(f, brute_force_structure(t, std::vector<int32_t>(f.perm.begin(), f.perm.end())), exact, label);
  check_entry_map(t, f, label);
  check_stack(f, label);
  int64_t largest = 0;
  for (int32_t s = 0; s < f.nfronts; ++s) largest = std::max<int64_t>(largest, f.front_rows(s));
  CHECK_MSG(f.max_front_rows == largest && f.max_front_entries == largest * largest, "%s", label.c_str());
}

SymbolicOptionsRecord options_for(int32_t method, const std::vector<int32_t>& user_order) {
  SymbolicOptionsRecord options{};
  options.orderMethod = method;
  options.order = method == SparseOrderUser ? user_order.data() : nullptr;
  return options;
}

// The internal entry point with the given settings; null (and a failed
// check) when it throws.
fenwold::engine::SymbolicFactorPtr analyse_or_report(const TestPattern& t, const SymbolicOptionsRecord& options,
                                                     const AnalysisSettings& settings, const std::string& label) {
  try {
    return fenwold::engine::analyse_symmetric(SparseFactorizationLDLTTPP, t.structure(), options, settings);
  } catch (const std::exception& error) {
    CHECK_MSG(false, "%s: %s", label.c_str(), error.what());
    return nullptr;
  }
}

void run_case(const TestPattern& t, int32_t method, std::mt19937& rng) {
  std::vector<int32_t> user_order(static_cast<std::size_t>(t.n));
  std::iota(user_order.begin(), user_order.end(), 0);
  std::shuffle(user_order.begin(), user_order.end(), rng);
  const SymbolicOptionsRecord options = options_for(method, user_order);
  const std::string label = t.label + " order " + std::to_string(method);

  // Through the platform operation, with amalgamation.
  SymbolicFactorRecord record = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLTTPP, t.structure(), options);
  CHECK_MSG(record.status == SparseStatusOK && record.opaqueHandle != nullptr, "%s status %d", label.c_str(),
            record.status);
  if (record.opaqueHandle == nullptr) return;
  const auto& amalgamated = *static_cast<const SymbolicFactor*>(record.opaqueHandle);
  check_factor(t, amalgamated, false, label + " amalgamated");
  if (method != SparseOrderDefault) {
    CHECK_MSG(amalgamated.ordering_used == method, "%s used %d", label.c_str(), amalgamated.ordering_used);
  } else {
    CHECK(amalgamated.ordering_used == SparseOrderAMD || amalgamated.ordering_used == SparseOrderMetis);
  }
  if (method == SparseOrderUser) {
    // The user's order survives up to the renumbering that keeps fill: the
    // structure of L matches the one of the user order.
    const auto user = brute_force_structure(t, user_order);
    int64_t entries = 0;
    for (const auto& column : user) entries += static_cast<int64_t>(column.size());
    CHECK_MSG(amalgamated.nnz_l >= entries, "%s", label.c_str());
  }
  const int64_t amalgamated_entries = amalgamated.value_ptr[amalgamated.nfronts];
  _SparseDestroyOpaqueSymbolic(&record);

  // Internal entry point, fundamental supernodes only.
  AnalysisSettings settings;
  settings.amalgamation.enabled = false;
  SymbolicOptionsRecord with_memory = options;
  with_memory.malloc = std::malloc;
  with_memory.free = std::free;
  const fenwold::engine::SymbolicFactorPtr exact = analyse_or_report(t, with_memory, settings, label);
  if (exact == nullptr) return;
  check_factor(t, *exact, true, label + " exact");
  // Amalgamation never stores L more than the limit times over; past it the
  // fundamental supernodes stay.
  const auto fundamental_entries = static_cast<double>(exact->value_ptr[exact->nfronts]);
  CHECK_MSG(static_cast<double>(amalgamated_entries) <= settings.amalgamation.max_stored_growth * fundamental_entries,
            "%s: %lld entries stored against %.0f", label.c_str(), static_cast<long long>(amalgamated_entries),
            fundamental_entries);

  // Amalgamation whatever the growth (as static pivoting asks for).
  AnalysisSettings always = AnalysisSettings{};
  always.amalgamation.max_stored_growth = std::numeric_limits<double>::infinity();
  const fenwold::engine::SymbolicFactorPtr merged = analyse_or_report(t, with_memory, always, label);
  if (merged == nullptr) return;
  check_factor(t, *merged, false, label + " always amalgamated");
  if (method == SparseOrderUser) {
    const auto user = brute_force_structure(t, user_order);
    int64_t entries = 0;
    for (const auto& column : user) entries += static_cast<int64_t>(column.size());
    CHECK_MSG(exact->nnz_l == entries, "%s: renumbering changed the fill of the user order", label.c_str());
  }
}

}  // namespace

int main() {
  std::mt19937 rng(20240611u);
  const Shape shapes[] = {Shape::Random, Shape::Banded, Shape::Arrow, Shape::Components, Shape::Diagonal};
  const int32_t methods[] = {SparseOrderDefault, SparseOrderUser, SparseOrderAMD, SparseOrderMetis, SparseOrderCOLAMD};
  const int trials = 60;
  for (int trial = 0; trial < trials; ++trial) {
    const Shape shape = shapes[trial % 5];
    const int32_t n = trial < 5 ? 1 + trial : 1 + static_cast<int32_t>(rng() % 60);
    const bool lower = (trial / 5) % 2 == 1;
    TestPattern t = make_pattern(shape, n, lower, rng);
    t.label = "trial " + std::to_string(trial) + " shape " + std::to_string(static_cast<int>(shape)) + " n " +
              std::to_string(n) + (lower ? " lower" : " upper");
    for (int32_t method : methods) run_case(t, method, rng);
  }
  return fenwold_test::finish("test_symbolic_structure");
}
