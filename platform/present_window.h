// The presenter's window: one top-level window on a thread of its own with its event loop.
// Windows: a Win32 window and message loop. Linux: an SDL2 window (SDL's offscreen driver when
// there is no display). The window asks its owner to paint and tells it about the close, F12 and
// key states; Alt+Enter (borderless fullscreen) is handled here.
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

struct WindowRect {
  int x, y, width, height;
};

// Draws a picture of width x height BGRA pixels stretched into where and fills the rest of the
// client area black; pixels null: the whole client area black.
using DrawPicture = void (*)(void* painter, const uint32_t* pixels, int width, int height,
                             const WindowRect& where);

// Called on the window thread.
struct PresentWindowHandlers {
  void* context;
  // The owner calls draw at most once, from pixels that stay put for the call; without a call the
  // window is left as it is (another painter owns its contents).
  void (*paint)(void* context, int client_width, int client_height, DrawPicture draw,
                void* painter);
  void (*closed_by_user)(void* context);  // the window is destroyed right after
  void (*screenshot_key)(void* context);  // F12 went down
};

struct PresentWindowConfig {
  const char* title;  // UTF-8
  int client_width, client_height;
  bool hidden, fullscreen;
  bool opengl;  // the renderer may draw into the window with OpenGL
};

enum class WindowOpening {
  kOpen,
  kFailed,               // the window thread has ended
  kFailedThreadRunning,  // the thread did not end in time: what the handlers use must stay
};

// Starts the window thread and waits up to timeout_ms for the window. One window per process.
WindowOpening OpenPresentWindow(const PresentWindowConfig& config,
                                const PresentWindowHandlers& handlers, uint32_t timeout_ms);

// From any thread, without waiting for the window thread.
void InvalidatePresentWindow();
void SetPresentWindowTitle(const char* utf8);
// Whether the key (a Windows virtual-key number) is down in the window, as its events tell.
bool PresentWindowKeyDown(uint32_t windows_virtual_key);
// HWND on Windows, SDL_Window* on Linux; null when there is no window.
void* PresentWindowHandle();

// Per-monitor DPI awareness before the first window (Windows); nothing elsewhere.
void MakeProcessDpiAware();

// For tests: what the user sees and does.
bool PresentWindowFullscreen();
bool PresentWindowPlacement(WindowRect* out);  // position and client size
// The size of the monitor that holds the window (the primary one when none does).
bool PresentWindowMonitorSize(int* width, int* height);
bool PresentWindowTitleText(std::vector<char>* out);
// The client area's pixels as BGRA rows; false where the window cannot be read back.
bool PresentWindowPixels(std::vector<uint32_t>* out, int* width, int* height);
// A key going down or up as the user's (alt: with Alt held), and the close button.
void SendPresentWindowKey(uint32_t windows_virtual_key, bool down, bool alt);
void ClosePresentWindowAsUser();

constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkF10 = 0x79;
constexpr uint32_t kVkF12 = 0x7B;

}  // namespace plat
