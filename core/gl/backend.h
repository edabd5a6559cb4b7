// The GL backend: the context on the render thread, its entry points and description, program
// builds and the backend's status texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gl/gl_api.h"

namespace orv {

constexpr int kBackendOk = 0;
constexpr int kBackendInvalid = -1;
constexpr int kBackendNoWindow = -2;
constexpr int kBackendNoContext = -3;
constexpr int kBackendMissingFunctions = -4;
constexpr int kBackendIncompleteFramebuffer = -5;
constexpr int kBackendShaderRejected = -6;
constexpr int kBackendGlError = -7;

const char* BackendStatusText(int status);

struct BackendInfo {
  char vendor[128], renderer[128], version[128], shading_language[64];
  int major, minor;
  bool s3tc;
  bool vertex_ring_functions;
  const char* first_missing;
};
extern BackendInfo g_backend;

// On the render thread: context, entry points, description, the backend's own framebuffer.
// Returns a backend status; on failure nothing stays behind.
int StartBackend(void* window);

// Compiles and links a program; failures append "[vertex] ", "[fragment] " or "[link] " and the
// driver's log to message. kBackendOk with *program, or kBackendShaderRejected.
int BuildProgram(const char* vertex_source, const char* fragment_source, char* message, size_t size,
                 GLuint* program);

// Empties the GL error queue; returns the first error found (0 when none).
GLenum DrainGlErrors();

}  // namespace orv
