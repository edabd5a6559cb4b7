// The presenter's window on Windows: a Win32 window with its message loop on a thread of its own.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/present_window.h"

namespace plat {
namespace {

constexpr wchar_t kClassName[] = L"orv-gfx-present";
constexpr UINT kTitleMessage = WM_APP + 1;
constexpr UINT kCloseMessage = WM_APP + 2;
// The longest time OpenPresentWindow waits for the thread to end after a failed start.
constexpr DWORD kCloseWaitMs = 3000;
// The style bits that form the frame. EnterFullscreen removes them, and LeaveFullscreen restores
// them through WS_OVERLAPPEDWINDOW, which holds the same set.
constexpr LONG_PTR kFramedStyles =
    WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Shared between the window's thread and its callers. The atomics may be read from either side,
// pending_title only under title_lock, and the saved placement belongs to the window's thread. The
// configuration, title and handlers are filled in before that thread starts.
struct WindowState {
  PresentWindowConfig config;
  std::wstring title;
  PresentWindowHandlers handlers;
  HANDLE ready = nullptr;
  HANDLE thread = nullptr;
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> fullscreen{false};
  std::atomic<bool> given_up{false};  // the start stopped waiting: the thread ends on its own
  std::atomic<uint8_t> keys[256];
  WINDOWPLACEMENT saved{};

  CRITICAL_SECTION title_lock;
  std::wstring pending_title;
};

// Set before the window's thread starts and never cleared afterwards, so once a start has got this
// far, later calls to OpenPresentWindow fail.
WindowState* g_state = nullptr;

// The length of -1 makes Windows count the terminator: "abc" gives 4, and the resize cuts the
// string back to 3. Invalid UTF-8 gives a length of 0 and so the fallback title; an empty string
// stays empty.
std::wstring Widen(const char* utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) return L"orv";
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// Finds the module that contains this function, which may be a library and not the program itself.
// The reference count stays as it was, so nothing has to be released.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

void EnterFullscreen(WindowState* state, HWND window) {
  if (state->fullscreen.load()) return;
  // The placement must be saved before the style and size change, since LeaveFullscreen returns
  // the window to it.
  state->saved.length = sizeof state->saved;
  GetWindowPlacement(window, &state->saved);
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, (style & ~kFramedStyles) | WS_POPUP);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& r = monitor.rcMonitor;
  // Covers the whole monitor, taskbar included. SWP_FRAMECHANGED makes Windows apply the new style
  // to the frame.
  SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  state->fullscreen = true;
}

void LeaveFullscreen(WindowState* state, HWND window) {
  if (!state->fullscreen.load()) return;
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, (style & ~WS_POPUP) | WS_OVERLAPPEDWINDOW);
  SetWindowPlacement(window, &state->saved);
  // Neither moves nor resizes the window; the call is there to have the frame recalculated for the
  // restored style.
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  state->fullscreen = false;
}

// Travels through the paint handler as an opaque pointer and comes back to DrawIntoWindow as its
// context. It lives on Paint's stack, so it must not be kept after the handler returns.
struct Painter {
  HDC dc;
  int client_width, client_height;
  bool drawn;
};

