// The symbolic platform operations at the boundary: argument validation,
// status codes, the record's members, and memory: everything through the
// caller's functions, released exactly once, nothing left behind on failure.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/numeric/memory_plan.h"
#include "platform/sparse_platform.h"
#include "engine/symbolic/symbolic_factor.h"
#include "tests/cpp/check.h"
#include "tests/cpp/structure_record.h"

namespace {

// Allocation functions carry no context, so the accounting they share is a
// single object for the whole test.
struct Accounting {
  // Keyed by block address. An entry exists from the allocation until its first release, so a
  // second release of the same address no longer finds it and counts as bad.
  std::map<void*, std::size_t> live;
  long allocations = 0;
  long releases = 0;
  long bad_releases = 0;    // pointers that were never handed out, or released twice
  long fail_after = -1;     // allocation calls that succeed before the failures start; -1: never fail
  long reports = 0;
};

// The function-local static is built on first use and shared by the plain function pointers below,
// which could not be handed an object of their own.
Accounting& accounting() {
  static Accounting state;
  return state;
}

// Dropping the old state forgets blocks still listed in it without freeing them, so a scenario has
// to finish its leak check before the next reset.
void reset_accounting(long fail_after) {
  accounting() = Accounting{};
  accounting().fail_after = fail_after;
}

// A refused call does not raise the allocation count, so once the limit is reached every later
// call fails too. With fail_after = 2 the first two calls succeed, and the third and all after it
// return null.
void* counting_allocate(std::size_t bytes) {
  Accounting& a = accounting();
  if (a.fail_after >= 0 && a.allocations >= a.fail_after) return nullptr;
  ++a.allocations;
  void* memory = std::malloc(bytes);
  a.live[memory] = bytes;
  return memory;
}

// Bad releases count among the releases too, but the pointer is not passed to std::free: freeing
// it twice would be undefined behaviour and could end the test before it reports the fault.
void counting_release(void* memory) {
  Accounting& a = accounting();
  ++a.releases;
  auto it = a.live.find(memory);
  if (it == a.live.end()) {
    ++a.bad_releases;
    return;
  }
  a.live.erase(it);
  std::free(memory);
}

void counting_report(const char*) { ++accounting().reports; }

// The members not set here stay zero, so there is no user order and no ignored rows; the "user
// order missing" case relies on that null order.
SymbolicOptionsRecord counting_options(int32_t method = SparseOrderDefault) {
  SymbolicOptionsRecord options{};
  options.orderMethod = method;
  options.malloc = counting_allocate;
  options.free = counting_release;
  options.reportError = counting_report;
  return options;
}

// A small valid problem: the 2-D 5-point Laplacian on a k x k grid, lower
// triangle, stored from position `base` on.
struct Grid {
  int32_t n = 0;
  std::vector<int64_t> starts;
  std::vector<int32_t> rows;

