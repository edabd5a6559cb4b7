// The graphics engine: its start-up (the PGRAPH log) and the entry points the registers and the
// pusher need.
#pragma once

#include <cstdint>

namespace orv {

int StartGraphicsEngine(const char* pgraph_log_path);  // 0 or -1
void GraphicsVblank(uint32_t vblank_count);            // the vblank hook
uint32_t PgraphRegisterB10();  // last value of method 0x310 on a class 0x44 object (0 for now)

}  // namespace orv
