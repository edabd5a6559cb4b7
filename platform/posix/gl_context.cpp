// The renderer's context on Linux. On a display: an SDL context on the presenter's window (made
// with SDL_WINDOW_OPENGL), so frames are drawn and swapped in the window itself. Headless, or when
// that fails: EGL on Mesa's surfaceless platform, loaded at run time so that a machine without EGL
// still runs (on the software rasteriser); the renderer then hands the window its pictures.
#include "platform/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>
#include <dlfcn.h>

namespace plat {
namespace {

// State of the surfaceless path. DestroyGlContext resets the context and leaves the library,
// get_proc and display in place, so a later CreateSurfacelessContext does not load libEGL again.
struct Egl {
  void* library = nullptr;
  PFNEGLGETPROCADDRESSPROC get_proc = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
};
Egl g_egl;

// The window's own context (null when the renderer draws off-screen).
struct WindowContext {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};
WindowContext g_window;

// The library must be open before this is called: on Linux a null handle makes dlsym search the
// whole program instead of libEGL.
template <typename T>
T Load(const char* name) {
  return reinterpret_cast<T>(dlsym(g_egl.library, name));
}

// On success g_window holds a context that is current on this thread. On failure its context is
// null again, and the functions below test that field to choose between the window and EGL.
bool CreateWindowContext(SDL_Window* window) {
  if (window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Asks for core 4.6 first and steps down to 4.0, stopping at the first version the driver
  // grants. A driver limited to 4.5 fails once and succeeds with minor 5.
  for (int minor = 6; minor >= 0 && g_window.context == nullptr; --minor) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    g_window.context = SDL_GL_CreateContext(window);
  }
  if (g_window.context == nullptr) return false;
  if (SDL_GL_MakeCurrent(window, g_window.context) != 0) {
    SDL_GL_DeleteContext(g_window.context);
    g_window.context = nullptr;
    return false;
  }
  g_window.window = window;
  return true;
}

// Returns kGlNoWindow while EGL itself or its surfaceless display cannot be had, and
// kGlNoCoreContext once the display works but gives no desktop OpenGL 4.x core context.
int CreateSurfacelessContext() {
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
  // An extension function, which libEGL need not export, so it is asked of eglGetProcAddress and
  // not of dlsym.
  auto platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(g_egl.get_proc("eglGetPlatformDisplayEXT"));
  if (platform_display == nullptr) return kGlNoWindow;
  g_egl.display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (g_egl.display == EGL_NO_DISPLAY || !initialize(g_egl.display, &major, &minor))
    return kGlNoWindow;
  // EGL's default API is OpenGL ES; without this call the contexts created below would be of that
  // kind.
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
  // With no surface there is no default framebuffer, so drawing has to go to framebuffer objects.
  if (!make_current(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_egl.context)) {
    DestroyGlContext();
    return kGlNoCoreContext;
  }
  return kGlContextOk;
}

}  // namespace

int CreateGlContext(void* window) {
  if (CreateWindowContext(static_cast<SDL_Window*>(window))) return kGlContextOk;
  return CreateSurfacelessContext();
}

// Each path detaches the context from the calling thread before destroying it, since a context
// that is still current would merely be marked for deletion. Without a context on either path
// nothing is destroyed.
void DestroyGlContext() {
  if (g_window.context != nullptr) {
    SDL_GL_MakeCurrent(g_window.window, nullptr);
    SDL_GL_DeleteContext(g_window.context);
    g_window = WindowContext{};
    return;
  }
  if (g_egl.library == nullptr || g_egl.display == EGL_NO_DISPLAY) return;
  auto make_current = Load<PFNEGLMAKECURRENTPROC>("eglMakeCurrent");
  auto destroy = Load<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext");
  if (make_current != nullptr)
    make_current(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (destroy != nullptr && g_egl.context != EGL_NO_CONTEXT) destroy(g_egl.display, g_egl.context);
  g_egl.context = EGL_NO_CONTEXT;
}

// Addresses must come from the same interface that made the context, so this follows the path
// CreateGlContext took. Before either path has been set up the answer is null.
void* GlProcAddress(const char* name) {
  if (g_window.context != nullptr) return SDL_GL_GetProcAddress(name);
  if (g_egl.get_proc == nullptr) return nullptr;
  return reinterpret_cast<void*>(g_egl.get_proc(name));
}

bool GlDrawsToWindow() {
  return g_window.context != nullptr;
}

// Gives the size in pixels, which on a scaled display can differ from the window's size. False
// also covers a drawable with no area; without a window context the outputs are left untouched.
bool GlWindowClientSize(int* width, int* height) {
  if (g_window.context == nullptr) return false;
  SDL_GL_GetDrawableSize(g_window.window, width, height);
  return *width > 0 && *height > 0;
}

void SwapGlBuffers() {
  if (g_window.context != nullptr) SDL_GL_SwapWindow(g_window.window);
}

// The swap interval belongs to the current context, so call this on the thread where the window's
// context is current.
void DisableGlSwapWait() {
  if (g_window.context != nullptr) SDL_GL_SetSwapInterval(0);
}

}  // namespace plat
