// The launcher window on Linux: an SDL2 window showing the canvas through its window surface.
// Without a display SDL's offscreen driver stands in, so screenshots work headless.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "launcher/platform/window.h"

namespace lplat {

namespace {

struct TimerSlot {
  int id = 0;
  int period = 0;
  uint32_t next = 0;
};

SDL_Window* g_window = nullptr;
bool g_dirty = true;
bool g_quit = false;
int g_code = 0;
TimerSlot g_timers[4];
bool g_video = false;
uint32_t g_art_event = static_cast<uint32_t>(-1);

bool EnsureVideo() {
  if (g_video) return true;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    // A display named but not reachable: fall back to the offscreen driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  }
  g_video = true;
  g_art_event = SDL_RegisterEvents(1);
  return true;
}

Key KeyOf(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Enter;
    case SDLK_ESCAPE:
      return Key::Escape;
    case SDLK_UP:
      return Key::Up;
    case SDLK_DOWN:
      return Key::Down;
    case SDLK_PAGEUP:
      return Key::PageUp;
    case SDLK_PAGEDOWN:
      return Key::PageDown;
    case SDLK_HOME:
      return Key::Home;
    case SDLK_END:
      return Key::End;
    default:
      return Key::Other;
  }
}

void Present(WindowHandler* handler) {
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  handler->Paint(&pixels, &w, &h);
  SDL_Surface* surface = SDL_GetWindowSurface(g_window);
  if (!surface || !pixels) return;
  SDL_LockSurface(surface);
  int ox = std::max(0, (surface->w - w) / 2), oy = std::max(0, (surface->h - h) / 2);
  const uint32_t frame = 0x13110F;
  for (int y = 0; y < surface->h; ++y) {
    uint32_t* row =
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < surface->w; ++x) {
      int cx = x - ox, cy = y - oy;
      uint32_t p = (cx >= 0 && cy >= 0 && cx < w && cy < h) ? pixels[cy * w + cx] : frame;
      row[x] = SDL_MapRGB(surface->format, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  }
  SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(g_window);
}

}  // namespace

int ScreenDpi() {
  if (!EnsureVideo()) return 96;
  float hdpi = 0;
  if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) != 0 || hdpi < 1) return 96;
  return static_cast<int>(hdpi + 0.5f);
}

bool WorkArea(int* width, int* height, int* frame_width, int* frame_height) {
  SDL_Rect r;
  if (!EnsureVideo() || SDL_GetDisplayUsableBounds(0, &r) != 0) return false;
  *width = r.w;
  *height = r.h;
  *frame_width = 0;
  *frame_height = 0;
  return true;
}

bool MonitorSize(int* width, int* height) {
  SDL_Rect r;
  int index = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
  if (!EnsureVideo() || SDL_GetDisplayBounds(index < 0 ? 0 : index, &r) != 0) return false;
  *width = r.w;
  *height = r.h;
  return true;
}

