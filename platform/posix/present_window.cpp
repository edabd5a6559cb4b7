// The presenter's window on Linux: SDL2 on a thread of its own, which initialises the video
// subsystem, owns the window and runs the event loop. Without a display SDL's offscreen driver is
// used, so a hidden or shown window also exists headless.
#include <SDL.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/present_window.h"
#include "platform/thread.h"

namespace plat {
namespace {

constexpr uint32_t kCloseWaitMs = 3000;
constexpr uint32_t kWindowFlags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
// SDL's own timed wait polls every millisecond where the video driver has nothing to wait on
// (the offscreen driver), which costs a processor under emulation. The window thread waits on an
// event of its own instead, set by every request of another thread, and looks at SDL's queue
// (keys, the close button) at this period in between.
constexpr uint32_t kEventPumpMs = 10;

struct KeyName {
  SDL_Scancode scancode;
  uint8_t virtual_key;
};
// The keys a game is played with, by their Windows virtual-key numbers.
constexpr KeyName kKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 0x08},    {SDL_SCANCODE_TAB, 0x09},
    {SDL_SCANCODE_RETURN, 0x0D},       {SDL_SCANCODE_PAUSE, 0x13},
    {SDL_SCANCODE_ESCAPE, 0x1B},       {SDL_SCANCODE_SPACE, 0x20},
    {SDL_SCANCODE_PAGEUP, 0x21},       {SDL_SCANCODE_PAGEDOWN, 0x22},
    {SDL_SCANCODE_END, 0x23},          {SDL_SCANCODE_HOME, 0x24},
    {SDL_SCANCODE_LEFT, 0x25},         {SDL_SCANCODE_UP, 0x26},
    {SDL_SCANCODE_RIGHT, 0x27},        {SDL_SCANCODE_DOWN, 0x28},
    {SDL_SCANCODE_INSERT, 0x2D},       {SDL_SCANCODE_DELETE, 0x2E},
    {SDL_SCANCODE_KP_0, 0x60},         {SDL_SCANCODE_KP_ENTER, 0x0D},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A},  {SDL_SCANCODE_KP_PLUS, 0x6B},
    {SDL_SCANCODE_KP_MINUS, 0x6D},     {SDL_SCANCODE_KP_PERIOD, 0x6E},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F},    {SDL_SCANCODE_LSHIFT, 0xA0},
    {SDL_SCANCODE_RSHIFT, 0xA1},       {SDL_SCANCODE_LCTRL, 0xA2},
    {SDL_SCANCODE_RCTRL, 0xA3},        {SDL_SCANCODE_LALT, 0xA4},
    {SDL_SCANCODE_RALT, 0xA5},         {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_EQUALS, 0xBB},       {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_MINUS, 0xBD},        {SDL_SCANCODE_PERIOD, 0xBE},
    {SDL_SCANCODE_SLASH, 0xBF},        {SDL_SCANCODE_GRAVE, 0xC0},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB},  {SDL_SCANCODE_BACKSLASH, 0xDC},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_APOSTROPHE, 0xDE},
};

uint8_t VirtualKeyOf(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
    return static_cast<uint8_t>('A' + (code - SDL_SCANCODE_A));
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9)
    return static_cast<uint8_t>('1' + (code - SDL_SCANCODE_1));
  if (code == SDL_SCANCODE_0) return '0';
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12)
    return static_cast<uint8_t>(0x70 + (code - SDL_SCANCODE_F1));
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9)
    return static_cast<uint8_t>(0x61 + (code - SDL_SCANCODE_KP_1));
  for (const KeyName& key : kKeys)
    if (key.scancode == code) return key.virtual_key;
  return 0;
}

SDL_Scancode ScancodeOf(uint32_t virtual_key) {
  for (int code = 0; code < SDL_NUM_SCANCODES; ++code)
    if (VirtualKeyOf(static_cast<SDL_Scancode>(code)) == virtual_key)
      return static_cast<SDL_Scancode>(code);
  return SDL_SCANCODE_UNKNOWN;
}

struct WindowState {
  PresentWindowConfig config;
  std::string title;
  PresentWindowHandlers handlers;
  Event ready{true, false};
  Event ended{true, false};
  Event wake{false, false};  // another thread has pushed one of our events
  std::atomic<SDL_Window*> window{nullptr};
  std::atomic<uint32_t> window_id{0};
  std::atomic<uint32_t> user_event{0};  // SDL's number for our events; 0 before SDL is up
  std::atomic<bool> paint_pending{false};
  std::atomic<bool> fullscreen{false};
  std::atomic<bool> given_up{false};  // the start stopped waiting: the thread ends on its own
  std::atomic<uint8_t> keys[256];
  WindowRect saved{0, 0, 0, 0};  // placement before fullscreen

