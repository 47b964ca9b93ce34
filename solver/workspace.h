// Grow-only byte workspaces handed to the platform, 16-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "solver/memory_functions.h"

namespace fenwold {

// Extra bytes on top of every need, so that a 16-byte aligned start always fits.
inline constexpr std::size_t kWorkspaceSlack = 16;

// Replaces the buffer by one of need + 16 bytes when it holds fewer; never shrinks.
// On allocation failure buffer and capacity stay as they were.
void grow_workspace(MemoryBuffer& buffer, std::size_t& capacity, std::size_t need);

// The first 16-byte aligned address in the buffer with need bytes behind it;
// throws RuntimeError when there is none.
void* aligned_workspace(std::uint8_t* buffer, std::size_t capacity, std::size_t need);

}  // namespace fenwold