// Empty and inverted rectangles are skipped, which lets DrawIntoWindow pass its four bars without
// checking whether each one exists.
void FillBlack(HDC dc, int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  RECT r{left, top, right, bottom};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// Stretches the picture into the given rectangle and blackens the rest of the client area. Null
// pixels blacken all of it.
void DrawIntoWindow(void* context, const uint32_t* pixels, int width, int height,
                    const WindowRect& where) {
  Painter* painter = static_cast<Painter*>(context);
  painter->drawn = true;
  const int w = painter->client_width, h = painter->client_height;
  if (pixels == nullptr) {
    FillBlack(painter->dc, 0, 0, w, h);
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(painter->dc, COLORONCOLOR);
  StretchDIBits(painter->dc, where.x, where.y, where.width, where.height, 0, 0, width, height,
                pixels, &info, DIB_RGB_COLORS, SRCCOPY);
  const int right = where.x + where.width, bottom = where.y + where.height;
  // Fills above, below, left and right of the picture. In a 1280x720 client with a 960x720 picture
  // at x 160, the first two bars are empty and the others cover 0 to 160 and 1120 to 1280.
  FillBlack(painter->dc, 0, 0, w, where.y);
  FillBlack(painter->dc, 0, bottom, w, h);
  FillBlack(painter->dc, 0, where.y, where.x, bottom);
  FillBlack(painter->dc, right, where.y, w, bottom);
}

void Paint(WindowState* state, HWND window) {
  // BeginPaint also marks the window as up to date; without it Windows would keep sending
  // WM_PAINT.
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  Painter painter{dc, client.right, client.bottom, false};
  state->handlers.paint(state->handlers.context, client.right, client.bottom, DrawIntoWindow,
                        &painter);
  EndPaint(window, &ps);
}

void SetKey(WindowState* state, WPARAM key, LPARAM flags, bool down) {
  if (key >= 256) return;
  state->keys[key] = down;
  // The sides of Shift, Ctrl and Alt, told by the scan code or the extended-key flag.
  const bool extended = (flags & (1 << 24)) != 0;
  // Bits 16 to 23 of the message flags hold the scan code. Shift needs it because the extended
  // flag does not tell its two sides apart, as it does for Ctrl and Alt.
  const UINT scan = (flags >> 16) & 0xFF;
  if (key == VK_SHIFT)
    state->keys[MapVirtualKeyW(scan, MAPVK_VSC_TO_VK_EX) == VK_RSHIFT ? VK_RSHIFT : VK_LSHIFT] =
        down;
  if (key == VK_CONTROL) state->keys[extended ? VK_RCONTROL : VK_LCONTROL] = down;
  if (key == VK_MENU) state->keys[extended ? VK_RMENU : VK_LMENU] = down;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages already arrive while CreateWindowExW runs, before the window is stored in the state,
  // so the procedure works with its own window argument.
  WindowState* state = g_state;
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      // Requests a full repaint, because a new size moves the picture and its bars.
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_PAINT:
      Paint(state, window);
      return 0;
    case WM_CLOSE:
      // Only a close by the user is reported. kCloseMessage destroys the window without calling
      // this handler.
      state->handlers.closed_by_user(state->handlers.context);
      DestroyWindow(window);
      return 0;
    case kCloseMessage:
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      // Claims that the background is erased, so Windows does not clear it before each paint,
      // which would flicker.
      return 1;
    case WM_SETCURSOR:
      // Hides the pointer over the client area in fullscreen only; other cases get the default
      // cursor.
      if (state->fullscreen.load() && LOWORD(lparam) == HTCLIENT) {
        SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_KILLFOCUS:
      // After the focus is lost, key releases go to another window, so keys still held would stay
      // down for ever.
      for (auto& key : state->keys) key = 0;
      break;
    case WM_KEYDOWN:
      SetKey(state, wparam, lparam, true);
      if (wparam == VK_F12) state->handlers.screenshot_key(state->handlers.context);
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      SetKey(state, wparam, lparam, false);
      // F10 is the RAM snapshot key: left to the system it would open the window menu's
      // keyboard mode, which swallows the game's keys until Esc.
      if (wparam == VK_F10) return 0;
      break;
    case WM_SYSKEYDOWN:
      SetKey(state, wparam, lparam, true);
      if (wparam == VK_F10) return 0;
      // Bit 29 says that Alt is held and bit 30 that the key was already down. Testing both makes
      // Alt+Enter switch once per press instead of on every automatic repeat.
      if (wparam == VK_RETURN && (lparam & (1 << 29)) && !(lparam & (1 << 30))) {
        if (state->fullscreen.load())
          LeaveFullscreen(state, window);
        else
          EnterFullscreen(state, window);
        return 0;
      }
      break;
    case WM_SYSCHAR:
      // Alt+Enter also produces this character message, and the default handling would answer it
      // with a beep.
      if (wparam == VK_RETURN) return 0;
      break;
    // The text is copied under the lock and set after the lock is released, so a caller changing
    // the title does not wait for SetWindowTextW.
    case kTitleMessage: {
      std::wstring title;
      EnterCriticalSection(&state->title_lock);
      title = state->pending_title;
      LeaveCriticalSection(&state->title_lock);
      SetWindowTextW(window, title.c_str());
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Centred on the monitor that holds the cursor, not above or left of its corner.
void ChoosePosition(int width, int height, int* x, int* y) {
  *x = *y = CW_USEDEFAULT;
  POINT cursor;
  // Without a cursor position or a monitor under it, the defaults remain and Windows places the
  // window.
  if (!GetCursorPos(&cursor)) return;
  HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return;
  const RECT& r = info.rcMonitor;
  *x = r.left + (r.right - r.left - width) / 2;
  *y = r.top + (r.bottom - r.top - height) / 2;
  // A window larger than the monitor would start outside it: width 2000 on a 1920-pixel monitor at
  // 0 gives -40, which is raised to 0. This keeps the title bar's left end reachable.
  if (*x < r.left) *x = r.left;
  if (*y < r.top) *y = r.top;
}

// Creates the window and runs its message loop on the same thread, because Windows delivers a
// window's messages to the thread that created it. The loop ends when WM_DESTROY posts the quit
// message.
DWORD WINAPI WindowThread(void* argument) {
  WindowState* state = static_cast<WindowState*>(argument);
  HINSTANCE module = ThisModule();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
  window_class.hIconSm = window_class.hIcon;
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);

  RECT outer{0, 0, state->config.client_width, state->config.client_height};
  // The configuration gives the size of the client area, so the frame and the title bar are added
  // here.
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  int x, y;
  ChoosePosition(width, height, &x, &y);
  HWND window = CreateWindowExW(0, kClassName, state->title.c_str(), WS_OVERLAPPEDWINDOW, x, y,
                                width, height, nullptr, nullptr, module, nullptr);
  // Stored before the ready event is set, because OpenPresentWindow reads it as soon as it wakes.
  state->window = window;
  if (window != nullptr) {
    const bool hidden = state->config.hidden;
    // Done before the window is shown, so that it does not first appear with a frame.
    if (state->config.fullscreen && !hidden) EnterFullscreen(state, window);
    ShowWindow(window, hidden ? SW_HIDE : state->config.fullscreen ? SW_SHOW : SW_SHOWNORMAL);
    if (!hidden) SetForegroundWindow(window);
  }
  // Signalled even when no window could be created, so the opener does not wait out its whole
  // timeout.
  SetEvent(state->ready);
  // The thread stores the window and then reads given_up, while the opener sets given_up and then
  // reads the window. Whichever is later sees the other's value, so an abandoned window is closed
  // by at least one side.
  if (window != nullptr && state->given_up.load()) DestroyWindow(window);
  if (window != nullptr) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // From here on CurrentWindow returns null and the public functions treat the window as absent.
  state->window = nullptr;
  for (auto& key : state->keys) key = 0;
  return 0;
}

HWND CurrentWindow() {
  return g_state != nullptr ? g_state->window.load() : nullptr;
}

}  // namespace

// Starts the thread and waits until the window exists or the timeout passes. kFailedThreadRunning
// means that the thread did not end within the closing wait, so its code and handlers may still be
// in use.
WindowOpening OpenPresentWindow(const PresentWindowConfig& config,
                                const PresentWindowHandlers& handlers, uint32_t timeout_ms) {
  if (g_state != nullptr) return WindowOpening::kFailed;
  // Never freed: the window lives until the process ends, and a thread that outlived a failed
  // start may still use it.
  WindowState* state = new WindowState;
  for (auto& key : state->keys) key = 0;
  state->config = config;
  state->title = Widen(config.title != nullptr ? config.title : "orv");
  // The text now lives in the title copy, so the caller's pointer is dropped and not kept beyond
  // this call.
  state->config.title = nullptr;
  state->handlers = handlers;
  InitializeCriticalSection(&state->title_lock);
  // A manual-reset event that starts unsignalled, so the signal stays set even if it comes before
  // the wait.
  state->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->ready == nullptr) return WindowOpening::kFailed;
  // Must come before CreateThread, since WindowProcedure finds its state through this pointer.
  g_state = state;
  state->thread = CreateThread(nullptr, 0, WindowThread, state, 0, nullptr);
  if (state->thread == nullptr) return WindowOpening::kFailed;
  // The event alone does not prove success; a failed creation signals it too and leaves the window
  // null.
  if (WaitForSingleObject(state->ready, timeout_ms) == WAIT_OBJECT_0 && state->window.load())
    return WindowOpening::kOpen;
  state->given_up = true;
  HWND window = state->window.load();
  if (window != nullptr) PostMessageW(window, kCloseMessage, 0, 0);
  return WaitForSingleObject(state->thread, kCloseWaitMs) == WAIT_OBJECT_0
             ? WindowOpening::kFailed
             : WindowOpening::kFailedThreadRunning;
}

void InvalidatePresentWindow() {
  HWND window = CurrentWindow();
  if (window != nullptr) InvalidateRect(window, nullptr, FALSE);
}

// Leaves the text for the window's thread and posts a message instead of waiting for that thread.
// Several quick calls overwrite one another, so the latest title is the one shown.
void SetPresentWindowTitle(const char* utf8) {
  HWND window = CurrentWindow();
  if (window == nullptr) return;
  std::wstring title = Widen(utf8);
  EnterCriticalSection(&g_state->title_lock);
  g_state->pending_title = title;
  LeaveCriticalSection(&g_state->title_lock);
  PostMessageW(window, kTitleMessage, 0, 0);
}

bool PresentWindowKeyDown(uint32_t windows_virtual_key) {
  return g_state != nullptr && windows_virtual_key < 256 &&
         g_state->keys[windows_virtual_key].load();
}

void* PresentWindowHandle() {
  return CurrentWindow();
}

// Tries the per-monitor setting, which older Windows versions do not export, and falls back to
// SetProcessDPIAware if it is absent or refused. It should run before a window is created, since
// the setting governs the sizes Windows reports.
void MakeProcessDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC found =
      user32 != nullptr ? GetProcAddress(user32, "SetProcessDpiAwarenessContext") : nullptr;
  // (HANDLE)-4: per-monitor aware, version 2.
  if (found != nullptr &&
      reinterpret_cast<SetContext>(reinterpret_cast<void*>(found))(reinterpret_cast<HANDLE>(-4)))
    return;
  SetProcessDPIAware();
}

bool PresentWindowFullscreen() {
  return g_state != nullptr && g_state->fullscreen.load();
}

// Gives the client area without the frame: its corner in screen coordinates, then its width and
// height.
bool PresentWindowPlacement(WindowRect* out) {
  HWND window = CurrentWindow();
  RECT client;
  POINT origin{0, 0};
  if (window == nullptr || !GetClientRect(window, &client) || !ClientToScreen(window, &origin))
    return false;
  *out = WindowRect{origin.x, origin.y, client.right, client.bottom};
  return true;
}

bool PresentWindowMonitorSize(int* width, int* height) {
  // With no window open the handle is null, and this flag makes Windows answer with the primary
  // monitor.
  HMONITOR monitor = MonitorFromWindow(CurrentWindow(), MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return false;
  *width = info.rcMonitor.right - info.rcMonitor.left;
  *height = info.rcMonitor.bottom - info.rcMonitor.top;
  return true;
}

bool PresentWindowTitleText(std::vector<char>* out) {
  HWND window = CurrentWindow();
  if (window == nullptr) return false;
  wchar_t title[512];
  GetWindowTextW(window, title, 512);
  // Large enough for the longest title read: 511 UTF-16 units need at most 3 bytes each, 1533 in
  // all, plus the terminator.
  char utf8[2048];
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
  if (length <= 0) return false;
  // The reported length includes the terminator, which is left out of the result.
  out->assign(utf8, utf8 + length - 1);
  return true;
}

bool PresentWindowPixels(std::vector<uint32_t>*, int*, int*) {
  return false;
}

// Posts the message a real key would cause, so it takes the same path through WindowProcedure. The
// flags carry no scan code or extended bit, so Shift, Ctrl and Alt count as their left keys.
void SendPresentWindowKey(uint32_t windows_virtual_key, bool down, bool alt) {
  HWND window = CurrentWindow();
  if (window == nullptr) return;
  // A repeat count of 1, bit 29 for Alt, and bits 30 and 31 for a release: a plain press gives 1
  // and a release with Alt 0xE0000001.
  const LPARAM flags = 1 | (alt ? (1 << 29) : 0) | (down ? 0 : (3u << 30));
  const UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  PostMessageW(window, message, windows_virtual_key, flags);
}

void ClosePresentWindowAsUser() {
  HWND window = CurrentWindow();
  // WM_CLOSE takes the path of the window's own close button, so the closed_by_user handler runs.
  if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace plat
