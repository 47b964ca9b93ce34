// libFuzzer target on the platform boundary. Each input describes a matrix
// structure (valid or broken on purpose), the analysis choices, numeric
// options, values and a sequence of operations that a caller would run:
// refactors, solves, inertia queries, releases and rebuilds. The operations
// may only answer with statuses: a crash, a sanitizer report, a refused call
// that writes, or a kept allocation still live at the end aborts the run.
//
// Input layout (all fields read front to back; a missing byte reads as 0):
//   header     n-byte, size-mode, type, ordering, attribute flags, corruption,
//              allocation-failure point
//   structure  explicit (per column: count, then row bytes) or generated
//              (band width, extra density, seed)
//   values     explicit tagged values or generated ones with special values
//   options    numeric options for the first factorization
//   operations one byte each plus their arguments, at most kMaxOperations
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/sparse_platform.h"

namespace {

constexpr int kMaxOperations = 12;
constexpr int32_t kMaxExplicitN = 48;
constexpr int32_t kMaxGeneratedN = 320;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "platform_fuzzer: %s\n", what);
  std::abort();
}

#define REQUIRE(condition)                                      \
  do {                                                          \
    if (!(condition)) fault("requirement failed: " #condition); \
  } while (0)

// Reads the fuzzer's bytes front to back; past the end every read is 0.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  double raw_double() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(byte()) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // One byte selects a small multiple of 1/8 in [-15, 15.875] or a special value.
  double tagged_double() {
    const uint8_t tag = byte();
    if (tag < 0xF0) return (static_cast<int>(tag) - 120) / 8.0;
    switch (tag) {
      case 0xF0: return 0.0;
      case 0xF1: return -0.0;
      case 0xF2: return 1e-300;
      case 0xF3: return std::numeric_limits<double>::denorm_min();
      case 0xF4: return 1e300;
      case 0xF5: return std::numeric_limits<double>::max();
      case 0xF6: return -std::numeric_limits<double>::max();
      case 0xF7: return std::numeric_limits<double>::quiet_NaN();
      case 0xF8: return std::numeric_limits<double>::infinity();
      case 0xF9: return -std::numeric_limits<double>::infinity();
      case 0xFA: return 1e-17;
      case 0xFB: return 1e17;
      case 0xFC: return std::numeric_limits<double>::epsilon();
      case 0xFD: return std::numeric_limits<double>::min();
      default: return raw_double();
    }
  }
  bool exhausted() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// A small deterministic generator for the generated structures and values.
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  uint32_t below(uint32_t bound) { return bound == 0 ? 0 : static_cast<uint32_t>(next() % bound); }

 private:
  uint64_t state_;
};

// Kept allocations go through these functions. The platform's allocation
// callbacks carry no context, so the ledger is process-wide; counters are
// atomic because the engine may factor subtrees on several threads.
struct AllocationLedger {
  std::atomic<long> live{0};
  std::atomic<long> calls{0};
  std::atomic<long> fail_at{-1};  // the allocation call that fails, -1 for none
};
AllocationLedger ledger;

void* counting_malloc(std::size_t bytes) {
  const long call = ledger.calls.fetch_add(1);
  if (call == ledger.fail_at.load()) return nullptr;
  void* memory = std::malloc(bytes);
  if (memory != nullptr) ledger.live.fetch_add(1);
  return memory;
}

void counting_free(void* memory) {
  if (memory == nullptr) return;
  if (ledger.live.fetch_sub(1) <= 0) fault("a kept block was released more often than allocated");
  std::free(memory);
}

bool known_status(SparseStatus_t status) {
  return status == SparseStatusOK || status == SparseFactorizationFailed || status == SparseMatrixIsSingular ||
         status == SparseInternalError || status == SparseParameterError;
}

// The stored triangle: column starts (possibly offset from 0), row indices and,
// for the values, the column each stored position belongs to.
struct Pattern {
  int32_t n = 0;
  int64_t base = 0;
  std::vector<int64_t> starts{0};
  std::vector<int32_t> rows;
  std::vector<int32_t> column_of;
  void add(int32_t row, int32_t column) {
    rows.push_back(row);
    column_of.push_back(column);
  }
  void close_column() { starts.push_back(static_cast<int64_t>(rows.size())); }
};