  std::mutex shared_lock;  // what other threads read or hand over
  std::string pending_title;
  std::string shown_title;
  std::vector<uint32_t> shown_pixels;
  int shown_width = 0, shown_height = 0;
  WindowRect placement{0, 0, 0, 0};
};

// Codes of our user events.
enum : int32_t { kTitleEvent = 1, kCloseEvent = 2, kPaintEvent = 3 };

std::atomic<WindowState*> g_window{nullptr};

void PushUserEvent(WindowState* state, int32_t code) {
  const uint32_t type = state->user_event.load();
  if (type == 0 || state->window.load() == nullptr) return;  // nobody would read it
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.user.code = code;
  SDL_PushEvent(&event);
  state->wake.Set();
}

void ChooseVideoDriver() {
  // The environment's choice wins; without any display the offscreen driver stands in.
  if (getenv("SDL_VIDEODRIVER") != nullptr) return;
  if (getenv("DISPLAY") == nullptr && getenv("WAYLAND_DISPLAY") == nullptr)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
}

// Whether SDL shows windows on a display (not the offscreen or dummy drivers).
bool OnDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "offscreen") != 0 &&
         std::strcmp(driver, "dummy") != 0;
}

// Centred on the display that holds the mouse cursor, not above or left of its corner.
void CentredPosition(int width, int height, int* x, int* y) {
  *x = *y = SDL_WINDOWPOS_UNDEFINED;
  int mouse_x, mouse_y;
  SDL_GetGlobalMouseState(&mouse_x, &mouse_y);
  const SDL_Point cursor{mouse_x, mouse_y};
  for (int display = 0; display < SDL_GetNumVideoDisplays(); ++display) {
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display, &bounds) != 0 || !SDL_PointInRect(&cursor, &bounds)) continue;
    *x = bounds.x + (bounds.w - width) / 2;
    *y = bounds.y + (bounds.h - height) / 2;
    if (*x < bounds.x) *x = bounds.x;
    if (*y < bounds.y) *y = bounds.y;
    return;
  }
}

// Kept by the window thread for other threads: SDL's window calls belong to this thread.
void RecordPlacement(WindowState* state) {
  SDL_Window* window = state->window.load();
  if (window == nullptr) return;
  WindowRect placement;
  SDL_GetWindowPosition(window, &placement.x, &placement.y);
  SDL_GetWindowSize(window, &placement.width, &placement.height);
  std::lock_guard<std::mutex> hold(state->shared_lock);
  state->placement = placement;
}

void SetFullscreen(WindowState* state, bool on) {
  SDL_Window* window = state->window.load();
  if (window == nullptr || on == state->fullscreen.load()) return;
  if (on) {
    WindowRect& saved = state->saved;
    SDL_GetWindowPosition(window, &saved.x, &saved.y);
    SDL_GetWindowSize(window, &saved.width, &saved.height);
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return;
    SDL_ShowCursor(SDL_DISABLE);
  } else {
    SDL_SetWindowFullscreen(window, 0);
    SDL_SetWindowSize(window, state->saved.width, state->saved.height);
    SDL_SetWindowPosition(window, state->saved.x, state->saved.y);
    SDL_ShowCursor(SDL_ENABLE);
  }
  state->fullscreen = on;
  state->paint_pending = true;
  RecordPlacement(state);
}

void DrawIntoSurface(void* painter, const uint32_t* pixels, int width, int height,
                     const WindowRect& where) {
  SDL_Surface* target = static_cast<SDL_Surface*>(painter);
  SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
  if (pixels == nullptr) return;
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint32_t*>(pixels), width, height, 32, width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (picture == nullptr) return;
  SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
  SDL_Rect destination{where.x, where.y, where.width, where.height};
  SDL_BlitScaled(picture, nullptr, target, &destination);
  SDL_FreeSurface(picture);
}

// Keeps a copy of what was painted, for tests that look at the window.
void KeepShownPixels(WindowState* state, SDL_Surface* surface) {
  SDL_Surface* copy = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
  if (copy == nullptr) return;
  std::lock_guard<std::mutex> hold(state->shared_lock);
  state->shown_width = copy->w;
  state->shown_height = copy->h;
  state->shown_pixels.resize(static_cast<size_t>(copy->w) * copy->h);
  for (int y = 0; y < copy->h; ++y)
    memcpy(&state->shown_pixels[static_cast<size_t>(y) * copy->w],
           static_cast<uint8_t*>(copy->pixels) + static_cast<size_t>(y) * copy->pitch,
           static_cast<size_t>(copy->w) * 4);
  SDL_FreeSurface(copy);
}

