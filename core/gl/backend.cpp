/*
 * Brings up OpenGL on the calling thread and builds shader programs for the renderer. StartBackend
 * goes from context to entry points to driver description to a small set of GL objects; each step
 * uses the one before, and a failure after the context exists destroys it again. BuildProgram
 * needs the loaded table `gl`, and passes each source through CompileStage, which collects driver
 * logs in the caller's message. The results live in unlocked globals and static log buffers, so
 * calls must stay on the one thread that owns the context.
 */
#include "core/gl/backend.h"

#include <cstdio>
#include <cstring>

#include "platform/gl_context.h"

namespace orv {

BackendInfo g_backend;

namespace {

constexpr int kBackendFramebufferWidth = 720, kBackendFramebufferHeight = 480;
// Includes the terminator; GL cuts longer logs to fit.
constexpr GLsizei kInfoLogCapacity = 4096;

// A zero name means "not created", which GL guarantees by never generating 0 for these objects.
struct BackendObjects {
  GLuint framebuffer, color, depth_stencil, vertex_array, buffers[2];
};
BackendObjects g_objects;

// glGetString returns null on an error; null and empty strings both become "?", and text longer
// than the field is cut.
void CopyGlString(GLenum name, char* out, size_t size) {
  const GLubyte* s = gl.glGetString(name);
  std::snprintf(out, size, "%s",
                s != nullptr && s[0] != 0 ? reinterpret_cast<const char*>(s) : "?");
}

// Works on a partly created set: names still zero and entry points that were not loaded are
// skipped. The final reset makes a second call do nothing.
void DeleteBackendObjects() {
  if (gl.glDeleteFramebuffers != nullptr && g_objects.framebuffer != 0)
    gl.glDeleteFramebuffers(1, &g_objects.framebuffer);
  if (gl.glDeleteRenderbuffers != nullptr) {
    if (g_objects.color != 0) gl.glDeleteRenderbuffers(1, &g_objects.color);
    if (g_objects.depth_stencil != 0) gl.glDeleteRenderbuffers(1, &g_objects.depth_stencil);
  }
  if (gl.glDeleteVertexArrays != nullptr && g_objects.vertex_array != 0)
    gl.glDeleteVertexArrays(1, &g_objects.vertex_array);
  // Both buffer names come from one glGenBuffers call, so the first stands for the pair.
  if (gl.glDeleteBuffers != nullptr && g_objects.buffers[0] != 0)
    gl.glDeleteBuffers(2, g_objects.buffers);
  g_objects = BackendObjects();
}

int CreateBackendObjects() {
  gl.glGenFramebuffers(1, &g_objects.framebuffer);
  gl.glGenRenderbuffers(1, &g_objects.color);
  gl.glGenRenderbuffers(1, &g_objects.depth_stencil);
  gl.glBindRenderbuffer(GL_RENDERBUFFER, g_objects.color);
  gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kBackendFramebufferWidth,
                           kBackendFramebufferHeight);
  gl.glBindRenderbuffer(GL_RENDERBUFFER, g_objects.depth_stencil);
  gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kBackendFramebufferWidth,
                           kBackendFramebufferHeight);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, g_objects.framebuffer);
  gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                               g_objects.color);
  // One packed renderbuffer serves both the depth and the stencil attachment.
  gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                               g_objects.depth_stencil);
  gl.glGenVertexArrays(1, &g_objects.vertex_array);
  gl.glGenBuffers(2, g_objects.buffers);
  gl.glViewport(0, 0, kBackendFramebufferWidth, kBackendFramebufferHeight);
  // The check applies to the bound framebuffer, so it comes before the unbinding; unbinding before
  // the returns leaves the default framebuffer bound on either path.
  const GLenum complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (complete != GL_FRAMEBUFFER_COMPLETE) return kBackendIncompleteFramebuffer;
  // Errors accumulate in GL until read, so this one check covers the object creation above and the
  // queries StartBackend made earlier.
  return DrainGlErrors() != 0 ? kBackendGlError : kBackendOk;
}

// message must already be a terminated string, since the text goes after its current end. With
// size 16 and "abc" present, 13 bytes remain: 12 characters and the terminator. Longer text is
// cut.
void AppendMessage(char* message, size_t size, const char* tag, const char* log) {
  if (message == nullptr || size == 0) return;
  const size_t used = std::strlen(message);
  if (used + 1 >= size) return;
  std::snprintf(message + used, size - used, "%s%s", tag, log);
}

// On success the caller owns *shader; on failure it is deleted and set to 0, which is how
// BuildProgram knows what is left to delete.
bool CompileStage(GLenum kind, const char* source, const char* tag, char* message, size_t size,
                  GLuint* shader) {
  *shader = gl.glCreateShader(kind);
  gl.glShaderSource(*shader, 1, &source, nullptr);
  gl.glCompileShader(*shader);
  GLint ok = 0;
  gl.glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
  if (ok) return true;
  static char log[kInfoLogCapacity];
  // Emptied first, so that a driver that writes no log does not leave the text of an earlier
  // failure here.
  log[0] = 0;
  gl.glGetShaderInfoLog(*shader, kInfoLogCapacity, nullptr, log);
  AppendMessage(message, size, tag, log);
  gl.glDeleteShader(*shader);
  *shader = 0;
  return false;
}

}  // namespace