Pattern explicit_pattern(ByteReader& in, int32_t n) {
  Pattern pattern;
  pattern.n = n;
  pattern.base = in.byte() % 4;
  // Positions before columnStarts[0] are never read.
  pattern.rows.assign(static_cast<std::size_t>(pattern.base), -7);
  pattern.column_of.assign(static_cast<std::size_t>(pattern.base), -1);
  pattern.starts[0] = pattern.base;
  const bool with_diagonal = (in.byte() & 1) != 0;
  for (int32_t j = 0; j < n; ++j) {
    if (with_diagonal) pattern.add(j, j);
    // Rows of either triangle, in any order, duplicates included.
    const int count = in.byte() % 6;
    for (int c = 0; c < count; ++c) pattern.add(static_cast<int32_t>(in.byte() % n), j);
    pattern.close_column();
  }
  return pattern;
}

Pattern generated_pattern(ByteReader& in, int32_t n, bool lower) {
  Pattern pattern;
  pattern.n = n;
  const int32_t band = 1 + in.byte() % 40;
  const double extra = (in.byte() % 16) / 256.0;
  SplitMix random(in.u32());
  for (int32_t j = 0; j < n; ++j) {
    const int32_t first = lower ? j : std::max(0, j - band);
    const int32_t last = lower ? std::min(n - 1, j + band) : j;
    for (int32_t i = first; i <= last; ++i) pattern.add(i, j);
    for (int32_t i = 0; i < n; ++i) {
      if ((i < first || i > last) && random.uniform() < extra) pattern.add(i, j);
    }
    // Rows within a column need not be sorted.
    const auto count = static_cast<uint32_t>(static_cast<int64_t>(pattern.rows.size()) - pattern.starts.back());
    if ((random.next() & 3) == 0) {
      std::swap(pattern.rows.back(), pattern.rows[pattern.rows.size() - 1 - random.below(count)]);
    }
    pattern.close_column();
  }
  return pattern;
}

// Breaks a valid structure in a way the analysis must refuse. The record
// points into the pattern, whose arrays keep their size. False when the
// chosen break does not apply.
bool corrupt(uint8_t how, ByteReader& in, Pattern& pattern, MatrixStructureRecord& record) {
  const int32_t n = pattern.n;
  const std::size_t first = static_cast<std::size_t>(pattern.base);
  switch (how % 8) {
    case 0:  // a row index out of range
      if (pattern.rows.size() <= first) return false;
      pattern.rows[first + in.byte() % (pattern.rows.size() - first)] = (in.byte() & 1) ? n + in.byte() : -1 - in.byte();
      return true;
    case 1: {  // column starts decrease
      const auto j = static_cast<std::size_t>(1 + in.byte() % n);
      pattern.starts[j] = pattern.starts[j - 1] - 1 - in.byte() % 3;
      return true;
    }
    case 2:  // column starts below zero
      for (int64_t& start : pattern.starts) start -= pattern.base + 1 + in.byte() % 3;
      return true;
    case 3: record.rowCount = record.columnCount + 1 + in.byte() % 2; return true;
    case 4: record.blockSize = static_cast<uint8_t>(2 + in.byte() % 3); return true;
    case 5:  // transposed, or a kind other than symmetric
      record.attributes = static_cast<uint16_t>(record.attributes ^ ((in.byte() & 1) ? SparseAttributeTranspose : 1u << 2));
      return true;
    case 6:
      if (pattern.starts.back() == pattern.starts.front()) return false;
      record.rowIndices = nullptr;
      return true;
    default: record.columnStarts = nullptr; return true;
  }
}

