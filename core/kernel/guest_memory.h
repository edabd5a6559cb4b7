// Which addresses are the game's memory: the image range, the contiguous arena (with the GPU's
// instance memory at its top) and the allocations the kernel's memory services made for it.
// Devices that write where the game tells them (the GPU) check their targets here, so that a
// hostile pointer can never reach the core's own memory.
#pragma once

#include <cstdint>

namespace orv {

// Bytes of game memory from address up to the end of the range that holds it; 0 when the address
// is not the game's. Says nothing about commitment.
uint32_t GuestMemoryExtent(uint32_t address);

// Whether [start, start + size) lies inside one range of game memory.
bool IsGuestMemory(uint32_t start, uint32_t size);

}  // namespace orv