const char* BackendStatusText(int status) {
  switch (status) {
    case kBackendInvalid:
      return "invalid arguments or backend not initialized";
    case kBackendNoWindow:
      return "could not create the window or choose the pixel format";
    case kBackendNoContext:
      return "no OpenGL 4.x context";
    case kBackendMissingFunctions:
      return "OpenGL 4.x functions are missing";
    case kBackendIncompleteFramebuffer:
      return "the framebuffer is not complete";
    case kBackendShaderRejected:
      return "the driver rejected the shader";
    case kBackendGlError:
      return "OpenGL error";
    default:
      // Statuses of zero and above count as success; negative ones without a case are unknown.
      return status >= 0 ? "ok" : "unknown error";
  }
}

GLenum DrainGlErrors() {
  GLenum first = 0;
  for (int i = 0; i < 64; ++i) {  // a lost context may report errors for ever
    const GLenum e = gl.glGetError();
    if (e == GL_NO_ERROR) break;
    // Later errors are often consequences of the first, so the first is the one kept while the
    // queue is emptied.
    if (first == 0) first = e;
  }
  return first;
}

int StartBackend(void* window) {
  g_backend = BackendInfo();
  int status = plat::CreateGlContext(window);
  if (status != plat::kGlContextOk)
    return status == plat::kGlNoWindow ? kBackendNoWindow : kBackendNoContext;
  // The context has to be current by now: on Windows the driver's entry points can be looked up
  // only with one, and may differ between contexts.
  const GlLoadResult loaded = LoadGlEntryPoints(plat::GlProcAddress);
  g_backend.first_missing = loaded.first_missing;
  g_backend.vertex_ring_functions = loaded.all_optional;
  if (loaded.missing_required > 0) {
    plat::DestroyGlContext();
    g_backend = BackendInfo();
    return kBackendMissingFunctions;
  }
  CopyGlString(GL_VENDOR, g_backend.vendor, sizeof g_backend.vendor);
  CopyGlString(GL_RENDERER, g_backend.renderer, sizeof g_backend.renderer);
  CopyGlString(GL_VERSION, g_backend.version, sizeof g_backend.version);
  CopyGlString(GL_SHADING_LANGUAGE_VERSION, g_backend.shading_language,
               sizeof g_backend.shading_language);
  gl.glGetIntegerv(GL_MAJOR_VERSION, &g_backend.major);
  gl.glGetIntegerv(GL_MINOR_VERSION, &g_backend.minor);
  GLint extensions = 0;
  gl.glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  // A core profile no longer returns the extensions as one string, so they are read by index.
  for (GLint i = 0; i < extensions; ++i) {
    const GLubyte* name = gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
    if (name != nullptr &&
        std::strcmp(reinterpret_cast<const char*>(name), "GL_EXT_texture_compression_s3tc") == 0)
      g_backend.s3tc = true;
  }
  status = CreateBackendObjects();
  if (status != kBackendOk) {
    // Deleting needs the context, so the objects go before it does.
    DeleteBackendObjects();
    plat::DestroyGlContext();
    g_backend = BackendInfo();
  }
  return status;
}

// *program is 0 unless the whole build succeeds, and message is left untouched on success.
int BuildProgram(const char* vertex_source, const char* fragment_source, char* message, size_t size,
                 GLuint* program) {
  *program = 0;
  GLuint vertex = 0, fragment = 0;
  const bool vertex_ok =
      CompileStage(GL_VERTEX_SHADER, vertex_source, "[vertex] ", message, size, &vertex);
  // Compiled even when the vertex stage failed, so that one call reports the errors of both
  // stages.
  const bool fragment_ok =
      CompileStage(GL_FRAGMENT_SHADER, fragment_source, "[fragment] ", message, size, &fragment);
  if (!vertex_ok || !fragment_ok) {
    if (vertex != 0) gl.glDeleteShader(vertex);
    if (fragment != 0) gl.glDeleteShader(fragment);
    return kBackendShaderRejected;
  }
  GLuint linked = gl.glCreateProgram();
  gl.glAttachShader(linked, vertex);
  gl.glAttachShader(linked, fragment);
  gl.glLinkProgram(linked);
  // GL only marks an attached shader for deletion; it lives on until the program is deleted, so
  // the program needs no further care for its shaders.
  gl.glDeleteShader(vertex);
  gl.glDeleteShader(fragment);
  GLint ok = 0;
  gl.glGetProgramiv(linked, GL_LINK_STATUS, &ok);
  if (!ok) {
    static char log[kInfoLogCapacity];
    log[0] = 0;
    gl.glGetProgramInfoLog(linked, kInfoLogCapacity, nullptr, log);
    AppendMessage(message, size, "[link] ", log);
    gl.glDeleteProgram(linked);
    return kBackendShaderRejected;
  }
  *program = linked;
  return kBackendOk;
}

}  // namespace orv