  // The first `base` row entries are padding that no column refers to, since the starts begin at
  // base. For k = 3 and base = 0, column 0 holds rows 0, 1, 3, column 1 holds 1, 2, 4 and column 2
  // holds 2, 5, so the starts run 0, 3, 6, 8 and end at 21: 9 diagonal entries and 12 edges.
  Grid(int32_t k, int64_t base) : n(k * k) {
    rows.assign(static_cast<std::size_t>(base), 0);
    starts.push_back(base);
    for (int32_t y = 0; y < k; ++y) {
      for (int32_t x = 0; x < k; ++x) {
        const int32_t j = x + k * y;
        rows.push_back(j);
        if (x + 1 < k) rows.push_back(j + 1);
        if (y + 1 < k) rows.push_back(j + k);
        starts.push_back(static_cast<int64_t>(rows.size()));
      }
    }
  }
  MatrixStructureRecord structure() const { return fenwold_test::symmetric_structure(n, starts, rows, true); }
};

// Call this only when nothing is meant to be held any more: after the record is destroyed, or
// after a call that failed and so had to give back its own blocks.
void check_no_leak(const std::string& label) {
  const Accounting& a = accounting();
  CHECK_MSG(a.live.empty(), "%s: %zu blocks left", label.c_str(), a.live.size());
  CHECK_MSG(a.bad_releases == 0, "%s: %ld bad releases", label.c_str(), a.bad_releases);
  CHECK_MSG(a.allocations == a.releases, "%s: %ld allocations, %ld releases", label.c_str(), a.allocations,
            a.releases);
}

void test_invalid_arguments() {
  const Grid grid(3, 0);
  const int32_t n = grid.n;
  // The damaged arrays are named locals because the cases below hold bare pointers into them, so
  // they must outlive the loop that runs the cases.
  const std::vector<int64_t> decreasing = [&] {
    std::vector<int64_t> s = grid.starts;
    // The starts at 3 and 4 are 8 and 11; swapped they read 6, 11, 8, 14, which makes column 3 end
    // before it begins.
    std::swap(s[3], s[4]);
    return s;
  }();
  const std::vector<int64_t> negative_start = [&] {
    std::vector<int64_t> s = grid.starts;
    s[0] = -1;
    return s;
  }();
  const std::vector<int32_t> row_too_large = [&] {
    std::vector<int32_t> r = grid.rows;
    // Entry 4 is row 2 in column 1. It becomes 9, the smallest index out of range for nine rows,
    // so an off-by-one bound would show.
    r[4] = n;
    return r;
  }();
  const std::vector<int32_t> row_negative = [&] {
    std::vector<int32_t> r = grid.rows;
    r[2] = -1;
    return r;
  }();
  std::vector<int32_t> repeated_order(static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) repeated_order[k] = k;
  // The order becomes 0, 1, 2, 3, 4, 4, 6, 7, 8: each value is in range, but 4 comes twice and 5
  // is missing.
  repeated_order[5] = 4;
  std::vector<int32_t> out_of_range_order = repeated_order;
  // Overwriting the repeated entry with n = 9 leaves no duplicate, so the range is the only fault
  // in this copy.
  out_of_range_order[5] = n;
  const int32_t ignored[] = {0};

  struct Case {
    const char* name;
    uint8_t type;
    MatrixStructureRecord structure;
    SymbolicOptionsRecord options;
  };
  const MatrixStructureRecord good = grid.structure();
  const SymbolicOptionsRecord options = counting_options();
  // Each case starts from a fresh copy of a valid call and changes only what its name says, so a
  // rejection can be put down to that one fault.
  auto with = [&](auto change) {
    Case c{"", SparseFactorizationLDLT, good, options};
    change(c);
    return c;
  };
  const Case cases[] = {
      with([](Case& c) { c.name = "no columns"; c.structure.rowCount = c.structure.columnCount = 0; }),
      with([](Case& c) { c.name = "negative size"; c.structure.rowCount = c.structure.columnCount = -3; }),
      with([](Case& c) { c.name = "not square"; c.structure.rowCount += 1; }),
      with([](Case& c) { c.name = "block size 2"; c.structure.blockSize = 2; }),
      with([](Case& c) { c.name = "block size 0"; c.structure.blockSize = 0; }),
      with([](Case& c) { c.name = "ordinary kind"; c.structure.attributes = SparseAttributeLowerTriangle; }),
      with([](Case& c) {
        c.name = "kind bits 1";
        // The OR with an unsigned operand gives an unsigned int, hence the cast back to 16 bits.
        // The assignment also drops the symmetric kind set in the valid structure.
        c.structure.attributes = static_cast<uint16_t>(SparseAttributeLowerTriangle | (1u << 2));
      }),
      with([](Case& c) { c.name = "transposed"; c.structure.attributes |= SparseAttributeTranspose; }),
      with([](Case& c) { c.name = "null column starts"; c.structure.columnStarts = nullptr; }),
      with([&](Case& c) { c.name = "decreasing starts"; c.structure.columnStarts = decreasing.data(); }),
      with([&](Case& c) { c.name = "negative first start"; c.structure.columnStarts = negative_start.data(); }),
      with([](Case& c) { c.name = "null row indices"; c.structure.rowIndices = nullptr; }),
      with([&](Case& c) { c.name = "row index n"; c.structure.rowIndices = row_too_large.data(); }),
      with([&](Case& c) { c.name = "row index -1"; c.structure.rowIndices = row_negative.data(); }),
      with([](Case& c) { c.name = "type 0"; c.type = 0; }),
      with([](Case& c) { c.name = "type 5"; c.type = 5; }),
      with([](Case& c) { c.name = "ordering -1"; c.options.orderMethod = -1; }),
      with([](Case& c) { c.name = "ordering 5"; c.options.orderMethod = 5; }),
      with([](Case& c) { c.name = "user order missing"; c.options.orderMethod = SparseOrderUser; }),
      with([&](Case& c) {
        c.name = "user order repeats";
        // The method changes along with the array so that the array is the ordering asked for; the
        // fault under test is still only its repeated entry.
        c.options.orderMethod = SparseOrderUser;
        c.options.order = repeated_order.data();
      }),
      with([&](Case& c) {
        c.name = "user order out of range";
        c.options.orderMethod = SparseOrderUser;
        c.options.order = out_of_range_order.data();
      }),
      with([&](Case& c) { c.name = "ignored rows"; c.options.ignoreRowsAndColumns = ignored; }),
  };
  for (const Case& c : cases) {
    reset_accounting(-1);
    const SymbolicFactorRecord record = _SparseSymbolicFactorSymmetric(c.type, c.structure, c.options);
    CHECK_MSG(record.status == SparseParameterError, "%s: status %d", c.name, record.status);
    CHECK_MSG(record.opaqueHandle == nullptr, "%s", c.name);
    // Arguments must be checked before the first allocation; a call that allocated and then
    // cleaned up after itself would pass the leak check but fail here.
    CHECK_MSG(accounting().allocations == 0, "%s: allocated", c.name);
    CHECK_MSG(accounting().reports == 1, "%s: %ld reports", c.name, accounting().reports);
    check_no_leak(c.name);
  }

  // Empty columns with null row indices are a valid (diagonal, all
  // structurally zero) matrix, not an error.
  reset_accounting(-1);
  // Four equal starts describe three columns of 7 - 7 = 0 entries each. The first start is not
  // zero, yet no row index has to be read, so the null pointer left by the zeroed record is
  // harmless.
  const std::vector<int64_t> empty_starts(4, 7);
  MatrixStructureRecord empty{};
  empty.rowCount = empty.columnCount = 3;
  empty.columnStarts = empty_starts.data();
  empty.attributes = SparseAttributeKindSymmetric;
  empty.blockSize = 1;
  SymbolicFactorRecord record = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, empty, counting_options());
  CHECK_MSG(record.status == SparseStatusOK, "empty pattern: status %d", record.status);
  _SparseDestroyOpaqueSymbolic(&record);
  check_no_leak("empty pattern");
}

