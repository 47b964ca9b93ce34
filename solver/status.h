// Text of a platform status code: the one mapping used by every message,
// status property and info entry.
#pragma once

#include <string>

#include "platform/sparse_platform.h"

namespace fenwold {

std::string sparse_status_to_string(SparseStatus_t status);

}  // namespace fenwold