int RunWindow(const WindowSetup& setup, WindowHandler* handler) {
  if (!EnsureVideo()) return 1;
  uint32_t flags = SDL_WINDOW_HIDDEN;
  g_window = SDL_CreateWindow(setup.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              setup.client_width, setup.client_height, flags);
  if (!g_window) return 1;
  SDL_EventState(SDL_DROPFILE, setup.accept_drops ? SDL_ENABLE : SDL_DISABLE);
  if (setup.no_activate) SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
  SDL_ShowWindow(g_window);
  if (setup.maximized) SDL_MaximizeWindow(g_window);
  int w, h;
  SDL_GetWindowSize(g_window, &w, &h);
  handler->Resized(w, h);
  SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  SDL_Cursor* hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  g_dirty = true;
  while (!g_quit) {
    if (g_dirty) {
      g_dirty = false;
      Present(handler);
    }
    uint32_t now = SDL_GetTicks();
    int wait = 1000;
    for (TimerSlot& t : g_timers)
      if (t.id)
        wait =
            std::min(wait, static_cast<int>(t.next - now) < 0 ? 0 : static_cast<int>(t.next - now));
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, std::max(wait, 1))) {
      do {
        switch (e.type) {
          case SDL_QUIT:
            if (handler->CloseRequested()) g_quit = true;
            break;
          case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
              handler->Resized(e.window.data1, e.window.data2);
            else if (e.window.event == SDL_WINDOWEVENT_LEAVE)
              handler->MouseLeave();
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                     e.window.event == SDL_WINDOWEVENT_FOCUS_LOST ||
                     e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
                     e.window.event == SDL_WINDOWEVENT_RESTORED)
              handler->Activated();
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
              g_dirty = true;
            else if (e.window.event == SDL_WINDOWEVENT_CLOSE && handler->CloseRequested())
              g_quit = true;
            break;
          case SDL_MOUSEMOTION:
            handler->MouseMove(e.motion.x, e.motion.y);
            SDL_SetCursor(handler->HandCursor() ? hand : arrow);
            break;
          case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) handler->MouseDown(e.button.x, e.button.y);
            break;
          case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) handler->MouseUp(e.button.x, e.button.y);
            break;
          case SDL_MOUSEWHEEL:
            handler->Wheel(e.wheel.y);
            break;
          case SDL_KEYDOWN:
            handler->KeyDown(KeyOf(e.key.keysym.sym));
            break;
          case SDL_DROPFILE:
          case SDL_DROPTEXT:
            if (e.drop.file) {
              handler->Dropped(e.drop.file);
              SDL_free(e.drop.file);
            }
            break;
          default:
            if (e.type == g_art_event) handler->ArtReady();
            break;
        }
      } while (!g_quit && SDL_PollEvent(&e));
    }
    now = SDL_GetTicks();
    for (TimerSlot& t : g_timers) {
      if (g_quit) break;
      if (t.id && static_cast<int>(now - t.next) >= 0) {
        t.next = now + static_cast<uint32_t>(t.period);
        handler->Timer(t.id);
      }
    }
  }
  SDL_FreeCursor(arrow);
  SDL_FreeCursor(hand);
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  return g_code;
}

void Invalidate() {
  g_dirty = true;
}
void SetWindowTitle(const std::string& title) {
  if (g_window) SDL_SetWindowTitle(g_window, title.c_str());
}

void StartTimer(int id, int period_ms) {
  StopTimer(id);
  for (TimerSlot& t : g_timers)
    if (!t.id) {
      t = TimerSlot{id, period_ms, SDL_GetTicks() + static_cast<uint32_t>(period_ms)};
      return;
    }
}

void StopTimer(int id) {
  for (TimerSlot& t : g_timers)
    if (t.id == id) t = TimerSlot{};
}

void Quit(int code) {
  g_code = code;
  g_quit = true;
}

bool WindowIsForeground() {
  return g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
bool WindowIsMinimized() {
  return g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MINIMIZED) != 0;
}
bool AnimationsEnabled() {
  return true;
}

void PostArtReady() {
  if (!g_video || g_art_event == static_cast<uint32_t>(-1)) return;
  SDL_Event e{};
  e.type = g_art_event;
  SDL_PushEvent(&e);
}

void IconSizes(int* large, int* small) {
  *large = 64;
  *small = 32;
}

void SetWindowIcons(const uint32_t* large_pixels, int large, const uint32_t*, int) {
  if (!g_window) return;
  if (!large_pixels) {
    SDL_SetWindowIcon(g_window, nullptr);
    return;
  }
  // SDL keeps one icon: the large one.
  SDL_Surface* icon =
      SDL_CreateRGBSurfaceFrom(const_cast<uint32_t*>(large_pixels), large, large, 32, large * 4,
                               0x00FF0000, 0x0000FF00, 0x000000FF, 0);
  if (!icon) return;
  SDL_SetWindowIcon(g_window, icon);
  SDL_FreeSurface(icon);
}

}  // namespace lplat
