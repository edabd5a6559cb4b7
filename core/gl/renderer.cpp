/*
 * Brings up the OpenGL renderer and connects it to the graphics emulation. StartOpenGlRenderer
 * settles scale and window, has the render thread create the context and GL objects through
 * StartRendererHere, and only on success registers the callbacks for methods, draws, clears, flips
 * and kicks. Kicks come back to the render thread as RunKicks, posted to its mailbox.
 * Configuration, GL objects and the first error are shared through g_gl, counters through
 * g_gl_stats.
 */
#include "core/gl/renderer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/gpu/frame_end.h"
#include "core/gpu/graphics.h"
#include "core/gpu/pusher.h"
#include "core/image/address_space.h"
#include "core/present/presenter.h"
#include "core/gl/backend.h"
#include "core/gl/draw.h"
#include "core/gl/perf.h"
#include "core/gl/render_thread.h"
#include "core/gl/renderdoc.h"
#include "core/gl/renderer_state.h"
#include "core/gl/scale.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/gl_context.h"
#include "platform/present_window.h"

namespace orv {

Renderer g_gl;
RendererStats g_gl_stats;

namespace {

constexpr GLsizeiptr kVertexRingBytes = 0x4000000;
constexpr GLenum kMaxAnisotropy = 0x84FF;  // GL_MAX_TEXTURE_MAX_ANISOTROPY(_EXT)
constexpr float kAnisotropyLimit = 16.0f;

// Set once start-up has succeeded; until then the performance text and the summary give nothing.
std::atomic<bool> g_ready{false};
std::atomic<bool> g_error_reported{false};  // the first error's text is complete
uint32_t g_probe[kWatchedPages];

// Walks the indexed extension list, which core profiles offer too, and compares whole names, so a
// name that is only a prefix of another does not match.
bool HasExtension(const char* wanted) {
  GLint count = 0;
  gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const GLubyte* name = gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
    if (name != nullptr && std::strcmp(reinterpret_cast<const char*>(name), wanted) == 0)
      return true;
  }
  return false;
}

// Leaves ring_memory null when the ring cannot be had, which selects streaming with glBufferData.
void CreateVertexRing() {
  GlObjects& o = g_gl.objects;
  if (g_backend.vertex_ring_functions) {
    // The storage must be created with the same persistent and coherent bits the mapping asks for,
    // or the mapping is refused. Together they let the pointer stay mapped while the GPU draws,
    // with no explicit flushes.
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    gl.glGenBuffers(1, &o.ring);
    gl.glBindBuffer(GL_ARRAY_BUFFER, o.ring);
    gl.glBufferStorage(GL_ARRAY_BUFFER, kVertexRingBytes, nullptr, flags);
    o.ring_memory = gl.glMapBufferRange(GL_ARRAY_BUFFER, 0, kVertexRingBytes, flags);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (o.ring_memory == nullptr) {
      gl.glDeleteBuffers(1, &o.ring);
      o.ring = 0;
      DrainGlErrors();  // a refused mapping is not the renderer's error
    }
  }
  LogLine("pgraph gl: vertex streaming %s", o.ring_memory != nullptr
                                                ? "through a persistent mapped ring (GL 4.4)"
                                                : "with glBufferData (no GL 4.4 buffer storage)");
}

// Only what the context offers is queried: asking a driver without the extension raises
// GL_INVALID_ENUM, which would fail a healthy start-up.
float MaxAnisotropy() {
  // Anisotropic filtering became core in GL 4.6, so a 4.5 context needs one of the extensions and
  // a 4.6 one does not.
  const bool offered = g_backend.major > 4 || (g_backend.major == 4 && g_backend.minor >= 6) ||
                       HasExtension("GL_ARB_texture_filter_anisotropic") ||
                       HasExtension("GL_EXT_texture_filter_anisotropic");
  if (!offered) return 1.0f;
  GLfloat value = 0.0f;
  gl.glGetFloatv(kMaxAnisotropy, &value);
  // Written as a negated >= so that a NaN is turned away along with values below 1.
  if (gl.glGetError() != GL_NO_ERROR || !(value >= 1.0f)) return 1.0f;
  return value > kAnisotropyLimit ? kAnisotropyLimit : value;
}

// The driver's size limits bound the scale: a scaled surface must be one it can allocate.
void LimitScale() {
  GLint max_texture = 0, max_renderbuffer = 0;
  gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  gl.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &max_renderbuffer);
  const float limited = LimitScaleToDriver(g_gl.config.scale, max_texture, max_renderbuffer);
  if (limited < g_gl.config.scale) {
    LogLine("pgraph gl: scale limited to %.2f by the driver's largest texture (%d)", limited,
            max_texture < max_renderbuffer ? max_texture : max_renderbuffer);
    g_gl.config.scale = limited;
  }
}

