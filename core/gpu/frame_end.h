// The frame end: FLIP_STALL, the pacer, the vblank hook and the frame counters.
#pragma once

#include <cstdint>

namespace orv {

void FlipStall();    // from the engine, inside the kick, under the pusher lock
void PacerChance();  // after a guest MMIO store (software mode) / after a kick (GL)
void VblankHook(uint32_t vblank_count);  // from the register model's vblank tick
uint32_t FrameNumber();                  // frames completed
uint32_t FlipStallCount();
bool FirstFrameComplete();

}  // namespace orv