void Paint(WindowState* state) {
  state->paint_pending = false;
  SDL_Window* window = state->window.load();
  if (window == nullptr) return;
  int width, height;
  SDL_GetWindowSize(window, &width, &height);
  struct Painter {
    SDL_Window* window;
    SDL_Surface* surface;
    bool drawn;
  } painter{window, nullptr, false};
  auto draw = [](void* context, const uint32_t* pixels, int w, int h, const WindowRect& where) {
    Painter* p = static_cast<Painter*>(context);
    // The surface is asked for only when the owner paints: an OpenGL painter owns the window.
    p->surface = SDL_GetWindowSurface(p->window);
    if (p->surface == nullptr) return;
    DrawIntoSurface(p->surface, pixels, w, h, where);
    p->drawn = true;
  };
  state->handlers.paint(state->handlers.context, width, height, draw, &painter);
  if (!painter.drawn) return;
  KeepShownPixels(state, painter.surface);
  SDL_UpdateWindowSurface(window);
}

void SetKey(WindowState* state, SDL_Scancode code, bool down) {
  const uint8_t key = VirtualKeyOf(code);
  if (key == 0) return;
  // The side-neutral Shift, Ctrl and Alt are down while either side is. They change before the
  // side key, so a reader that sees the side key's new state also sees the neutral key's.
  if (key >= 0xA0 && key <= 0xA5) {
    static const uint8_t kNeutral[3] = {0x10, 0x11, 0x12};
    const int pair = (key - 0xA0) / 2;
    const uint8_t other = static_cast<uint8_t>(key ^ 1);
    state->keys[kNeutral[pair]] = down || state->keys[other].load();
  }
  state->keys[key] = down;
}

void ReleaseAllKeys(WindowState* state) {
  for (auto& key : state->keys) key = 0;
}

// True when the loop should end (the window is gone).
bool HandleEvent(WindowState* state, const SDL_Event& event) {
  SDL_Window* window = state->window.load();
  if (event.type == state->user_event.load()) {
    if (event.user.code == kPaintEvent) {
      Paint(state);
    } else if (event.user.code == kTitleEvent) {
      std::string title;
      {
        std::lock_guard<std::mutex> hold(state->shared_lock);
        title = state->pending_title;
        state->shown_title = title;
      }
      SDL_SetWindowTitle(window, title.c_str());
    } else if (event.user.code == kCloseEvent) {
      return true;
    }
    return false;
  }
  switch (event.type) {
    case SDL_QUIT:
      state->handlers.closed_by_user(state->handlers.context);
      return true;
    case SDL_WINDOWEVENT:
      if (event.window.windowID != state->window_id.load()) break;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        state->handlers.closed_by_user(state->handlers.context);
        return true;
      }
      if (event.window.event == SDL_WINDOWEVENT_MOVED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        RecordPlacement(state);
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        Paint(state);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ReleaseAllKeys(state);
      break;
    case SDL_KEYDOWN:
      SetKey(state, event.key.keysym.scancode, true);
      if (event.key.keysym.scancode == SDL_SCANCODE_F12)
        state->handlers.screenshot_key(state->handlers.context);
      if (event.key.keysym.scancode == SDL_SCANCODE_RETURN && (event.key.keysym.mod & KMOD_ALT) &&
          !event.key.repeat)
        SetFullscreen(state, !state->fullscreen.load());
      break;
    case SDL_KEYUP:
      SetKey(state, event.key.keysym.scancode, false);
      break;
    default:
      break;
  }
  return false;
}

void RunWindow(WindowState* state) {
  ChooseVideoDriver();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state->ready.Set();
    return;
  }
  state->user_event = SDL_RegisterEvents(1);
  const PresentWindowConfig& config = state->config;
  int x, y;
  CentredPosition(config.client_width, config.client_height, &x, &y);
  SDL_Window* window = nullptr;
  // On a display the renderer's context draws into the window itself; headless it draws
  // off-screen and hands the window its pictures. A display without OpenGL gets a plain window.
  if (config.opengl && OnDisplay())
    window = SDL_CreateWindow(state->title.c_str(), x, y, config.client_width, config.client_height,
                              kWindowFlags | SDL_WINDOW_OPENGL);
  if (window == nullptr)
    window = SDL_CreateWindow(state->title.c_str(), x, y, config.client_width, config.client_height,
                              kWindowFlags);
  if (window == nullptr) {
    state->ready.Set();
    return;
  }
  state->shown_title = state->title;
  state->window_id = SDL_GetWindowID(window);
  state->window = window;
  RecordPlacement(state);
  if (config.fullscreen && !config.hidden) SetFullscreen(state, true);
  if (!config.hidden) {
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
  }
  state->ready.Set();
  Paint(state);
  bool closing = false;
  while (!closing && !state->given_up.load()) {
    SDL_Event event;
    while (!closing && SDL_PollEvent(&event)) closing = HandleEvent(state, event);
    if (!closing && state->paint_pending.load()) Paint(state);
    if (!closing) state->wake.Wait(kEventPumpMs);
  }
  state->window = nullptr;
  state->window_id = 0;
  ReleaseAllKeys(state);
  SDL_DestroyWindow(window);
}

