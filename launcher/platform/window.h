// The launcher's one window: it shows the canvas and reports input. Win32 on Windows, SDL2 on
// Linux (SDL's offscreen driver when there is no display).
#pragma once

#include <cstdint>
#include <string>

namespace lplat {

enum class Key { Other, Enter, Escape, Up, Down, PageUp, PageDown, Home, End };

class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // Draws the interface and returns the canvas to show (0x00RRGGBB, top-down).
  virtual void Paint(const uint32_t** pixels, int* width, int* height) = 0;
  // The client area changed size; returns whether a repaint is due.
  virtual void Resized(int client_width, int client_height) = 0;
  virtual void MouseMove(int x, int y) = 0;  // client pixels
  virtual void MouseLeave() = 0;
  virtual void MouseDown(int x, int y) = 0;
  virtual void MouseUp(int x, int y) = 0;
  virtual void Wheel(int notches) = 0;
  virtual void KeyDown(Key key) = 0;
  virtual void Dropped(const std::string& path) = 0;
  virtual void Timer(int id) = 0;
  virtual void Activated() = 0;
  // The user asked to close; return false to keep the window.
  virtual bool CloseRequested() = 0;
  virtual bool HandCursor() = 0;
  // The game art worker has stored its results (posted from the worker's thread).
  virtual void ArtReady() {}
};

struct WindowSetup {
  std::string title;
  int client_width, client_height;
  bool maximized;
  bool no_activate;  // shown without activation (screenshots)
  bool accept_drops;
};

// The screen's horizontal DPI and work area (width, height); false when unknown.
int ScreenDpi();
bool WorkArea(int* width, int* height, int* frame_width, int* frame_height);
// Size of the monitor that holds the window (or the primary one).
bool MonitorSize(int* width, int* height);

// Creates the window and runs its loop until Quit; returns the exit code, 1 when the window
// cannot be created.
int RunWindow(const WindowSetup& setup, WindowHandler* handler);
void Invalidate();
void SetWindowTitle(const std::string& title);
void StartTimer(int id, int period_ms);
void StopTimer(int id);
void Quit(int code);
bool WindowIsForeground();
bool WindowIsMinimized();
bool AnimationsEnabled();
// Asks the window thread to call ArtReady; safe from any thread (lost before the window exists).
void PostArtReady();
// The system's large and small icon sizes in pixels.
void IconSizes(int* large, int* small);
// Sets the window's icons from 0x00RRGGBB pixels (large x large and small x small), or, with
// null pixels, the program's own icons again.
void SetWindowIcons(const uint32_t* large_pixels, int large, const uint32_t* small_pixels,
                    int small);

}  // namespace lplat
