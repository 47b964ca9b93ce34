#include "engine/symbolic/entry_map.h"

#include <algorithm>
#include <stdexcept>

#include "engine/ordering/symmetric_pattern.h"

namespace fenwold::engine {

namespace {

// A counter per front, bumped for one entry after another. Consecutive
// entries mostly fall in one front (those of a column, and of neighbouring
// columns), so that front's counter stays in a register while they do: bumped
// in memory, each entry would wait for the previous one's store to it.
class FrontCursor {
 public:
  explicit FrontCursor(int64_t* counters) : counters_(counters) {}
  ~FrontCursor() { flush(); }
  FrontCursor(const FrontCursor&) = delete;
  FrontCursor& operator=(const FrontCursor&) = delete;

  // The front's counter before the bump.
  int64_t bump(int32_t front) {
    if (front != front_) {
      flush();
      front_ = front;
      value_ = counters_[front];
    }
    return value_++;
  }

 private:
  void flush() {
    if (front_ >= 0) counters_[front_] = value_;
  }

  int64_t* counters_;
  int32_t front_ = -1;
  int64_t value_ = 0;
};

}  // namespace

void fill_entry_map(const MatrixStructureRecord& structure, SymbolicFactor& factor) {
  const int32_t n = factor.n;
  const bool lower = factor.lower;
  const int64_t* column_starts = structure.columnStarts;
  const int32_t* row_indices = structure.rowIndices;
  const int32_t* iperm = factor.iperm.data();
  const int32_t* column_front = factor.column_front.data();
  // An entry (i, j) lands in the front owning the earlier of its two
  // permuted indices, in that column, at the row of the later one.
  auto owning_front = [&](int32_t i, int32_t j) { return column_front[std::min(iperm[i], iperm[j])]; };

  factor.entry_ptr.assign(static_cast<std::size_t>(factor.nfronts) + 1, 0);
  {
    FrontCursor count(factor.entry_ptr.data() + 1);
    for (int32_t j = 0; j < n; ++j) {
      for (int64_t p = column_starts[j]; p < column_starts[j + 1]; ++p) {
        const int32_t i = row_indices[p];
        if (in_named_triangle(i, j, lower)) count.bump(owning_front(i, j));
      }
    }
  }
  for (int32_t s = 0; s < factor.nfronts; ++s) factor.entry_ptr[s + 1] += factor.entry_ptr[s];
  const auto entries = static_cast<std::size_t>(factor.entry_ptr[factor.nfronts]);
  factor.entry_source.resize(entries);
  factor.entry_row.resize(entries);
  factor.entry_col.resize(entries);
  factor.entry_permuted.resize(entries);

  // Bucket the positions by front, keeping the original column of each in
  // entry_col until the front's row list is at hand.
  factor.diagonal_source.assign(static_cast<std::size_t>(n), -1);
  {
    std::vector<int64_t> next(factor.entry_ptr.begin(), factor.entry_ptr.end() - 1);
    int64_t* source = factor.entry_source.data();
    int32_t* original_column = factor.entry_col.data();
    int64_t* diagonal_source = factor.diagonal_source.data();
    FrontCursor fill(next.data());
    for (int32_t j = 0; j < n; ++j) {
      for (int64_t p = column_starts[j]; p < column_starts[j + 1]; ++p) {
        const int32_t i = row_indices[p];
        if (!in_named_triangle(i, j, lower)) continue;
        const int64_t q = fill.bump(owning_front(i, j));
        source[q] = p;
        original_column[q] = j;
        if (i == j) diagonal_source[iperm[j]] = p;
      }
    }
  }

  std::vector<int32_t> local(static_cast<std::size_t>(n));
  std::vector<int32_t> local_owner(static_cast<std::size_t>(n), -1);
  for (int32_t s = 0; s < factor.nfronts; ++s) {
    const int64_t base = factor.row_ptr[s];
    for (int64_t r = base; r < factor.row_ptr[s + 1]; ++r) {
      local[factor.rows[r]] = static_cast<int32_t>(r - base);
      local_owner[factor.rows[r]] = s;
    }
    for (int64_t q = factor.entry_ptr[s]; q < factor.entry_ptr[s + 1]; ++q) {
      const int32_t pi = factor.iperm[row_indices[factor.entry_source[q]]];
      const int32_t pj = factor.iperm[factor.entry_col[q]];
      const int32_t column = std::min(pi, pj);
      const int32_t row = std::max(pi, pj);
      if (local_owner[row] != s) throw std::logic_error("entry outside its front's rows");
      factor.entry_col[q] = column - factor.front_start[s];
      factor.entry_row[q] = local[row];
      factor.entry_permuted[q] = {row, column};
    }
  }
}

}  // namespace fenwold::engine
