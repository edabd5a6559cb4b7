// RenderDoc captures of chosen frames in OpenGL mode, through RenderDoc's in-application API
// 1.6.0: a frame number given at start-up, or F11 during the run. Observation only: a RenderDoc
// that is missing or refuses is logged and the run goes on unchanged.
#pragma once

#include <cstdint>

namespace orv {

constexpr int kRenderDocApiVersion = 10600;  // 1.6.0
constexpr uint32_t kF11Key = 0x7A;
constexpr uint32_t kRenderDocPathCapacity = 260;

// Before the GL context exists: loads RenderDoc (ORV_RENDERDOC_DLL, else the default install
// path; a RenderDoc already in the process is used instead) when frame is not 0 or the F11 mode
// is on. 0, or -1 with the log line saying why.
int LoadRenderDoc(uint32_t capture_frame, bool f11_mode);
// After each swap, on the render thread, with the frame index: starts and ends captures.
void RenderDocFrameHook(uint32_t frame_index);
// The hook with the F11 key's state given (for tests).
void RenderDocFrame(uint32_t frame_index, bool f11_down);

void ResetRenderDocForTesting();

}  // namespace orv
