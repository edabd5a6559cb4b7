// The kernel's pool: small zero-filled blocks for the game, from a heap of the core's own that
// knows every block it handed out, so that a bad free or size query from the game is harmless.
#pragma once

#include <cstdint>

namespace orv {

// A zero-filled block of at least size bytes (size 0 counts as 1), or null when memory runs out.
void* PoolAllocate(uint32_t size);
// Returns a block to the pool; anything that is not a block in use is ignored.
void PoolFree(void* block);
// The size asked for when the block was allocated; 0 for anything that is not a block in use.
uint32_t PoolBlockSize(const void* block);

}  // namespace orv
