// WGL on the presenter's window: a legacy context to reach wglCreateContextAttribsARB, then the
// newest 4.x core context the driver gives.
#include "platform/gl_context.h"

#include <windows.h>

namespace plat {
namespace {

constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;

using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
using SwapInterval = BOOL(WINAPI*)(int);

struct Wgl {
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;
  HMODULE opengl32 = nullptr;
};
Wgl g_wgl;

// Windows lets a window's pixel format be set only once, so a format already there is kept and
// counts as success. A second CreateGlContext on the same window depends on this.
bool SetPixelFormatOnce(HDC dc) {
  if (GetPixelFormat(dc) != 0) return true;
  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.cDepthBits = 24;
  pfd.cStencilBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  int format = ChoosePixelFormat(dc, &pfd);
  return format != 0 && SetPixelFormat(dc, format, &pfd);
}

}  // namespace

int CreateGlContext(void* window) {
  if (window == nullptr) return kGlNoWindow;  // never the screen's device context
  g_wgl.window = static_cast<HWND>(window);
  g_wgl.dc = GetDC(g_wgl.window);
  if (g_wgl.dc == nullptr) return kGlNoWindow;
  if (!SetPixelFormatOnce(g_wgl.dc)) {
    ReleaseDC(g_wgl.window, g_wgl.dc);
    g_wgl.dc = nullptr;
    return kGlNoWindow;
  }
  // wglGetProcAddress needs a current context, so this temporary one is made current before the
  // creation function is looked up.
  HGLRC legacy = wglCreateContext(g_wgl.dc);
  if (legacy == nullptr || !wglMakeCurrent(g_wgl.dc, legacy)) {
    if (legacy != nullptr) wglDeleteContext(legacy);
    DestroyGlContext();
    return kGlNoCoreContext;
  }
  auto create = reinterpret_cast<CreateContextAttribs>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  // Asks for 4.6, then 4.5 and so on down to 4.0, and stops at the first context the driver
  // grants. Without the creation function the loop does not run and the context stays null.
  for (int m = 6; create != nullptr && m >= 0 && g_wgl.context == nullptr; --m) {
    const int attributes[] = {
        kWglContextMajorVersion,   4, kWglContextMinorVersion, m, kWglContextProfileMask,
        kWglContextCoreProfileBit, 0};
    g_wgl.context = create(g_wgl.dc, nullptr, attributes);
  }
  // The temporary context is released before it is deleted, and it goes whether or not a core
  // context was made.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (g_wgl.context == nullptr || !wglMakeCurrent(g_wgl.dc, g_wgl.context)) {
    DestroyGlContext();
    return kGlNoCoreContext;
  }
  g_wgl.opengl32 = GetModuleHandleA("opengl32.dll");
  return kGlContextOk;
}

// Copes with a half-built state, which lets CreateGlContext call it on its failure paths. The
// reset at the end leaves a second call nothing to free.
void DestroyGlContext() {
  wglMakeCurrent(nullptr, nullptr);
  if (g_wgl.context != nullptr) wglDeleteContext(g_wgl.context);
  if (g_wgl.dc != nullptr) ReleaseDC(g_wgl.window, g_wgl.dc);
  g_wgl = Wgl();
}

void* GlProcAddress(const char* name) {
  void* p = reinterpret_cast<void*>(wglGetProcAddress(name));
  const uintptr_t v = reinterpret_cast<uintptr_t>(p);
  // wglGetProcAddress gives null for OpenGL 1.1 functions, and some drivers return 1, 2, 3 or -1
  // for a failure. All of these become null, so that the lookup moves on to the exports of
  // opengl32.dll.
  if (v <= 3 || v == ~static_cast<uintptr_t>(0)) p = nullptr;
  if (p == nullptr && g_wgl.opengl32 != nullptr)
    p = reinterpret_cast<void*>(GetProcAddress(g_wgl.opengl32, name));
  return p;
}

bool GlDrawsToWindow() {
  return true;
}

bool GlWindowClientSize(int* width, int* height) {
  RECT r;
  if (g_wgl.window == nullptr || !GetClientRect(g_wgl.window, &r)) return false;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

void SwapGlBuffers() {
  if (g_wgl.dc != nullptr) SwapBuffers(g_wgl.dc);
}

void DisableGlSwapWait() {
  auto set = reinterpret_cast<SwapInterval>(
      reinterpret_cast<void*>(wglGetProcAddress("wglSwapIntervalEXT")));
  if (set != nullptr) set(0);
}

}  // namespace plat