std::vector<int32_t> user_order(ByteReader& in, int32_t n, bool broken) {
  std::vector<int32_t> order(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[i] = i;
  for (int32_t i = n - 1; i > 0; --i) std::swap(order[i], order[in.byte() % (i + 1)]);
  if (broken) {
    const auto at = static_cast<std::size_t>(in.byte() % n);
    switch (in.byte() % 3) {
      case 0: order[at] = n + in.byte(); break;
      case 1: order[at] = -1 - in.byte(); break;
      default: order[at] = n > 1 ? order[(at + 1) % static_cast<std::size_t>(n)] : 1; break;  // a repeat
    }
  }
  return order;
}

std::vector<double> decode_values(ByteReader& in, const Pattern& pattern) {
  std::vector<double> values(pattern.rows.size(), 0.0);
  const uint8_t mode = in.byte() % 3;
  if (mode == 0) {
    for (double& value : values) value = in.tagged_double();
    return values;
  }
  SplitMix random(in.u32());
  const double diagonal = 2.0 * pattern.n;
  for (std::size_t q = 0; q < values.size(); ++q) {
    // Diagonal dominance with mixed signs: mostly nonsingular, indefinite matrices.
    const int32_t j = pattern.column_of[q];
    values[q] = pattern.rows[q] == j ? (j % 3 == 0 ? -diagonal : diagonal) : 2.0 * random.uniform() - 1.0;
  }
  const int specials = mode == 2 ? in.byte() % 4 : 0;
  for (int s = 0; s < specials && !values.empty(); ++s) values[in.u16() % values.size()] = in.tagged_double();
  return values;
}

struct NumericChoice {
  bool pass_null = false;
  bool refused = false;  // NaN tolerances and non-finite user scaling are refused
  NumericOptionsRecord options = SparseDefaultNumericOptions();
  std::vector<double> user_scaling;
};

NumericChoice decode_options(ByteReader& in, int32_t n) {
  NumericChoice choice;
  const uint8_t mode = in.byte();
  switch (mode % 4) {
    case 0: choice.pass_null = true; return choice;
    case 1: return choice;
    default: break;
  }
  choice.options.control = static_cast<int32_t>(in.byte()) - 2;
  choice.options.scalingMethod = static_cast<int32_t>(in.byte() % 5) - 1;
  if ((mode & 4) != 0) choice.options.pivotTolerance = in.tagged_double();
  if ((mode & 8) != 0) choice.options.zeroTolerance = in.tagged_double();
  if ((mode & 16) != 0 && n > 0) {
    choice.user_scaling.resize(static_cast<std::size_t>(n));
    for (double& factor : choice.user_scaling) factor = (mode & 32) != 0 ? in.tagged_double() : 1.0 + (in.byte() % 8);
    choice.options.scaling = choice.user_scaling.data();
  }
  choice.refused = std::isnan(choice.options.pivotTolerance) || std::isnan(choice.options.zeroTolerance);
  if (choice.options.scalingMethod == SparseScalingUser) {
    for (double factor : choice.user_scaling) choice.refused = choice.refused || !std::isfinite(factor);
  }
  return choice;
}

// Caller-owned buffers, aligned for doubles as the platform asks.
std::vector<std::max_align_t> buffer_of(std::size_t bytes) {
  return std::vector<std::max_align_t>(bytes / sizeof(std::max_align_t) + 1);
}

struct Session {
  int32_t n = 0;
  Pattern pattern;
  MatrixStructureRecord structure{};
  SymbolicFactorRecord symbolic{};
  SparseOpaqueFactorization_Double factor{};
  bool factor_live = false;
};

void check_inertia(const Session& session) {
  int positive = -1, zero = -1, negative = -1;
  const SparseStatus_t status = SparseGetInertia(session.factor, &positive, &zero, &negative);
  if (!session.factor_live) {
    REQUIRE(status == SparseParameterError);
    return;
  }
  REQUIRE(status == SparseStatusOK);
  if (session.factor.status == SparseStatusOK || session.factor.status == SparseMatrixIsSingular) {
    REQUIRE(positive >= 0 && zero >= 0 && negative >= 0);
    REQUIRE(positive + zero + negative == session.n);
  }
}

void after_numeric_call(Session& session) {
  REQUIRE(known_status(session.factor.status));
  if (session.factor.opaqueHandle == nullptr) REQUIRE(session.factor.status != SparseStatusOK);
}

void run_solve(ByteReader& in, Session& session) {
  const uint8_t shape = in.byte();
  const int32_t n = session.n;
  const int32_t k = static_cast<int32_t>(in.byte() % 6) - 1;  // -1 and 0 are refused
  const int32_t rows = (shape & 1) != 0 ? n + static_cast<int32_t>(in.byte() % 3) - 1 : n;
  const int32_t stride = rows + static_cast<int32_t>(in.byte() % 5) - 1;
  const bool pass_b = (shape & 2) != 0 && (shape & 4) != 0;
  const bool null_data = (shape & 0x18) == 0x18;
  const bool null_workspace = (shape & 0x60) == 0x60;

  const std::size_t columns = k > 0 ? static_cast<std::size_t>(k) : 1;
  const std::size_t height = static_cast<std::size_t>(std::max({stride, rows, 1}));
  std::vector<double> X(height * columns);
  const bool explicit_rhs = (shape & 0x80) != 0;
  SplitMix random(in.u32());
  for (double& x : X) x = explicit_rhs ? in.tagged_double() : 2.0 * random.uniform() - 1.0;
  const std::vector<double> before = X;

  const bool accepted = session.factor_live && session.factor.status == SparseStatusOK && !pass_b && !null_data &&
                        !null_workspace && k >= 1 && stride >= rows && rows == n;
  std::vector<std::max_align_t> workspace;
  if (session.factor_live && k >= 1) {
    workspace = buffer_of(session.factor.solveWorkspaceStatic +
                          static_cast<std::size_t>(k) * session.factor.solveWorkspacePerRHS);
  } else {
    workspace = buffer_of(64);
  }
  std::vector<double> other(height * columns, 0.0);
  const DenseMatrixRecord b{rows, k, stride, 0, other.data()};
  const DenseMatrixRecord xb{rows, k, stride, 0, null_data ? nullptr : X.data()};
  _SparseSolveOpaque_Double(&session.factor, pass_b ? &b : nullptr, &xb,
                            null_workspace ? nullptr : workspace.data());
  if (!accepted) {
    REQUIRE(std::memcmp(X.data(), before.data(), X.size() * sizeof(double)) == 0);
    return;
  }
  // Only the n rows of each column are written; padding below them stays.
  for (int32_t j = 0; j < k; ++j) {
    for (int32_t i = n; i < stride; ++i) {
      const std::size_t at = static_cast<std::size_t>(j) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(i);
      REQUIRE(std::memcmp(&X[at], &before[at], sizeof(double)) == 0);
    }
  }
}

void numeric_factor(ByteReader& in, Session& session) {
  const std::vector<double> values = decode_values(in, session.pattern);
  NumericChoice choice = decode_options(in, session.n);
  const bool with_workspace = (in.byte() & 1) != 0;
  std::vector<std::max_align_t> workspace;
  if (with_workspace) workspace = buffer_of(session.symbolic.workspaceSizeDouble);
  const MatrixRecord matrix{session.structure, values.data()};
  session.factor = _SparseNumericFactorSymmetric_Double(&session.symbolic, &matrix,
                                                         choice.pass_null ? nullptr : &choice.options, nullptr,
                                                         with_workspace ? workspace.data() : nullptr);
  session.factor_live = session.factor.opaqueHandle != nullptr;
  after_numeric_call(session);
  if (choice.refused && session.symbolic.status == SparseStatusOK) REQUIRE(session.factor.status == SparseParameterError);
  // A failed factorization leaves nothing to release.
  if (session.factor.status != SparseStatusOK && session.factor.status != SparseMatrixIsSingular) {
    REQUIRE(!session.factor_live);
  }
}

void refactor(ByteReader& in, Session& session) {
  const std::vector<double> values = decode_values(in, session.pattern);
  NumericChoice choice = decode_options(in, session.n);
  const uint8_t how = in.byte();
  std::vector<std::max_align_t> workspace;
  if ((how & 1) != 0) workspace = buffer_of(session.symbolic.workspaceSizeDouble);
  MatrixRecord matrix{session.structure, values.data()};
  // A matrix of another size or entry count must be refused.
  std::vector<int64_t> shifted_starts;
  const bool mismatched = (how & 6) == 6;
  if (mismatched) {
    if ((how & 8) != 0) {
      matrix.structure.rowCount = matrix.structure.columnCount = session.n + 1;
    } else {
      shifted_starts = session.pattern.starts;
      shifted_starts.back() += 1;
      matrix.structure.columnStarts = shifted_starts.data();
    }
  }
  _SparseRefactorSymmetric_Double(&matrix, &session.factor, choice.pass_null ? nullptr : &choice.options,
                                  (how & 1) != 0 ? workspace.data() : nullptr);
  if (!session.factor_live) {
    REQUIRE(session.factor.status == SparseParameterError);
    return;
  }
  after_numeric_call(session);
  if (mismatched || choice.refused) REQUIRE(session.factor.status == SparseParameterError);
}

// Missing records are refused with a status; a refactor refused this way
// leaves a live factorization that a later good refactor brings back.
void null_arguments(Session& session) {
  const SparseOpaqueFactorization_Double refused =
      _SparseNumericFactorSymmetric_Double(&session.symbolic, nullptr, nullptr, nullptr, nullptr);
  REQUIRE(refused.status == SparseParameterError && refused.opaqueHandle == nullptr);
  REQUIRE(_SparseNumericFactorSymmetric_Double(nullptr, nullptr, nullptr, nullptr, nullptr).status ==
          SparseParameterError);
  _SparseSolveOpaque_Double(&session.factor, nullptr, nullptr, nullptr);
  _SparseSolveOpaque_Double(nullptr, nullptr, nullptr, nullptr);
  _SparseRefactorSymmetric_Double(nullptr, nullptr, nullptr, nullptr);
  _SparseRefactorSymmetric_Double(nullptr, &session.factor, nullptr, nullptr);
  REQUIRE(session.factor.status == SparseParameterError);
  _SparseDestroyOpaqueNumeric_Double(nullptr);
  _SparseDestroyOpaqueSymbolic(nullptr);
}

void destroy_numeric(Session& session) {
  _SparseDestroyOpaqueNumeric_Double(&session.factor);
  if (session.factor_live) REQUIRE(session.factor.status == SparseStatusReleased);
  REQUIRE(session.factor.opaqueHandle == nullptr);
  session.factor_live = false;
}

void run(ByteReader& in) {
  const uint8_t n_byte = in.byte();
  const uint8_t size_mode = in.byte();
  const bool generated = (size_mode & 1) != 0;
  int32_t n = generated ? 1 + static_cast<int32_t>((n_byte | (size_mode & 0x70) << 4) % kMaxGeneratedN)
                        : static_cast<int32_t>(n_byte % (kMaxExplicitN + 1));
  const uint8_t type = in.byte() % 6;  // 1..4 are valid
  const int32_t ordering = static_cast<int32_t>(in.byte() % 7) - 1;  // 0..4 are valid
  const uint8_t flags = in.byte();
  const bool lower = (flags & 1) != 0;
  const uint8_t corruption = in.byte();
  const uint8_t fail_byte = in.byte();
  ledger.fail_at = fail_byte >= 0xC0 ? fail_byte - 0xC0 : -1;

  Session session;
  session.n = n;
  if (n > 0) session.pattern = generated ? generated_pattern(in, n, lower) : explicit_pattern(in, n);
  session.structure.rowCount = n;
  session.structure.columnCount = n;
  session.structure.columnStarts = session.pattern.starts.data();
  session.structure.rowIndices = session.pattern.rows.data();
  session.structure.attributes =
      static_cast<uint16_t>(SparseAttributeKindSymmetric | (lower ? SparseAttributeLowerTriangle : 0));
  session.structure.blockSize = 1;
  bool invalid = n == 0 || type < 1 || type > 4 || ordering < 0 || ordering > 4;
  if (n > 0 && (corruption & 0xE0) == 0xE0 && corrupt(corruption, in, session.pattern, session.structure)) {
    invalid = true;
  }

  SymbolicOptionsRecord options{};
  options.orderMethod = ordering;
  options.malloc = counting_malloc;
  options.free = counting_free;
  std::vector<int32_t> order;
  if (ordering == SparseOrderUser) {
    if (n > 0) {
      const bool broken = (flags & 2) != 0;
      order = user_order(in, n, broken);
      invalid = invalid || broken;
    }
    if ((flags & 4) == 0) options.order = order.data();
    else invalid = true;  // the user order is missing
  }
  if ((flags & 0x18) == 0x18) {
    options.ignoreRowsAndColumns = &n;
    invalid = true;
  }

  session.symbolic = _SparseSymbolicFactorSymmetric(type, session.structure, options);
  REQUIRE(known_status(session.symbolic.status));
  if (invalid) REQUIRE(session.symbolic.status == SparseParameterError);
  if (session.symbolic.status != SparseStatusOK) {
    REQUIRE(session.symbolic.opaqueHandle == nullptr);
  } else {
    REQUIRE(session.symbolic.opaqueHandle != nullptr);
    const SymbolicOptionsRecord kept = _SparseGetOptionsFromSymbolicFactor(&session.symbolic);
    REQUIRE(kept.malloc == counting_malloc && kept.free == counting_free);
  }

  // The caller's sequence: a first factorization, then whatever the input asks.
  numeric_factor(in, session);
  for (int step = 0; step < kMaxOperations && !in.exhausted(); ++step) {
    switch (in.byte() % 7) {
      case 0: refactor(in, session); break;
      case 1: run_solve(in, session); break;
      case 2: check_inertia(session); break;
      case 3: {
        const NumericOptionsRecord stored = _SparseGetOptionsFromNumericFactor_Double(&session.factor);
        (void)stored;
        break;
      }
      case 4:
        destroy_numeric(session);
        numeric_factor(in, session);
        break;
      case 5: destroy_numeric(session); break;
      default:
        null_arguments(session);
        break;
    }
  }
  destroy_numeric(session);
  _SparseDestroyOpaqueSymbolic(&session.symbolic);
  REQUIRE(session.symbolic.opaqueHandle == nullptr);
  _SparseDestroyOpaqueSymbolic(&session.symbolic);  // released again: a no-op
  if (ledger.live.load() != 0) fault("kept allocations left live at the end of the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ledger.live = 0;
  ledger.calls = 0;
  ledger.fail_at = -1;
  ByteReader in(data, size);
  run(in);
  return 0;
}
