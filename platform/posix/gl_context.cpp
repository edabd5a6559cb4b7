// EGL on Mesa's surfaceless platform, loaded at run time so that a machine without EGL still runs
// (on the software rasteriser).
#include "platform/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

namespace plat {
namespace {

struct Egl {
  void* library = nullptr;
  PFNEGLGETPROCADDRESSPROC get_proc = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};
Egl g_egl;

template <typename T>
T Load(const char* name) {
  return reinterpret_cast<T>(dlsym(g_egl.library, name));
}

}  // namespace

int CreateGlContext(void*) {
  if (g_egl.library == nullptr) g_egl.library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (g_egl.library == nullptr) return kGlNoWindow;
  g_egl.get_proc = Load<PFNEGLGETPROCADDRESSPROC>("eglGetProcAddress");
  auto initialize = Load<PFNEGLINITIALIZEPROC>("eglInitialize");
  auto bind_api = Load<PFNEGLBINDAPIPROC>("eglBindAPI");
  auto choose = Load<PFNEGLCHOOSECONFIGPROC>("eglChooseConfig");
  auto create = Load<PFNEGLCREATECONTEXTPROC>("eglCreateContext");
  auto make_current = Load<PFNEGLMAKECURRENTPROC>("eglMakeCurrent");
  if (g_egl.get_proc == nullptr || initialize == nullptr || bind_api == nullptr ||
      choose == nullptr || create == nullptr || make_current == nullptr)
    return kGlNoWindow;
  auto platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(g_egl.get_proc("eglGetPlatformDisplayEXT"));
  if (platform_display == nullptr) return kGlNoWindow;
  g_egl.display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (g_egl.display == EGL_NO_DISPLAY || !initialize(g_egl.display, &major, &minor))
    return kGlNoWindow;
  if (!bind_api(EGL_OPENGL_API)) return kGlNoCoreContext;
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!choose(g_egl.display, config_attributes, &config, 1, &configs) || configs < 1)
    config = nullptr;  // surfaceless contexts may do without one
  for (int m = 6; m >= 0 && g_egl.context == EGL_NO_CONTEXT; --m) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 m,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    g_egl.context = create(g_egl.display, config, EGL_NO_CONTEXT, attributes);
  }
  if (g_egl.context == EGL_NO_CONTEXT) return kGlNoCoreContext;
  if (!make_current(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_egl.context)) {
    DestroyGlContext();
    return kGlNoCoreContext;
  }
  return kGlContextOk;
}

void DestroyGlContext() {
  if (g_egl.library == nullptr || g_egl.display == EGL_NO_DISPLAY) return;
  auto make_current = Load<PFNEGLMAKECURRENTPROC>("eglMakeCurrent");
  auto destroy = Load<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext");
  if (make_current != nullptr)
    make_current(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (destroy != nullptr && g_egl.context != EGL_NO_CONTEXT) destroy(g_egl.display, g_egl.context);
  g_egl.context = EGL_NO_CONTEXT;
}

void* GlProcAddress(const char* name) {
  if (g_egl.get_proc == nullptr) return nullptr;
  return reinterpret_cast<void*>(g_egl.get_proc(name));
}

bool GlDrawsToWindow() {
  return false;
}

bool GlWindowClientSize(int*, int*) {
  return false;
}

void SwapGlBuffers() {}

void DisableGlSwapWait() {}

}  // namespace plat
