// The platform's structure record for a stored triangle held in test vectors.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sparse_platform.h"

namespace fenwold_test {

inline MatrixStructureRecord symmetric_structure(int32_t n, const std::vector<int64_t>& starts,
                                                 const std::vector<int32_t>& rows, bool lower) {
  MatrixStructureRecord record{};
  record.rowCount = n;
  record.columnCount = n;
  record.columnStarts = starts.data();
  record.rowIndices = rows.data();
  record.attributes = static_cast<uint16_t>(SparseAttributeKindSymmetric | (lower ? SparseAttributeLowerTriangle : 0));
  record.blockSize = 1;
  return record;
}

}  // namespace fenwold_test
