// A harness for checking vertex stages on a real context: every vertex is drawn as one point into
// a float target one pixel high, with its attributes given as current values, and one of the
// stage's outputs is read back per vertex. The stage under test places vertex i itself: at guest
// pixel (i + 0.5, 0.5) of a target as wide as the vertex count (the harness sets "surfaceSize" to
// that size and "clipRange" to (0, 0) when the stage has them).
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/gl/backend.h"
#include "core/gl/renderer_state.h"

namespace orv_test {

using Vec4 = std::array<float, 4>;
// The 16 attributes of one vertex (v0 .. v15).
using PointVertex = std::array<Vec4, 16>;

// What a pixel holds when no point reached it.
constexpr float kNoPoint = -12345.0f;

// A row of count float pixels as the colour target, cleared to clear, with blending, depth,
// stencil, scissor and culling off and points one pixel wide.
struct PointTarget {
  GLuint texture = 0, framebuffer = 0;
  GLfloat point_size = 1.0f;  // the renderer's, restored on release
};

inline PointTarget BindPointTarget(GLsizei count, float clear) {
  using orv::gl;
  PointTarget t;
  gl.glGenTextures(1, &t.texture);
  gl.glBindTexture(GL_TEXTURE_2D, t.texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, count, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  gl.glGenFramebuffers(1, &t.framebuffer);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
  gl.glViewport(0, 0, count, 1);
  for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CULL_FACE})
    gl.glDisable(cap);
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The renderer sizes points by its render scale; one vertex must cover only its own pixel.
  gl.glGetFloatv(GL_POINT_SIZE, &t.point_size);
  gl.glPointSize(1.0f);
  gl.glClearColor(clear, clear, clear, clear);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  return t;
}

// Reads the row into *out, then goes back to the renderer's framebuffer (its caches of targets
// and state marked stale, so that a later draw of the renderer sets them again) and point size and
// deletes the target. Returns the GL error of the whole drawing, 0 when none.
inline GLenum ReadAndReleasePointTarget(const PointTarget& t, size_t count,
                                        std::vector<Vec4>* out) {
  using orv::gl;
  out->assign(count, Vec4{});
  gl.glReadPixels(0, 0, static_cast<GLsizei>(count), 1, GL_RGBA, GL_FLOAT, out->data());
  const GLenum error = orv::DrainGlErrors();
  gl.glBindVertexArray(0);
  gl.glUseProgram(0);
  gl.glPointSize(t.point_size);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, orv::g_gl.objects.main_fb);
  orv::g_gl.state_valid = false;
  orv::g_gl.target.key_valid = false;
  gl.glDeleteFramebuffers(1, &t.framebuffer);
  gl.glDeleteTextures(1, &t.texture);
  return error;
}

// False with the error's text in *message when there was a GL error.
inline bool NoGlError(GLenum error, std::string* message) {
  if (error == 0) return true;
  char text[64];
  std::snprintf(text, sizeof text, "GL error 0x%04X", error);
  *message = text;
  return false;
}

// Draws the points and reads output back into *out (one value per vertex). False with the build
// message or the GL error in *message.
inline bool DrawPoints(const char* vertex_source, const char* output,
                       const std::vector<PointVertex>& vertices,
                       const std::function<void(GLuint program)>& set_uniforms,
                       std::vector<Vec4>* out, std::string* message) {
  using orv::gl;
  char fragment[256];
  std::snprintf(fragment, sizeof fragment,
                "#version 400\nin vec4 %s;\nout vec4 fragColor;\nvoid main() { fragColor = %s; }\n",
                output, output);
  char build_message[1024] = "";
  GLuint program = 0;
  if (orv::BuildProgram(vertex_source, fragment, build_message, sizeof build_message, &program) !=
      orv::kBackendOk) {
    *message = build_message;
    return false;
  }
  const GLsizei count = static_cast<GLsizei>(vertices.size());
  const PointTarget target = BindPointTarget(count, kNoPoint);

  gl.glUseProgram(program);
  const GLint surface = gl.glGetUniformLocation(program, "surfaceSize");
  if (surface >= 0) {
    const float size[2] = {static_cast<float>(count), 1.0f};
    gl.glUniform2fv(surface, 1, size);
  }
  const GLint clip = gl.glGetUniformLocation(program, "clipRange");
  if (clip >= 0) {
    const float range[2] = {0.0f, 0.0f};
    gl.glUniform2fv(clip, 1, range);
  }
  if (set_uniforms) set_uniforms(program);
  gl.glBindVertexArray(orv::g_gl.objects.vertex_array);
  for (GLuint a = 0; a < 16; ++a) gl.glDisableVertexAttribArray(a);
  for (const PointVertex& v : vertices) {
    for (GLuint a = 0; a < 16; ++a) gl.glVertexAttrib4f(a, v[a][0], v[a][1], v[a][2], v[a][3]);
    gl.glDrawArrays(GL_POINTS, 0, 1);
  }
  const GLenum error = ReadAndReleasePointTarget(target, vertices.size(), out);
  gl.glDeleteProgram(program);
  return NoGlError(error, message);
}

}  // namespace orv_test
