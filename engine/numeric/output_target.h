// Where the numeric factorization writes factored fronts: the factor's
// arrays, at cursors, with regions reserved for subtrees factored concurrently.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/common/kept_memory.h"
#include "engine/dense/factor_front.h"
#include "engine/numeric/numeric_factor.h"

namespace fenwold::engine {

// Grows an array to `size` elements; beyond its capacity in steps of an
// eighth: the values hold L, the largest thing the engine keeps, and a step
// costs its size once more while it copies.
template <class Array>
inline void grow_to(Array& array, int64_t size) {
  const auto wanted = static_cast<std::size_t>(size);
  if (array.capacity() < wanted) array.reserve(std::max(wanted, array.capacity() + array.capacity() / 8));
  if (array.size() < wanted) array.resize(wanted);
}

// The arrays a factored front is written to.
struct OutputArrays {
  KeptBuffer<double>* values;
  KeptVector<int32_t>* indices;
  KeptVector<double>* d;
  KeptVector<double>* e;
  KeptVector<int8_t>* kind;
};

struct OutputCursor {
  int64_t values = 0;
  int64_t indices = 0;
  int64_t pivots = 0;
};

// Private arrays for the fronts of a subtree that outgrow its region.
struct OverflowArrays {
  explicit OverflowArrays(MemoryFunctions memory)
      : values(KeptUninitializedAllocator<double>(memory)),
        indices(KeptAllocator<int32_t>(memory)),
        d(KeptAllocator<double>(memory)),
        e(KeptAllocator<double>(memory)),
        kind(KeptAllocator<int8_t>(memory)) {}
  KeptBuffer<double> values;
  KeptVector<int32_t> indices;
  KeptVector<double> d;
  KeptVector<double> e;
  KeptVector<int8_t> kind;
  OutputArrays arrays() { return OutputArrays{&values, &indices, &d, &e, &kind}; }
};

// Where factored fronts go: the factorization's arrays, written at cursors.
// A subtree writes inside the region reserved for it (its size without
// delayed pivots, so concurrent subtrees never share memory); a front that
// does not fit sends it, from that front on, to its overflow arrays, which
// are placed after all regions once the subtrees are done. Unbounded targets
// grow their arrays.
class OutputTarget {
 public:
  OutputTarget(OutputArrays arrays, OutputCursor start) : arrays_(arrays), cursor_(start), bounded_(false) {}
  OutputTarget(OutputArrays arrays, OutputCursor start, OutputCursor limit, OverflowArrays* overflow)
      : arrays_(arrays), cursor_(start), limit_(limit), overflow_(overflow), bounded_(true) {}

  // Room for a front of m rows with `candidates` fully summed columns and
  // `decided` zero pivots decided before it was assembled.
  void make_room(int32_t m, int32_t candidates, int32_t decided = 0) {
    const int64_t values = static_cast<int64_t>(m) * candidates;
    const int64_t indices = static_cast<int64_t>(m) + decided;
    const int64_t pivots = static_cast<int64_t>(candidates) + decided;
    if (bounded_ && (cursor_.values + values > limit_.values || cursor_.indices + indices > limit_.indices ||
                     cursor_.pivots + pivots > limit_.pivots)) {
      arrays_ = overflow_->arrays();
      cursor_ = OutputCursor{};
      bounded_ = false;
      overflowed_ = true;
    }
    if (!bounded_) {
      grow_to(*arrays_.values, cursor_.values + values);
      grow_to(*arrays_.indices, cursor_.indices + indices);
      grow_to(*arrays_.d, cursor_.pivots + pivots);
      grow_to(*arrays_.e, cursor_.pivots + pivots);
      grow_to(*arrays_.kind, cursor_.pivots + pivots);
    }
  }

  // Where a front of `entries` values can be assembled and factored in
  // place: at the cursor, when this target's values have that much room
  // there (its region; or the array it grows, up to its capacity, so that it
  // never moves for it); else null. Call after make_room, which may move the
  // arrays.
  double* front_in_place(int64_t entries) {
    const int64_t end = cursor_.values + entries;
    if (bounded_ ? end > limit_.values : end > static_cast<int64_t>(arrays_.values->capacity())) return nullptr;
    if (!bounded_) grow_to(*arrays_.values, end);
    written_end_ = std::max(written_end_, end);
    return arrays_.values->data() + cursor_.values;
  }

  double* d() { return arrays_.d->data() + cursor_.pivots; }
  double* e() { return arrays_.e->data() + cursor_.pivots; }
  int8_t* kind() { return arrays_.kind->data() + cursor_.pivots; }

  // Stores the index list and the m x eliminated block of L (its lower
  // trapezoid, see stored_column), then the decided zero pivots (their
  // indices after the index list, their pivots after the eliminated ones);
  // returns the stored index list. F, with leading dimension m, may be the
  // block itself (a front factored in place): every column then moves to a
  // lower address, or stays, and the columns of the trailing part of the
  // front, from `eliminated` on, are left as they were.
  const int32_t* store(const int32_t* indices, const int32_t* order, int32_t m, const double* F, int32_t eliminated,
                       const int32_t* decided, int32_t decided_count, FactoredFront& record) {
    record.index_offset = cursor_.indices;
    record.value_offset = cursor_.values;
    record.pivot_offset = cursor_.pivots;
    record.decided_zero = decided_count;
    int32_t* stored = arrays_.indices->data() + cursor_.indices;
    for (int32_t k = 0; k < m; ++k) stored[k] = indices[order[k]];
    std::copy(decided, decided + decided_count, stored + m);
    double* block = arrays_.values->data() + cursor_.values;
    for (int32_t k = 0; k < eliminated; ++k) {
      const double* column = F + static_cast<int64_t>(k) * m;
      double* target = stored_column(block, m, k);
      if (target != column) std::copy(column + k, column + m, target + k);
    }
    const int64_t first_decided = cursor_.pivots + eliminated;
    std::fill(arrays_.d->data() + first_decided, arrays_.d->data() + first_decided + decided_count, 0.0);
    std::fill(arrays_.e->data() + first_decided, arrays_.e->data() + first_decided + decided_count, 0.0);
    std::fill(arrays_.kind->data() + first_decided, arrays_.kind->data() + first_decided + decided_count,
              static_cast<int8_t>(dense::kPivotZero));
    cursor_.indices += m + decided_count;
    cursor_.values += stored_block_entries(m, eliminated);
    cursor_.pivots += eliminated + decided_count;
    return stored;
  }

  OutputCursor cursor() const { return cursor_; }
  bool overflowed() const { return overflowed_; }
  // How far into its values an unbounded target has written: a front
  // factored in place writes all of itself there before its block of L is
  // stored at the cursor, so the memory up to here is resident.
  int64_t written_end() const { return std::max(written_end_, cursor_.values); }

 private:

  OutputArrays arrays_;
  OutputCursor cursor_;
  OutputCursor limit_;
  OverflowArrays* overflow_ = nullptr;
  bool bounded_;
  bool overflowed_ = false;
  int64_t written_end_ = 0;
};

}  // namespace fenwold::engine
