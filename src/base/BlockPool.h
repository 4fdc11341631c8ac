// Storage for small records kept by the hundred thousand (the texts of
// CompactText, the database tree's nodes): blocks of up to kLargest bytes
// come from chunks kept by size (in steps of kStep bytes), without the
// allocator's own header and rounding, and a freed block goes back to its
// size's list for the next block of that size; larger blocks come from
// operator new. The chunks stay for the life of the process. Each thread
// takes blocks from lists of its own; a block may be freed on any thread.
// Blocks are aligned for any type of up to 8 bytes' alignment.
#pragma once

#include <cstddef>

namespace rtl::blockpool {

inline constexpr size_t kStep = 8;
inline constexpr size_t kLargest = 512;
void* Allocate(size_t bytes);
void Free(void* block, size_t bytes) noexcept;

} // namespace rtl::blockpool
