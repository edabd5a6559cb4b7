// An OpenGL 4.x core context for the renderer's thread. Windows: WGL on the presenter window.
// Linux: SDL's context on the presenter window when it is on a display; headless (or when that
// fails) EGL's surfaceless platform (Mesa), and the renderer then draws the window's picture into
// a framebuffer of its own and hands it to the presenter.
#pragma once

#include <cstdint>

namespace plat {

// What context creation reports; the renderer's backend statuses.
constexpr int kGlContextOk = 0;
constexpr int kGlNoWindow = -2;  // no device context, pixel format or EGL display
constexpr int kGlNoCoreContext = -3;

// Creates the context and makes it current on the calling thread, trying 4.6 down to 4.0.
// window: the presenter's handle (may be null on Linux). 0 or a status above.
int CreateGlContext(void* window);
// Releases the context of the calling thread (after a failed start-up).
void DestroyGlContext();
// An entry point of the current context (GL 1.1 ones included), or null.
void* GlProcAddress(const char* name);
// Whether framebuffer 0 is the window (true on Windows); false: the renderer supplies the window.
bool GlDrawsToWindow();
// The window's client size; false when it cannot be read.
bool GlWindowClientSize(int* width, int* height);
void SwapGlBuffers();
// Presenting never waits for the monitor: swap interval 0 where the driver allows it.
void DisableGlSwapWait();

}  // namespace plat
