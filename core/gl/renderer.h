// The OpenGL renderer as the GPU model sees it: start-up (which moves push-buffer processing to
// the render thread) and the end-of-run summary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// Chooses the internal resolution, starts the render thread and its context and installs the
// renderer's calls in the engine. 0 with the driver's description in message, or a negative
// status with the failure text; the software rasteriser then stays.
int StartOpenGlRenderer(char* message, size_t size);
// The "perf gl" text for the frames since the last call, resetting the renderer's measurements;
// false (nothing written) unless the renderer started. A null text only resets.
bool WriteOpenGlPerfText(char* text, size_t size, uint32_t frames);
// The end-of-run lines (nothing unless the renderer started).
void WriteOpenGlSummary();

}  // namespace orv
