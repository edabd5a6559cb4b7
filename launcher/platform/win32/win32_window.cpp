// The launcher window on Windows: one window class, a memory bitmap copied on every paint, and
// the window procedure that hands input to the interface.
#include <windows.h>
#include <shellapi.h>
#include <objbase.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "launcher/platform/window.h"

#include "platform/win32/utf16.h"

using win32_text::Narrow;
using win32_text::Wide;

namespace lplat {

namespace {

// Null before RunWindow creates the window and again after its message loop; the functions below
// test it to decide whether there is anything to act on.
HWND g_window = nullptr;
HICON g_icons[2] = {nullptr, nullptr};  // made from the game's art: large, small
constexpr UINT kArtReadyMessage = WM_APP + 1;
WindowHandler* g_handler = nullptr;
// True while a WM_MOUSELEAVE request is pending.
bool g_tracking = false;
// Carries the exit code from Quit to the WM_DESTROY case, which posts it to the message loop.
int g_code = 0;

Key KeyOf(WPARAM vk) {
  switch (vk) {
    case VK_RETURN:
      return Key::Enter;
    case VK_ESCAPE:
      return Key::Escape;
    case VK_UP:
      return Key::Up;
    case VK_DOWN:
      return Key::Down;
    case VK_PRIOR:
      return Key::PageUp;
    case VK_NEXT:
      return Key::PageDown;
    case VK_HOME:
      return Key::Home;
    case VK_END:
      return Key::End;
    default:
      return Key::Other;
  }
}

// Asks the handler for its picture, centres it and fills only the area around it, so no pixel is
// painted twice. BeginPaint also marks the window as up to date; without it WM_PAINT would keep
// coming.
void PaintWindow(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  const uint32_t* pixels = nullptr;
  int w = 0, h = 0;
  g_handler->Paint(&pixels, &w, &h);
  RECT client;
  GetClientRect(hwnd, &client);
  // A client area of 1000 by 700 with a picture of 800 by 600 gives offsets 100 and 50; a picture
  // larger than the window is pinned to 0 instead of going negative.
  int ox = std::max(0L, (client.right - w) / 2), oy = std::max(0L, (client.bottom - h) / 2);
  HBRUSH frame = CreateSolidBrush(RGB(0x13, 0x11, 0x0F));
  // Strips above, below, left and right of the picture; those without any area are skipped.
  RECT parts[4] = {{0, 0, client.right, oy},
                   {0, oy + h, client.right, client.bottom},
                   {0, oy, ox, oy + h},
                   {ox + w, oy, client.right, oy + h}};
  for (const RECT& r : parts)
    if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, frame);
  DeleteObject(frame);
  if (pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height means that the rows run from top to bottom, as the handler's pixels do.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, ox, oy, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                      static_cast<UINT>(h), pixels, &info, DIB_RGB_COLORS);
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      PaintWindow(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Claims that the background is erased, since PaintWindow covers it anyway; a separate erase
      // would flicker.
      return 1;
    case WM_SIZE:
      // Minimising reports an empty client area, which is kept from the handler.
      if (wparam != SIZE_MINIMIZED && LOWORD(lparam) && HIWORD(lparam))
        g_handler->Resized(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        SetCursor(LoadCursor(nullptr, g_handler->HandCursor() ? IDC_HAND : IDC_ARROW));
        // TRUE ends the processing here; otherwise the default procedure would put the class's
        // arrow back.
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      // Windows sends WM_MOUSELEAVE only on request and once per request, so tracking is asked for
      // again on the first move after each leave.
      if (!g_tracking) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        g_tracking = true;
      }
      g_handler->MouseMove(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_MOUSELEAVE:
      g_tracking = false;
      g_handler->MouseLeave();
      return 0;
    case WM_LBUTTONDOWN:
      // With capture the button's release arrives even outside the window. Coordinates can then be
      // negative, which the GET_X_LPARAM and GET_Y_LPARAM macros preserve.
      SetCapture(hwnd);
      g_handler->MouseDown(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      g_handler->MouseUp(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_MOUSEWHEEL:
      // Turns the distance into notches, away from the user being positive: 240 gives 2, -120
      // gives -1.
      g_handler->Wheel(GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA);
      return 0;
    case WM_KEYDOWN:
      g_handler->KeyDown(KeyOf(wparam));
      return 0;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wparam);
      wchar_t path[MAX_PATH];
      // Index 0 takes the first file of a drop; the others are ignored. DragFinish must follow in
      // either case to free the drop's memory.
      if (DragQueryFileW(drop, 0, path, MAX_PATH)) g_handler->Dropped(Narrow(path));
      DragFinish(drop);
      return 0;
    }
    case WM_TIMER:
      g_handler->Timer(static_cast<int>(wparam));
      return 0;
    case WM_ACTIVATEAPP:
      g_handler->Activated();
      return 0;
    case WM_CLOSE:
      // The handler can refuse, and the window then stays open; Quit destroys the window without
      // asking.
      if (g_handler->CloseRequested()) DestroyWindow(hwnd);
      return 0;
    case kArtReadyMessage:
      g_handler->ArtReady();
      return 0;
    // Reached from both WM_CLOSE and Quit. The posted quit message ends the loop in RunWindow,
    // which returns g_code.
    case WM_DESTROY:
      KillTimer(hwnd, 1);
      KillTimer(hwnd, 2);
      PostQuitMessage(g_code);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// There is no sizing border, so the window changes size only by maximising and restoring. The size
// calculations and the window creation must use the same style, or the client area comes out
// wrong.
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// The function is looked up at run time, so where the library or the entry is absent the title bar
// simply keeps its normal look. The results of the calls are ignored for the same reason.
void DarkTitleBar(HWND hwnd) {
  HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  if (!dwm) return;
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  auto set = reinterpret_cast<SetAttribute>(
      reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  if (set) {
    BOOL dark = TRUE;
    // A COLORREF holds its bytes as 0x00BBGGRR, so the caption is red 5, green 5, blue 8.
    COLORREF caption = 0x00080505, text = 0x00EEE8E6;
    set(hwnd, 20, &dark, sizeof dark);
    set(hwnd, 35, &caption, sizeof caption);
    set(hwnd, 34, &caption, sizeof caption);
    set(hwnd, 36, &text, sizeof text);
  }
  FreeLibrary(dwm);
}

// Pending timers asked for before the window exists.
struct PendingTimer {
  // An id of 0 marks a free slot, so 0 can't serve as a timer id here.
  int id, period;
} g_pending[4];

}  // namespace

// Posting returns at once and works from any thread; ArtReady then runs on the window's own
// thread, from the message loop.
void PostArtReady() {
  if (g_window) PostMessageW(g_window, kArtReadyMessage, 0, 0);
}

void IconSizes(int* large, int* small) {
  *large = GetSystemMetrics(SM_CXICON);
  *small = GetSystemMetrics(SM_CXSMICON);
}

// Builds an icon from size by size pixels given in rows from the top. The caller owns the result
// and must destroy it; null means that a step failed.
static HICON IconFromPixels(const uint32_t* pixels, int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour) return nullptr;
  // Opaque: the alpha byte set, so that the all-zero mask shows every pixel.
  uint32_t* out = static_cast<uint32_t*>(bits);
  for (int i = 0; i < size * size; ++i) out[i] = pixels[i] | 0xFF000000u;
  // Mask rows hold one bit per pixel, padded to 16 bits: for size 20, 35 / 16 = 2 words or 4 bytes
  // a row, 80 bytes in all.
  std::string zero(static_cast<size_t>((size + 15) / 16 * 2 * size), '\0');
  HBITMAP mask = CreateBitmap(size, size, 1, 1, zero.data());
  ICONINFO ii{TRUE, 0, 0, mask, colour};
  HICON icon = mask ? CreateIconIndirect(&ii) : nullptr;
  // CreateIconIndirect copies both bitmaps, so the originals are deleted whether or not it
  // succeeded.
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

// Null pixels for either size bring back the program's own icon for both. Does nothing until the
// window exists.
void SetWindowIcons(const uint32_t* large_pixels, int large, const uint32_t* small_pixels,
                    int small) {
  if (!g_window) return;
  HICON made[2] = {nullptr, nullptr};
  if (large_pixels && small_pixels) {
    made[0] = IconFromPixels(large_pixels, large);
    made[1] = IconFromPixels(small_pixels, small);
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Each size falls back to the icon resource by itself if its art could not be turned into an
  // icon.
  HICON big = made[0] ? made[0]
                      : static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXICON),
                                                      GetSystemMetrics(SM_CYICON), 0));
  HICON little = made[1] ? made[1]
                         : static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON),
                                                         GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(g_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(g_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little));
  // The old icons are destroyed only now that the window uses the new ones. Only icons made from
  // pixels are remembered; a resource icon leaves null in its place.
  for (int i = 0; i < 2; ++i) {
    if (g_icons[i]) DestroyIcon(g_icons[i]);
    g_icons[i] = made[i];
  }
}

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// Uses the monitor under the cursor, without its taskbar, and falls back to the primary monitor's
// work area.
static bool WorkRect(RECT* r) {
  POINT cursor;
  GetCursorPos(&cursor);
  HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{sizeof info, {}, {}, 0};
  if (monitor && GetMonitorInfoW(monitor, &info)) {
    *r = info.rcWork;
    return true;
  }
  return SystemParametersInfoW(SPI_GETWORKAREA, 0, r, 0) != 0;
}

bool WorkArea(int* width, int* height, int* frame_width, int* frame_height) {
  RECT r;
  if (!WorkRect(&r)) return false;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  RECT empty{0, 0, 0, 0};
  // Adjusting an empty rectangle leaves just what the borders and the title bar add around a
  // client area.
  AdjustWindowRect(&empty, kStyle, FALSE);
  *frame_width = empty.right - empty.left;
  *frame_height = empty.bottom - empty.top;
  return true;
}

bool MonitorSize(int* width, int* height) {
  // Before the window exists, the point 0, 0 selects the primary monitor, whose origin it is.
  HMONITOR monitor = g_window ? MonitorFromWindow(g_window, MONITOR_DEFAULTTOPRIMARY)
                              : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{sizeof info, {}, {}, 0};
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return false;
  *width = info.rcMonitor.right - info.rcMonitor.left;
  *height = info.rcMonitor.bottom - info.rcMonitor.top;
  return true;
}

int RunWindow(const WindowSetup& setup, WindowHandler* handler) {
  // Must be set before the window is created, because messages sent during creation already reach
  // WindowProc, which uses the handler without a null check.
  g_handler = handler;
  // The folder browser needs COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = L"orv-launcher";
  RegisterClassExW(&wc);
  RECT frame{0, 0, setup.client_width, setup.client_height};
  // Grows the wanted client size to the outer size that CreateWindowExW expects.
  AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_ACCEPTFILES);
  int w = frame.right - frame.left, h = frame.bottom - frame.top;
  // Preset to the window's own size, so that if WorkRect fails the centring below yields 0, 0.
  RECT work{0, 0, w, h};
  WorkRect(&work);
  // A window 1000 wide in a work area from 0 to 1920 starts at 460; one wider than the area starts
  // at its left edge, keeping that edge visible.
  int x = std::max(static_cast<int>(work.left),
                   static_cast<int>(work.left + (work.right - work.left - w) / 2));
  int y = std::max(static_cast<int>(work.top),
                   static_cast<int>(work.top + (work.bottom - work.top - h) / 2));
  g_window = CreateWindowExW(setup.accept_drops ? WS_EX_ACCEPTFILES : 0, L"orv-launcher",
                             Wide(setup.title).c_str(), kStyle, x, y, w, h, nullptr, nullptr,
                             instance, nullptr);
  if (!g_window) return 1;
  DarkTitleBar(g_window);
  // Starts the timers that StartTimer had to set aside while there was no window.
  for (PendingTimer& t : g_pending)
    if (t.id) SetTimer(g_window, static_cast<UINT_PTR>(t.id), static_cast<UINT>(t.period), nullptr);
  ShowWindow(g_window, setup.maximized     ? SW_SHOWMAXIMIZED
                       : setup.no_activate ? SW_SHOWNOACTIVATE
                                           : SW_SHOWNORMAL);
  RECT client;
  GetClientRect(g_window, &client);
  // Tells the handler the real client size, which differs from the requested one when maximised,
  // before UpdateWindow forces the first paint.
  handler->Resized(client.right, client.bottom);
  UpdateWindow(g_window);
  MSG msg;
  // GetMessageW returns 0 for the quit message and -1 for an error; either ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g_window = nullptr;
  CoUninitialize();
  return static_cast<int>(msg.wParam);
}

void Invalidate() {
  if (g_window) InvalidateRect(g_window, nullptr, FALSE);
}

void SetWindowTitle(const std::string& title) {
  if (g_window) SetWindowTextW(g_window, Wide(title).c_str());
}

void StartTimer(int id, int period_ms) {
  if (g_window) {
    SetTimer(g_window, static_cast<UINT_PTR>(id), static_cast<UINT>(period_ms), nullptr);
    return;
  }
  // Takes the first slot that is free or already has this id. Four timers can wait; when other ids
  // hold all the slots, the request is dropped.
  for (PendingTimer& t : g_pending)
    if (!t.id || t.id == id) {
      t = PendingTimer{id, period_ms};
      return;
    }
}

void StopTimer(int id) {
  if (g_window) KillTimer(g_window, static_cast<UINT_PTR>(id));
  // Clears the waiting entry as well, so a timer stopped before the window exists is not started
  // by RunWindow.
  for (PendingTimer& t : g_pending)
    if (t.id == id) t = PendingTimer{0, 0};
}

void Quit(int code) {
  // Stored first, because DestroyWindow runs the WM_DESTROY case before it returns, and that case
  // reads g_code.
  g_code = code;
  if (g_window) DestroyWindow(g_window);
}

bool WindowIsForeground() {
  return g_window && GetForegroundWindow() == g_window;
}
bool WindowIsMinimized() {
  return g_window && IsIconic(g_window);
}
bool AnimationsEnabled() {
  // Preset to TRUE, so animations stay on if the setting can't be read.
  BOOL on = TRUE;
  SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0);
  return on != FALSE;
}

}  // namespace lplat
