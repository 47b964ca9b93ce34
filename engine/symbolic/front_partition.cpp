#include "engine/symbolic/front_partition.h"

namespace fenwold::engine {

namespace {

double sum_of_squares(int64_t x) {  // 0^2 + 1^2 + ... + x^2
  const auto v = static_cast<double>(x);
  return x <= 0 ? 0.0 : v * (v + 1.0) * (2.0 * v + 1.0) / 6.0;
}

// First column of every fundamental supernode, then n: a column continues
// the supernode of the column before it when it is that column's parent, its
// only child, and its structure is the previous one's minus the diagonal.
std::vector<int32_t> fundamental_supernodes(const std::vector<int32_t>& parent, const std::vector<int32_t>& count) {
  const auto n = static_cast<int32_t>(parent.size());
  std::vector<int32_t> children(static_cast<std::size_t>(n), 0);
  for (int32_t j = 0; j < n; ++j) {
    if (parent[j] != -1) ++children[parent[j]];
  }
  std::vector<int32_t> first;
  first.reserve(static_cast<std::size_t>(n) + 1);
  for (int32_t j = 0; j < n; ++j) {
    const bool continues = j > 0 && parent[j - 1] == j && children[j] == 1 && count[j - 1] == count[j] + 1;
    if (!continues) first.push_back(j);
  }
  first.push_back(n);
  return first;
}

}  // namespace

double front_flops(int64_t m, int64_t c) { return sum_of_squares(m - 1) - sum_of_squares(m - c - 1); }

double front_cost(int64_t m, int64_t c, const AmalgamationSettings& settings) {
  const auto height = static_cast<double>(m);
  const auto width = static_cast<double>(c);
  return settings.front_overhead + front_flops(m, c) * ((height + settings.half_rate_rows) / height) *
                                       ((width + settings.half_rate_columns) / width);
}

double partition_cost(const FrontPartition& fronts, const AmalgamationSettings& settings) {
  double cost = 0.0;
  for (int32_t f = 0; f < fronts.count; ++f) {
    cost += front_cost(fronts.rows[f], fronts.columns[f], settings);
    if (fronts.parent[f] != -1) {
      const auto block = static_cast<double>(fronts.rows[f] - fronts.columns[f]);
      cost += settings.extend_add_per_entry * 0.5 * block * (block + 1.0);
    }
  }
  return cost;
}

FrontPartition partition_into_fronts(const std::vector<int32_t>& parent, const std::vector<int32_t>& count,
                                     const AmalgamationSettings& settings) {
  const auto n = static_cast<int32_t>(parent.size());
  const std::vector<int32_t> first = fundamental_supernodes(parent, count);
  const auto supernodes = static_cast<int32_t>(first.size()) - 1;

  std::vector<int32_t> supernode_of(static_cast<std::size_t>(n));
  std::vector<int32_t> columns(static_cast<std::size_t>(supernodes));
  std::vector<int64_t> rows(static_cast<std::size_t>(supernodes));
  for (int32_t s = 0; s < supernodes; ++s) {
    for (int32_t j = first[s]; j < first[s + 1]; ++j) supernode_of[j] = s;
    columns[s] = first[s + 1] - first[s];
    rows[s] = count[first[s]];
  }
  std::vector<int32_t> front_parent(static_cast<std::size_t>(supernodes), -1);
  for (int32_t s = 0; s < supernodes; ++s) {
    const int32_t top_parent = parent[first[s + 1] - 1];
    if (top_parent != -1) front_parent[s] = supernode_of[top_parent];
  }

  // Children come before parents, so a supernode is final (all merges into
  // it done) when it is offered to its own parent, and the parent is still
  // its own representative. A merged child's rows below its columns lie in
  // the parent's rows, so the merged front has c_child + m_parent rows.
  const std::vector<int32_t> fundamental_columns = columns;
  const std::vector<int64_t> fundamental_rows = rows;
  std::vector<int32_t> merged_into(static_cast<std::size_t>(supernodes), -1);
  for (int32_t s = 0; s < supernodes && settings.enabled; ++s) {
    const int32_t p = front_parent[s];
    if (p == -1) continue;
    const int64_t child_block = rows[s] - columns[s];
    const double apart = front_cost(rows[s], columns[s], settings) + front_cost(rows[p], columns[p], settings) +
                         settings.extend_add_per_entry * 0.5 * static_cast<double>(child_block) *
                             static_cast<double>(child_block + 1);
    const double merged = front_cost(columns[s] + rows[p], static_cast<int64_t>(columns[s]) + columns[p], settings);
    if (merged > apart) continue;
    merged_into[s] = p;
    columns[p] += columns[s];
    rows[p] += columns[s];
  }
  // Merges that store L several times over mean a factor of tiny fronts,
  // where the explicit zeros cost more than the per-front work they save:
  // keep the fundamental supernodes then.
  double stored = 0.0;
  double fundamental_stored = 0.0;
  for (int32_t s = 0; s < supernodes; ++s) {
    fundamental_stored += static_cast<double>(fundamental_rows[s]) * fundamental_columns[s];
    if (merged_into[s] == -1) stored += static_cast<double>(rows[s]) * columns[s];
  }
  if (stored > settings.max_stored_growth * fundamental_stored) {
    std::fill(merged_into.begin(), merged_into.end(), -1);
    columns = fundamental_columns;
    rows = fundamental_rows;
  }

  // Representatives (supernodes not merged away) become the fronts, numbered
  // in increasing order, which keeps parents after children.
  std::vector<int32_t> representative(static_cast<std::size_t>(supernodes));
  for (int32_t s = supernodes - 1; s >= 0; --s) {
    representative[s] = merged_into[s] == -1 ? s : representative[merged_into[s]];
  }
  FrontPartition partition;
  partition.columns.reserve(static_cast<std::size_t>(supernodes));
  partition.rows.reserve(static_cast<std::size_t>(supernodes));
  std::vector<int32_t> front_of(static_cast<std::size_t>(supernodes), -1);
  for (int32_t s = 0; s < supernodes; ++s) {
    if (merged_into[s] != -1) continue;
    front_of[s] = partition.count++;
    partition.columns.push_back(columns[s]);
    partition.rows.push_back(rows[s]);
  }
  partition.parent.assign(static_cast<std::size_t>(partition.count), -1);
  for (int32_t s = 0; s < supernodes; ++s) {
    if (merged_into[s] != -1 || front_parent[s] == -1) continue;
    partition.parent[front_of[s]] = front_of[representative[front_parent[s]]];
  }
  partition.column_front.resize(static_cast<std::size_t>(n));
  for (int32_t j = 0; j < n; ++j) partition.column_front[j] = front_of[representative[supernode_of[j]]];
  return partition;
}

}  // namespace fenwold::engine