WindowState* Current() {
  return g_window.load();
}

}  // namespace

WindowOpening OpenPresentWindow(const PresentWindowConfig& config,
                                const PresentWindowHandlers& handlers, uint32_t timeout_ms) {
  if (g_window.load() != nullptr) return WindowOpening::kFailed;
  // Never freed: the window lives until the process ends, and a thread that outlived a failed
  // start may still use it.
  WindowState* state = new WindowState;
  for (auto& key : state->keys) key = 0;
  state->config = config;
  state->title = config.title != nullptr ? config.title : "orv";
  state->config.title = nullptr;
  state->handlers = handlers;
  g_window = state;
  try {
    std::thread([state] {
      RunWindow(state);
      state->ended.Set();
    }).detach();
  } catch (...) {
    g_window = nullptr;
    delete state;
    return WindowOpening::kFailed;
  }
  if (state->ready.Wait(timeout_ms) && state->window.load() != nullptr) return WindowOpening::kOpen;
  state->given_up = true;
  PushUserEvent(state, kCloseEvent);
  // The window slot stays taken: one window per process, and this thread may still run.
  return state->ended.Wait(kCloseWaitMs) ? WindowOpening::kFailed
                                         : WindowOpening::kFailedThreadRunning;
}

void InvalidatePresentWindow() {
  WindowState* state = Current();
  if (state == nullptr || state->paint_pending.exchange(true)) return;
  PushUserEvent(state, kPaintEvent);
}

void SetPresentWindowTitle(const char* utf8) {
  WindowState* state = Current();
  if (state == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(state->shared_lock);
    state->pending_title = utf8;
  }
  PushUserEvent(state, kTitleEvent);
}

bool PresentWindowKeyDown(uint32_t windows_virtual_key) {
  WindowState* state = Current();
  return state != nullptr && windows_virtual_key < 256 && state->keys[windows_virtual_key].load();
}

void* PresentWindowHandle() {
  WindowState* state = Current();
  return state != nullptr ? state->window.load() : nullptr;
}

void MakeProcessDpiAware() {}

bool PresentWindowFullscreen() {
  WindowState* state = Current();
  return state != nullptr && state->fullscreen.load();
}

bool PresentWindowPlacement(WindowRect* out) {
  WindowState* state = Current();
  if (state == nullptr || state->window.load() == nullptr) return false;
  std::lock_guard<std::mutex> hold(state->shared_lock);
  *out = state->placement;
  return true;
}

bool PresentWindowMonitorSize(int* width, int* height) {
  WindowState* state = Current();
  SDL_Window* window = state != nullptr ? state->window.load() : nullptr;
  if (window == nullptr) return false;
  int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect bounds;
  if (display < 0) display = 0;
  if (SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) return false;
  *width = bounds.w;
  *height = bounds.h;
  return true;
}

bool PresentWindowTitleText(std::vector<char>* out) {
  WindowState* state = Current();
  if (state == nullptr) return false;
  std::lock_guard<std::mutex> hold(state->shared_lock);
  out->assign(state->shown_title.begin(), state->shown_title.end());
  return true;
}

bool PresentWindowPixels(std::vector<uint32_t>* out, int* width, int* height) {
  WindowState* state = Current();
  if (state == nullptr) return false;
  std::lock_guard<std::mutex> hold(state->shared_lock);
  if (state->shown_pixels.empty()) return false;
  *out = state->shown_pixels;
  *width = state->shown_width;
  *height = state->shown_height;
  return true;
}

void SendPresentWindowKey(uint32_t windows_virtual_key, bool down, bool alt) {
  WindowState* state = Current();
  const SDL_Scancode code = ScancodeOf(windows_virtual_key);
  if (state == nullptr || code == SDL_SCANCODE_UNKNOWN) return;
  SDL_Event event;
  SDL_zero(event);
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.windowID = state->window_id.load();
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = code;
  event.key.keysym.sym = SDL_GetKeyFromScancode(code);
  event.key.keysym.mod = alt ? KMOD_LALT : KMOD_NONE;
  SDL_PushEvent(&event);
}

void ClosePresentWindowAsUser() {
  WindowState* state = Current();
  if (state == nullptr || state->window.load() == nullptr) return;
  SDL_Event event;
  SDL_zero(event);
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  event.window.windowID = state->window_id.load();
  SDL_PushEvent(&event);
}

}  // namespace plat
