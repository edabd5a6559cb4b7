// The render thread: owns the GL context and runs whatever is posted to its one-item mailbox.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// llvmpipe compiles shaders on the calling thread's stack and needs several MiB.
constexpr size_t kRenderThreadStack = 16u << 20;

using RenderWork = void (*)(uint32_t argument);

// Starts the thread, which runs start(window) and reports its status in *status (0: ok, then it
// serves the mailbox; otherwise it ends). False when the thread could not be created.
bool StartRenderThread(int (*start)(void* window), void* window, int* status);
// Stores the item and wakes the thread; never blocks. The caller must not post again before the
// previous item has started.
void PostRenderWork(RenderWork work, uint32_t argument);

}  // namespace orv
