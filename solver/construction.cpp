// Construction: option codes, intake of the matrix, symbolic analysis and
// numeric factorization, and the teardown that undoes them.
#include <string>
#include <utility>

#include "matrix/scipy_csc_view.h"
#include "solver/detached.h"
#include "common/errors.h"
#include "solver/ldlt_solver.h"
#include "solver/memory_functions.h"
#include "solver/status.h"
#include "solver/workspace.h"

namespace py = pybind11;

namespace fenwold {
namespace {

constexpr unsigned kSymmetricKind = SparseAttributeKindSymmetric;
constexpr unsigned kLowerTriangle = SparseAttributeLowerTriangle;

std::uint8_t parse_triangle(std::string_view text) {
  if (text == "upper") return 0;
  if (text == "lower") return 1;
  throw_value_error("triangle must be 'upper' or 'lower'");
}

std::uint8_t parse_ordering(std::string_view text) {
  if (text == "default") return SparseOrderDefault;
  if (text == "amd") return SparseOrderAMD;
  if (text == "metis") return SparseOrderMetis;
  if (text == "colamd") return SparseOrderCOLAMD;
  throw_value_error("ordering must be one of: 'default', 'amd', 'metis', 'colamd'");
}

std::uint8_t parse_factorization(std::string_view text) {
  if (text == "ldlt") return SparseFactorizationLDLT;
  if (text == "ldlt_unpivoted") return SparseFactorizationLDLTUnpivoted;
  if (text == "ldlt_sbk") return SparseFactorizationLDLTSBK;
  if (text == "ldlt_tpp") return SparseFactorizationLDLTTPP;
  throw_value_error("factorization must be one of: 'ldlt', 'ldlt_tpp', 'ldlt_sbk', 'ldlt_unpivoted'");
}

}  // namespace

LDLTSolver::LDLTSolver(py::object A, std::string_view triangle, std::string_view ordering,
                       std::string_view factorization)
    // The options are parsed in the member initialisers, ahead of every other
    // member, so a bad option is rejected before any Python object is made.
    : triangle_(parse_triangle(triangle)),
      ordering_(parse_ordering(ordering)),
      factorization_(parse_factorization(factorization)) {
  try {
    ScipyCSCView view(A);

    pattern_owner_ = view.csc_obj;
    row_indices_ = view.indices_i32;
    column_starts_ = std::move(view.column_starts);
    n_ = view.dim;

    structure_.rowCount = n_;
    structure_.columnCount = n_;
    structure_.columnStarts = column_starts_.data();
    structure_.rowIndices = row_indices_.data();
    structure_.attributes = static_cast<std::uint16_t>(
        kSymmetricKind | (triangle_ == 1 ? kLowerTriangle : 0u));
    structure_.blockSize = 1;

    SymbolicFactorRecord analysed{};
    {
      const std::int64_t stored = column_starts_.back() - column_starts_.front();
      DetachedFromInterpreter detached(stored >= kAttachedStoredEntries);
      const SymbolicOptionsRecord options{0, ordering_, nullptr, nullptr, allocate_memory, release_memory, nullptr};
      analysed = _SparseSymbolicFactorSymmetric(factorization_, structure_, options);
    }
    if (analysed.status != SparseStatusOK) {
      throw_runtime_error("symbolic factorization failed: " + sparse_status_to_string(analysed.status));
    }
    symbolic_ = analysed;
    has_symbolic_ = true;
    ensure_factor_workspace();

    values_owner_ = view.csc_obj;
    values_ = view.data_f64;
    matrix_.structure = structure_;
    matrix_.data = values_.data();

    // The factorization works in the solver's workspace, so that the engine
    // takes no second one of the same size beside it.
    void* workspace = aligned_workspace(factor_workspace_.get(), factor_workspace_bytes_, symbolic_.workspaceSizeDouble);
    SparseOpaqueFactorization_Double factored{};
    {
      DetachedFromInterpreter detached(worth_detaching_for_factor(symbolic_.factorSizeDouble));
      const SymbolicFactorRecord symbolic_copy = symbolic_;
      const MatrixRecord matrix_copy = matrix_;
      const NumericOptionsRecord options = SparseDefaultNumericOptions();
      factored = _SparseNumericFactorSymmetric_Double(&symbolic_copy, &matrix_copy, &options, nullptr, workspace);
    }
    if (factored.status != SparseStatusOK) {
      // A failed factorization leaves nothing allocated: the record is dropped.
      throw_runtime_error("numeric factorization failed: " + sparse_status_to_string(factored.status));
    }
    numeric_ = factored;
    has_numeric_ = true;
    ensure_factor_workspace();
    ensure_solve_workspace(1);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    release_platform_factors();
    throw;
  }
}

// Member destructors then drop the Python references and free the storage.
LDLTSolver::~LDLTSolver() { release_platform_factors(); }

void LDLTSolver::release_platform_factors() noexcept {
  if (has_numeric_) {
    SparseOpaqueFactorization_Double numeric_copy = numeric_;
    _SparseDestroyOpaqueNumeric_Double(&numeric_copy);
    numeric_ = SparseOpaqueFactorization_Double{};
    has_numeric_ = false;
  }
  if (has_symbolic_) {
    SymbolicFactorRecord symbolic_copy = symbolic_;
    _SparseDestroyOpaqueSymbolic(&symbolic_copy);
    symbolic_ = SymbolicFactorRecord{};
    has_symbolic_ = false;
  }
}

}  // namespace fenwold
