// The flip: the presented surface into the window through the 4-tap filter (or a blit),
// screenshots and surface dumps, the write-watch harvest.
#include "core/gl/present.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/gpu/graphics.h"
#include "core/gpu/dma.h"
#include "core/present/presenter.h"
#include "core/present/picture.h"
#include "core/gl/backend.h"
#include "core/gl/perf.h"
#include "core/gl/programs.h"
#include "core/gl/renderdoc.h"
#include "core/gl/renderer_state.h"
#include "core/gl/scale.h"
#include "core/runtime/log.h"
#include "platform/gl_context.h"

namespace orv {
namespace {

constexpr size_t kFlipLineCapacity = 1024;

const char kPresentVertex[] =
    "#version 400\n"
    "out vec2 uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float(gl_VertexID == 1) * 2.0, float(gl_VertexID == 2) * 2.0);\n"
    "  uv = vec2(p.x, 1.0 - p.y);\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char kPresentFragment[] =
    "#version 400\n"
    "in vec2 uv;\n"
    "uniform sampler2D src;\n"
    "uniform vec2 tap;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  vec4 sum = texture(src, uv + tap) + texture(src, uv - tap) +\n"
    "             texture(src, uv + vec2(tap.x, -tap.y)) + texture(src, uv + vec2(-tap.x, "
    "tap.y));\n"
    "  colour = vec4(sum.rgb * 0.25, 1.0);\n"
    "}\n";

int ScaledSide(uint32_t guest) {
  return ScaledPixels(static_cast<float>(guest), g_gl.config.scale);
}

SurfaceRecord* ChooseSurface(uint32_t* current_color) {
  const uint32_t clip_h = ShadowWord(g_gl.shadow, kMethodSurfaceClipHorizontal);
  DmaObject object;
  *current_color = 0;
  if (ContextDmaObject(kMethodContextDmaColor, &object))
    *current_color = object.base + ShadowWord(g_gl.shadow, kMethodSurfaceColorOffset);
  if ((clip_h >> 16) == kGuestScreenWidth) {
    SurfaceRecord* current = FindSurface(kSurfaceColor, *current_color);
    if (current != nullptr) {
      if (current->address != g_gl.target.last_presentable)
        g_gl_stats.flips_other_buffer.fetch_add(1, std::memory_order_relaxed);
      return current;
    }
  }
  if (g_gl.target.last_presentable != 0)
    return FindSurface(kSurfaceColor, g_gl.target.last_presentable);
  return nullptr;
}

void LogFlipLine(uint32_t flips, const SurfaceRecord* shown, uint32_t current_color) {
  char line[kFlipLineCapacity];
  const uint32_t clip_h = ShadowWord(g_gl.shadow, kMethodSurfaceClipHorizontal);
  const uint32_t clip_v = ShadowWord(g_gl.shadow, kMethodSurfaceClipVertical);
  int used =
      std::snprintf(line, sizeof line, "GL flip %u: presents 0x%08X (current color 0x%08X, %ux%u);",
                    flips, shown != nullptr ? shown->address : 0,
                    g_gl.target.color_bound ? current_color : 0, clip_h >> 16, clip_v >> 16);
  for (const SurfaceRecord& r : g_gl.surfaces) {
    if (!r.used || used < 0 || static_cast<size_t>(used) >= sizeof line) continue;
    used += std::snprintf(line + used, sizeof line - used, " %c%08X:%ux%u/f%u",
                          r.kind == kSurfaceZeta ? 'z' : 'c', r.address, r.width, r.height,
                          r.hash_frame);
  }
  LogLine("%s%s", kDetailPrefix, line);
}

// Reads the bound read framebuffer's colour as top-row-first BGRA pixels.
bool ReadBack(int width, int height, bool flip_rows, std::vector<uint32_t>* pixels) {
  if (width <= 0 || height <= 0) return false;
  pixels->assign(static_cast<size_t>(width) * height, 0);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels->data());
  if (flip_rows) {
    for (int y = 0; y < height / 2; ++y)
      std::swap_ranges(pixels->begin() + static_cast<size_t>(y) * width,
                       pixels->begin() + static_cast<size_t>(y + 1) * width,
                       pixels->begin() + static_cast<size_t>(height - 1 - y) * width);
  }
  return DrainGlErrors() == 0;
}

}  // namespace

int WriteTexturePng(GLuint texture, int width, int height, const char* path) {
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.objects.read_fb);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
  std::vector<uint32_t> pixels;
  // Surfaces are stored top row first, as guest memory is.
  if (!ReadBack(width, height, false, &pixels)) return -1;
  return WritePng(path, pixels.data(), width, height);
}

