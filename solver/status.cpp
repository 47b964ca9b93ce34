/*
 * Spells a platform status code as its enumerator's name, which solve and refactor append to their
 * error text.
 */
#include "solver/status.h"

namespace fenwold {

std::string sparse_status_to_string(SparseStatus_t status) {
  switch (status) {
    case SparseStatusOK:
      return "SparseStatusOK";
    case SparseFactorizationFailed:
      return "SparseFactorizationFailed";
    case SparseMatrixIsSingular:
      return "SparseMatrixIsSingular";
    case SparseInternalError:
      return "SparseInternalError";
    case SparseParameterError:
      return "SparseParameterError";
    case SparseStatusReleased:
      return "SparseStatusReleased";
    default:
      // Codes without a case above end here, so callers still get text.
      return "SparseStatus(unknown)";
  }
}

}  // namespace fenwold