// Every allocation of the analysis failing in turn: -3, nothing left.
void test_allocation_failures() {
  // The base of 2 makes the column starts begin away from zero, so the analysis also has to cope
  // with that offset.
  const Grid grid(6, 2);
  // SparseOrderUser is left out because it needs an order array, which counting_options does not
  // supply.
  for (int32_t method : {SparseOrderDefault, SparseOrderAMD, SparseOrderMetis, SparseOrderCOLAMD}) {
    long k = 0;
    // Round k lets k allocations succeed and fails the rest. The first success ends the loop, so k
    // then tells how many allocations the analysis needs.
    for (;; ++k) {
      reset_accounting(k);
      SymbolicFactorRecord record =
          _SparseSymbolicFactorSymmetric(SparseFactorizationLDLTTPP, grid.structure(), counting_options(method));
      const std::string label = "method " + std::to_string(method) + " failing after " + std::to_string(k);
      if (record.status == SparseStatusOK) {
        // The limit allows at most k allocations, and the round before failed with k - 1. A
        // smaller count here would mean that the analysis does not take the same number on each
        // run.
        CHECK_MSG(accounting().allocations == k, "%s", label.c_str());
        _SparseDestroyOpaqueSymbolic(&record);
        check_no_leak(label);
        break;
      }
      CHECK_MSG(record.status == SparseInternalError, "%s: status %d", label.c_str(), record.status);
      CHECK_MSG(record.opaqueHandle == nullptr, "%s", label.c_str());
      // The failed record is not destroyed first, so the call itself must have released everything
      // it took before the failure.
      check_no_leak(label);
      // Stops a method that never succeeds from looping for ever; k is then 1001 and the check
      // after the loop fails.
      if (k > 1000) break;
    }
    // The lower bound makes sure that several different points of failure were tried, and that the
    // analysis really allocates through the caller's functions.
    CHECK_MSG(k > 5 && k <= 1000, "method %d: %ld allocations", method, k);
  }
}