namespace {

void PresentInto(const SurfaceRecord* shown, int window_width, int window_height) {
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.glViewport(0, 0, window_width, window_height);
  gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  if (shown == nullptr || shown->texture == 0) return;
  // The presenter shapes a picture handed to it (no window of the context's own) itself.
  const Letterbox box = plat::GlDrawsToWindow()
                            ? ComputeLetterbox(window_width, window_height, g_gl.config.widescreen)
                            : Letterbox{0, 0, window_width, window_height};
  if (box.width <= 0 || box.height <= 0) return;
  const int source_width = ScaledSide(shown->width), source_height = ScaledSide(shown->height);
  const GlObjects& o = g_gl.objects;
  if (!o.present_by_blit) {
    gl.glViewport(box.x, window_height - box.top - box.height, box.width, box.height);
    const float ratio_x = static_cast<float>(source_width) / static_cast<float>(box.width);
    const float ratio_y = static_cast<float>(source_height) / static_cast<float>(box.height);
    const GLfloat tap[2] = {
        ratio_x > 1.0f ? 0.25f * ratio_x / static_cast<float>(source_width) : 0.0f,
        ratio_y > 1.0f ? 0.25f * ratio_y / static_cast<float>(source_height) : 0.0f};
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glUseProgram(o.present_program);
    gl.glUniform2fv(o.present_tap, 1, tap);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, shown->texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glBindVertexArray(o.vertex_array);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    // Surfaces are sampled with nearest filtering everywhere else.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glUseProgram(0);
  } else {
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, o.read_fb);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                              shown->texture, 0);
    gl.glBlitFramebuffer(0, 0, source_width, source_height, box.x, window_height - box.top,
                         box.x + box.width, window_height - box.top - box.height,
                         GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
}

void DumpSurfaces(const char* path) {
  const size_t stem = std::strlen(path) >= 4 ? std::strlen(path) - 4 : 0;
  char dump[kScreenshotPathCapacity + 32];
  for (const SurfaceRecord& r : g_gl.surfaces) {
    if (!r.used || r.kind != kSurfaceColor || r.texture == 0) continue;
    std::snprintf(dump, sizeof dump, "%.*s-c%08X.png", static_cast<int>(stem), path, r.address);
    if (WriteTexturePng(r.texture, ScaledSide(r.width), ScaledSide(r.height), dump) != 0)
      LogLine("%sgfx: could not write the surface dump %s", kDetailPrefix, dump);
  }
}

}  // namespace

Letterbox ComputeLetterbox(int window_width, int window_height, bool widescreen) {
  const int a = widescreen ? 16 : 4, b = widescreen ? 9 : 3;
  Letterbox box = {0, 0, 0, 0};
  box.width = (window_height * a + b / 2) / b;
  box.height = window_height;
  if (window_width < box.width) {
    box.width = window_width;
    box.height = (window_width * b + a / 2) / a;
  }
  box.x = (window_width - box.width) / 2;
  box.top = (window_height - box.height) / 2;
  return box;
}

bool BuildPresentProgram(char* message, size_t size) {
  GlObjects& o = g_gl.objects;
  if (BuildProgram(kPresentVertex, kPresentFragment, message, size, &o.present_program) !=
      kBackendOk)
    return false;
  o.present_tap = gl.glGetUniformLocation(o.present_program, "tap");
  gl.glUseProgram(o.present_program);
  gl.glUniform1i(gl.glGetUniformLocation(o.present_program, "src"), 0);
  gl.glUseProgram(0);
  return true;
}

int FlipFrame(const char* screenshot_path) {
  StepClock clock;
  const uint32_t flips = g_gl_stats.flips.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t current_color = 0;
  SurfaceRecord* shown = ChooseSurface(&current_color);
  if (screenshot_path != nullptr) LogFlipLine(flips, shown, current_color);

  GlObjects& o = g_gl.objects;
  int window_width = o.window_width, window_height = o.window_height;
  const bool own_window = plat::GlDrawsToWindow();
  if (own_window && !plat::GlWindowClientSize(&window_width, &window_height))
    window_width = window_height = 0;
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, own_window ? 0 : o.window_fb);
  PresentInto(shown, window_width, window_height);

  int result = -1;
  if (screenshot_path != nullptr && shown != nullptr && shown->texture != 0) {
    result = WriteTexturePng(shown->texture, ScaledSide(shown->width), ScaledSide(shown->height),
                             screenshot_path);
    if (std::getenv("ORV_GL_DUMP_SURFACES") != nullptr) DumpSurfaces(screenshot_path);
  }
  std::vector<uint32_t> window_pixels;
  const bool shot_window =
      screenshot_path != nullptr && std::getenv("ORV_GL_SHOT_WINDOW") != nullptr;
  if (!own_window || shot_window) {
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, own_window ? 0 : o.window_fb);
    gl.glReadBuffer(own_window ? GL_BACK : GL_COLOR_ATTACHMENT0);
    if (ReadBack(window_width, window_height, true, &window_pixels)) {
      if (shot_window) {
        const size_t stem = std::strlen(screenshot_path) - 4;
        char path[kScreenshotPathCapacity + 16];
        std::snprintf(path, sizeof path, "%.*s-window.png", static_cast<int>(stem),
                      screenshot_path);
        if (WritePng(path, window_pixels.data(), window_width, window_height) != 0)
          LogLine("%sgfx: could not write the window picture %s", kDetailPrefix, path);
      }
      // A context without a window hands the picture to the presenter.
      if (!own_window)
        PresentPicture(window_pixels.data(), window_width, window_height, window_width * 4,
                       kPicture32Opaque);
    }
  }
  plat::SwapGlBuffers();
  gl.glBindFramebuffer(GL_FRAMEBUFFER, o.main_fb);
  g_gl.target.color_bound = false;
  g_gl.target.color = nullptr;
  g_gl.target.color_address = 0;
  g_gl.state_valid = false;
  g_gl.target.key_valid = false;
  ForgetCurrentProgram();
  clock.Step(kSlotFlip);
  HarvestWriteWatch();
  clock.Step(kSlotWriteWatch);
  ++g_gl.frame_index;
  g_gl.draw_index = 0;
  RenderDocFrameHook(g_gl.frame_index);
  if (own_window) PresenterFrameTick();
  return result;
}

}  // namespace orv