// Without a window of the context's own, the window's picture is drawn here and handed to the
// presenter.
void CreateWindowTarget() {
  GlObjects& o = g_gl.objects;
  // The window fields are left untouched in this case, because the context's own framebuffer is
  // the window.
  if (plat::GlDrawsToWindow()) return;
  o.window_width = ScaledPixels(kGuestScreenWidth, g_gl.config.scale);
  o.window_height = ScaledPixels(kGuestScreenHeight, g_gl.config.scale);
  gl.glGenTextures(1, &o.window_color);
  gl.glBindTexture(GL_TEXTURE_2D, o.window_color);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, o.window_width, o.window_height, 0, GL_BGRA,
                  GL_UNSIGNED_BYTE, nullptr);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  gl.glGenFramebuffers(1, &o.window_fb);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, o.window_fb);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, o.window_color, 0);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Runs on the render thread with the context current. LimitScale has to come before glPointSize
// and CreateWindowTarget, which both use the final scale.
int SetUpObjects() {
  GlObjects& o = g_gl.objects;
  gl.glGenFramebuffers(1, &o.main_fb);
  gl.glGenFramebuffers(1, &o.read_fb);
  gl.glGenFramebuffers(1, &o.draw_fb);
  gl.glGenVertexArrays(1, &o.vertex_array);
  gl.glGenBuffers(1, &o.vertex_buffer);
  gl.glGenBuffers(1, &o.index_buffer);
  CreateVertexRing();
  LimitScale();
  gl.glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  gl.glPointSize(g_gl.config.scale);
  o.max_anisotropy = MaxAnisotropy();
  char message[1024] = "";
  // A failed present shader is not fatal: the blit takes its place and start-up goes on.
  if (!BuildPresentProgram(message, sizeof message)) {
    LogLine("pgraph gl: present shader failed, using a plain blit: %s", message);
    o.present_by_blit = true;
  }
  CreateWindowTarget();
  // A trial query: -1 means written pages cannot be reported, so write watching stays off.
  g_gl.write_watch = ArenaWrittenPages(g_probe, kWatchedPages) != -1;
  plat::DisableGlSwapWait();
  gl.glBindFramebuffer(GL_FRAMEBUFFER, o.main_fb);
  // An error left by any step above fails the start-up, so a step that may be refused harmlessly
  // must clear its own error first, as the ring and anisotropy code do.
  return DrainGlErrors() != 0 ? kBackendGlError : kBackendOk;
}

int RenderThreadStart(void* window) {
  return StartRendererHere(window);
}

// Fits RunFifoWorker to the mailbox's function type; the argument is unused.
void RunKicks(uint32_t) {
  RunFifoWorker();
}

void PostKicks() {
  PostRenderWork(RunKicks, 0);
}

// This and the following wrappers give the plain function pointers that the graphics side calls,
// binding them to the global renderer state.
void Observe(uint32_t method, uint32_t value) {
  ObserveMethod(&g_gl.shadow, method, value);
}

void BulkLastWord(uint32_t method, uint32_t value) {
  ShadowBulkLastWord(&g_gl.shadow, method, value);
}

void Draw(const DrawRecord& record) {
  DrawPrimitive(record);
}

void Clear(uint32_t value) {
  ClearSurface(value);
}

int Flip(const char* screenshot_path) {
  return FlipFrame(screenshot_path);
}

}  // namespace

int StartRendererHere(void* window) {
  // The objects are created only after the backend is up, since that work needs its context and GL
  // functions. Both run on the calling thread.
  int status = StartBackend(window);
  if (status == kBackendOk) status = SetUpObjects();
  return status;
}

// Keeps only the first error; later calls return without formatting or logging.
void ReportRendererError(const char* format, ...) {
  if (g_gl.first_error[0] != 0 || g_error_reported.load()) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_gl.first_error, sizeof g_gl.first_error, format, args);
  va_end(args);
  // An empty text would read as no error at all, so it is replaced by a visible mark.
  if (g_gl.first_error[0] == 0) std::snprintf(g_gl.first_error, sizeof g_gl.first_error, "?");
  // Set after the text is finished, so a thread that sees the flag reads a complete message.
  g_error_reported.store(true);
  LogLine("%sGL: %s", kDetailPrefix, g_gl.first_error);
}