void test_record_and_release() {
  const Grid grid(7, 0);
  reset_accounting(-1);
  const SymbolicOptionsRecord options = counting_options(SparseOrderAMD);
  SymbolicFactorRecord record = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLTSBK, grid.structure(), options);
  CHECK(record.status == SparseStatusOK);
  CHECK(record.rowCount == grid.n && record.columnCount == grid.n);
  CHECK(record.attributes == (SparseAttributeKindSymmetric | SparseAttributeLowerTriangle));
  CHECK(record.blockSize == 1 && record.factorizationType == SparseFactorizationLDLTSBK);
  CHECK(record.opaqueHandle != nullptr);
  // The lines below dereference the handle, so the test cannot go on without one.
  if (record.opaqueHandle == nullptr) return;
  // The handle is read as the address of the SymbolicFactor itself, so the platform layer must not
  // put a wrapper or header in front of it.
  const auto& factor = *static_cast<const fenwold::engine::SymbolicFactor*>(record.opaqueHandle);
  CHECK(factor.factorization_type == SparseFactorizationLDLTSBK && factor.lower && factor.n == grid.n);
  // The second argument is the size of one value in bytes: 8 for double here, 4 for float below.
  CHECK(record.factorSizeDouble == fenwold::engine::factor_bytes(factor, 8));
  CHECK(record.workspaceSizeDouble == fenwold::engine::workspace_bytes(factor, 8));
  CHECK(record.workspaceSizeDouble == factor.workspace.end);  // the layout the factorization carves
  CHECK(record.factorSizeFloat == fenwold::engine::factor_bytes(factor, 4));
  CHECK(record.workspaceSizeFloat == fenwold::engine::workspace_bytes(factor, 4));
  CHECK(record.factorSizeFloat < record.factorSizeDouble && record.workspaceSizeFloat < record.workspaceSizeDouble);
  // The factor stores the L block of every front: at least nnz_l values.
  CHECK(record.factorSizeDouble >= static_cast<std::size_t>(factor.nnz_l) * 8);

  const SymbolicOptionsRecord kept = _SparseGetOptionsFromSymbolicFactor(&record);
  CHECK(kept.malloc == counting_allocate && kept.free == counting_release);
  CHECK(kept.orderMethod == SparseOrderAMD && kept.reportError == counting_report);
  CHECK(accounting().reports == 0);

  const long allocations = accounting().allocations;
  // The analysis has released nothing so far, so each block it took belongs to the record, and the
  // count saved here is what destroying it must release.
  CHECK(allocations > 0 && accounting().releases == 0);
  _SparseDestroyOpaqueSymbolic(&record);
  // The cleared handle is what lets the second destroy below tell that there is nothing left to
  // release.
  CHECK(record.opaqueHandle == nullptr);
  check_no_leak("release");
  // Releasing the released record, a zeroed one or nothing does nothing.
  _SparseDestroyOpaqueSymbolic(&record);
  SymbolicFactorRecord zeroed{};
  _SparseDestroyOpaqueSymbolic(&zeroed);
  _SparseDestroyOpaqueSymbolic(nullptr);
  // The first destroy already brought the releases up to this count, so equality shows that the
  // three further calls released nothing.
  CHECK(accounting().releases == allocations);
  const SymbolicOptionsRecord none = _SparseGetOptionsFromSymbolicFactor(&zeroed);
  CHECK(none.malloc == nullptr && none.free == nullptr);
}

// Null allocation functions mean the C library's.
void test_default_memory_functions() {
  const Grid grid(4, 0);
  SymbolicOptionsRecord options{};
  options.orderMethod = SparseOrderMetis;
  SymbolicFactorRecord record = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, grid.structure(), options);
  CHECK(record.status == SparseStatusOK);
  const SymbolicOptionsRecord kept = _SparseGetOptionsFromSymbolicFactor(&record);
  // The defaults are filled into the kept options, so a caller reading them back gets callable
  // functions and not the nulls it passed in.
  CHECK(kept.malloc == std::malloc && kept.free == std::free);
  CHECK(kept.orderMethod == SparseOrderMetis);
  _SparseDestroyOpaqueSymbolic(&record);

  // Only one of them given: the other is defaulted, the given one kept.
  reset_accounting(-1);
  // The free member is still null from the first half, which gives the mixed case of one function
  // supplied and one defaulted.
  options.malloc = counting_allocate;
  record = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, grid.structure(), options);
  CHECK(record.status == SparseStatusOK);
  CHECK(_SparseGetOptionsFromSymbolicFactor(&record).malloc == counting_allocate);
  CHECK(_SparseGetOptionsFromSymbolicFactor(&record).free == std::free);
  // std::free releases what counting_allocate handed out (it used malloc).
  accounting().live.clear();
  // No leak check follows, because these blocks go straight to std::free and counting_release
  // never counts them.
  _SparseDestroyOpaqueSymbolic(&record);
}

}  // namespace

// Each test that uses the shared accounting resets it first, so the order of these calls does not
// matter.
int main() {
  test_invalid_arguments();
  test_allocation_failures();
  test_record_and_release();
  test_default_memory_functions();
  return fenwold_test::finish("test_symbolic_api");
}
