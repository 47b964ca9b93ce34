// The platform operations of the symbolic stage: analysis, the options kept
// with its result, and release.
#include <cstdlib>
#include <new>

#include "engine/numeric/memory_plan.h"
#include "platform/sparse_platform.h"
#include "engine/symbolic/argument_check.h"
#include "engine/symbolic/symbolic_analysis.h"

namespace {

using fenwold::engine::SymbolicFactor;

// The record is zeroed apart from its status, so its handle is null and passing it to the destroy
// function does nothing. The message goes only to reportError, when the caller gave one.
SymbolicFactorRecord failed_record(SparseStatus_t status, const SymbolicOptionsRecord& options,
                                   const char* message) noexcept {
  if (options.reportError != nullptr) options.reportError(message);
  SymbolicFactorRecord record{};
  record.status = status;
  return record;
}

}  // namespace

SymbolicFactorRecord _SparseSymbolicFactorSymmetric(uint8_t factorizationType, MatrixStructureRecord structure,
                                                    SymbolicOptionsRecord options) noexcept {
  using namespace fenwold::engine;
  // The function is noexcept, so an exception that got past these handlers would terminate the
  // process. Running out of memory differs from other exceptions only in its message; both give
  // SparseInternalError.
  try {
    if (const char* error = symbolic_argument_error(factorizationType, structure, options)) {
      return failed_record(SparseParameterError, options, error);
    }
    // Each function is defaulted on its own, before the analysis receives the options. The record
    // was passed by value, so the caller's copy keeps its null pointers.
    if (options.malloc == nullptr) options.malloc = std::malloc;
    if (options.free == nullptr) options.free = std::free;
    SymbolicFactorPtr factor = analyse_symmetric(factorizationType, structure, options);

    SymbolicFactorRecord record{};
    record.status = SparseStatusOK;
    record.rowCount = structure.rowCount;
    record.columnCount = structure.columnCount;
    record.attributes = structure.attributes;
    record.blockSize = structure.blockSize;
    record.factorizationType = factorizationType;
    record.workspaceSizeDouble = workspace_bytes(*factor, sizeof(double));
    record.workspaceSizeFloat = workspace_bytes(*factor, sizeof(float));
    record.factorSizeDouble = factor_bytes(*factor, sizeof(double));
    record.factorSizeFloat = factor_bytes(*factor, sizeof(float));
    // Ownership passes to the record last, once the sizes are known. Until then the smart pointer
    // holds the factor, so an exception while computing a size does not leak it.
    record.opaqueHandle = factor.release();
    return record;
  } catch (const std::bad_alloc&) {
    return failed_record(SparseInternalError, options, "symbolic analysis ran out of memory");
  } catch (...) {
    return failed_record(SparseInternalError, options, "symbolic analysis failed");
  }
}

// Returns a copy. Without a live factor the result is all zero, so its function pointers are null
// and must be checked before use.
SymbolicOptionsRecord _SparseGetOptionsFromSymbolicFactor(const SymbolicFactorRecord* symbolic) noexcept {
  if (symbolic == nullptr || symbolic->opaqueHandle == nullptr) return SymbolicOptionsRecord{};
  return static_cast<const SymbolicFactor*>(symbolic->opaqueHandle)->options;
}

void _SparseDestroyOpaqueSymbolic(SymbolicFactorRecord* symbolic) noexcept {
  if (symbolic == nullptr || symbolic->opaqueHandle == nullptr) return;
  auto* factor = static_cast<SymbolicFactor*>(symbolic->opaqueHandle);
  fenwold::engine::destroy_kept(factor->memory, factor);
  // A second call with this record now returns early. Other copies of the record still hold the
  // old pointer and must not be used or destroyed.
  symbolic->opaqueHandle = nullptr;
  symbolic->status = SparseStatusReleased;
}
