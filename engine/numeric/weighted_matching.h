// Maximum-product matching of a square sparse matrix and the scaling its dual
// variables give: the weighted bipartite matching of Duff and Koster (rows
// matched to columns so that the product of the matched magnitudes is
// largest), found by shortest augmenting paths.
#pragma once

#include <cstdint>

#include "engine/common/kept_memory.h"

namespace fenwold::engine {

// A square matrix by columns: rows of column j at [start[j], start[j+1]),
// magnitudes >= 0 beside them (zeros are not edges of the matching), no
// duplicate rows within a column.
struct MagnitudeColumns {
  int32_t n = 0;
  const int64_t* start = nullptr;
  const int32_t* row = nullptr;
  const double* magnitude = nullptr;
};

// The matching and its optimal duals for the costs
//   c_ij = log(max_k |a_kj|) - log|a_ij|  (>= 0),
// with c_ij - row_dual[i] - column_dual[j] >= 0 on every entry and = 0 on the
// matched ones. Then Dr = exp(row_dual), Dc = exp(column_dual) / column max
// make every |Dr a Dc| at most 1 and the matched ones 1.
struct WeightedMatching {
  KeptVector<int32_t> row_of_column;  // -1 for an unmatched column
  KeptVector<double> row_dual;
  KeptVector<double> column_dual;
  KeptVector<double> log_column_max;  // 0 for a column without nonzero entries
  int32_t matched = 0;                // n: a perfect matching exists

  explicit WeightedMatching(MemoryFunctions memory)
      : row_of_column(KeptAllocator<int32_t>(memory)),
        row_dual(KeptAllocator<double>(memory)),
        column_dual(KeptAllocator<double>(memory)),
        log_column_max(KeptAllocator<double>(memory)) {}
};

// Matches as many columns as the nonzero pattern allows (all of them unless
// the matrix is structurally singular), each with the largest product among
// matchings of that size reachable by augmentation. Temporaries come from
// `memory`; throws std::bad_alloc when it fails.
WeightedMatching maximum_product_matching(const MagnitudeColumns& matrix, MemoryFunctions memory);

// The symmetric scaling of Duff and Pralet from a perfect matching of a
// symmetric matrix: log d_i = (row_dual[i] + column_dual[i] - log_column_max[i]) / 2,
// i.e. D = sqrt(Dr Dc). Every entry of D A D is at most 1 in magnitude and
// the matched ones are 1 (the transposed matching is optimal too, so its
// entries are tight as well). Writes n factors.
void symmetric_matching_scaling(const WeightedMatching& matching, double* scaling);

}  // namespace fenwold::engine