// Returns 0, -1 when there is no window or thread, or the backend's status. The message holds the
// reason on failure and the driver's description on success.
int StartOpenGlRenderer(char* message, size_t size) {
  const RunOptions& options = g_options;
  g_gl.config.automatic = options.scale_auto;
  g_gl.config.widescreen = options.widescreen;
  int monitor_width = 0, monitor_height = 0;
  if (options.scale_auto && !plat::PresentWindowMonitorSize(&monitor_width, &monitor_height))
    monitor_width = monitor_height = 0;  // the option's value stays
  // A first choice only: LimitScale may lower it on the render thread once the driver's limits are
  // known.
  g_gl.config.scale = ChooseRenderScale(options.scale, options.scale_auto, options.widescreen,
                                        monitor_width, monitor_height);
  const float scale = g_gl.config.scale;
  LogLine("pgraph gl: internal resolution %dx%d (scale %.2f%s)",
          ScaledPixels(kGuestScreenWidth, scale), ScaledPixels(kGuestScreenHeight, scale),
          static_cast<double>(scale), g_gl.config.automatic ? ", matching the monitor" : "");
  // Done before Observe is registered, so the first observed method lands on the default state.
  ResetShadowDefaults(&g_gl.shadow);
  g_gl.config.window = PresenterWindowHandle();
  if (g_gl.config.window == nullptr) {
    std::snprintf(message, size, "no window");
    return -1;
  }
  // RenderDoc hooks the context's creation, so it is loaded first; without it the run goes on.
  LoadRenderDoc(options.rdoc_frame, options.rdoc_key);
  int status = 0;
  // Returns only after the start function has finished, so the status and the g_backend strings
  // can be read below.
  if (!StartRenderThread(RenderThreadStart, g_gl.config.window, &status)) {
    std::snprintf(message, size, "could not create the render thread");
    return -1;
  }
  if (status != 0) {
    std::snprintf(message, size, "%s", BackendStatusText(status));
    return status;
  }
  std::snprintf(message, size, "%s / %s / GL %s", g_backend.vendor, g_backend.renderer,
                g_backend.version);
  g_ready.exchange(true);
  UseOpenGlRenderer(RendererCalls{Observe, Draw, Clear, BulkLastWord});
  SetRendererFlip(Flip);
  SetOpenGlPresents(plat::GlDrawsToWindow());
  LogLine("%spgraph gl: %s", kDetailPrefix,
          plat::GlDrawsToWindow() ? "the context draws into the window"
                                  : "the context draws off-screen; the window is given each frame");
  // Comes last: from here on kicks are posted to the render thread, which by now has its context,
  // objects and callbacks.
  SetFifoWorkerPoster(PostKicks);
  return 0;
}

// False before start-up has succeeded or when there is no buffer to hold the text.
bool WriteOpenGlPerfText(char* text, size_t size, uint32_t frames) {
  if (!g_ready.load()) return false;
  WriteRendererPerfText(text, size, frames);
  return text != nullptr && size != 0;
}

void WriteOpenGlSummary() {
  if (!g_ready.load()) return;
  const RendererStats& s = g_gl_stats;
  // Relaxed loads are enough for independent counters; the totals may come from slightly different
  // moments.
  auto v = [](const std::atomic<uint32_t>& c) { return c.load(std::memory_order_relaxed); };
  LogLine(
      "pgraph gl: %u draws (%u with fixed transform), %u not drawn, %u clears, %u flips; %u "
      "surfaces created (%u dropped due to CPU writes), %u uses as texture (%u copies for "
      "simultaneous read and write); textures: %u uploads, %u hash checks, %u hits; %u programs "
      "(%u errors), %u texture errors, %u state errors; %u flips with a buffer other than the "
      "last 720-wide one",
      v(s.draws), v(s.fixed_transform_draws), v(s.not_drawn), v(s.clears), v(s.flips),
      v(s.surfaces_created), v(s.surfaces_dropped_cpu), v(s.texture_uses), v(s.read_write_copies),
      v(s.texture_uploads), v(s.hash_checks), v(s.texture_hits), v(s.programs), v(s.program_errors),
      v(s.texture_errors), v(s.state_errors), v(s.flips_other_buffer));
  // Without the mapped ring there are no waits to report.
  if (g_gl.objects.ring_memory != nullptr)
    LogLine("pgraph gl: vertex ring: %u waits for the GPU", v(s.ring_waits));
  LogLine("pgraph gl: %u mipmap builds of rendered surfaces read as textures", v(s.mipmap_builds));
  // The flag is tested rather than the text, because only the flag says that the text is complete.
  if (g_error_reported.load()) LogLine("pgraph gl: first error: %s", g_gl.first_error);
}

}  // namespace orv
