/* Drawing with the NV2A's 3D class (NV097) from our own programs, on top of nv2a_fifo.h: a colour
 * surface in contiguous memory, clears, pre-transformed (XYZRHW) vertices with a packed diffuse
 * colour sent as INLINE_ARRAY data, and FLIP_STALL at the end of each frame. A typical frame:
 *
 *   nv2a_clear(&pb, 0, 0xFF203040);
 *   nv2a_begin(&pb, 0, NV097_TRIANGLES);
 *   nv2a_vertices(&pb, 0, 3);                       // then 3 x nv2a_vertex(...)
 *   nv2a_vertex(&pb, 10.0f, 10.0f, 0xFFFF0000); ...
 *   nv2a_end(&pb, 0);
 *   nv2a_flip_stall(&pb, 0);
 *   nv2a_kick(&pb);
 */
#ifndef ORV_GUEST_NV2A_DRAW_H
#define ORV_GUEST_NV2A_DRAW_H

#include <nv2a_fifo.h>

#define NV097_FLIP_STALL 0x0130u
#define NV097_SET_CONTEXT_DMA_A 0x0184u /* textures */
#define NV097_SET_CONTEXT_DMA_COLOR 0x0194u
#define NV097_SET_SURFACE_CLIP_HORIZONTAL 0x0200u /* then VERTICAL, FORMAT, PITCH, COLOR_OFFSET */
#define NV097_SET_VERTEX_DATA_ARRAY_FORMAT 0x1760u
#define NV097_SET_BEGIN_END 0x17FCu
#define NV097_INLINE_ARRAY 0x1818u
#define NV097_SET_COLOR_CLEAR_VALUE 0x1D90u
#define NV097_CLEAR_SURFACE 0x1D94u
#define NV097_SET_CLEAR_RECT_HORIZONTAL 0x1D98u
#define NV097_SET_TEXTURE_OFFSET 0x1B00u /* stage 0; FORMAT at +4, CONTROL0 at +0xC */
#define NV097_SET_TEXTURE_FORMAT 0x1B04u
#define NV097_SET_TEXTURE_CONTROL0 0x1B0Cu
#define NV097_TEXTURE_ENABLE 0x40000000u
#define NV097_TEXTURE_A8R8G8B8_SWIZZLED 0x06u

#define NV097_TRIANGLES 5u
#define NV097_TRIANGLE_STRIP 6u
#define NV097_TRIANGLE_FAN 7u
#define NV097_QUADS 8u

#define NV097_SURFACE_A8R8G8B8 0x0008u /* colour format 8, linear */
#define NV097_SURFACE_R5G6B5 0x0003u
#define NV097_CLEAR_COLOR 0xF0u
#define NV2A_VERTEX_WORDS 5u /* x, y, z, rhw as floats, then A8R8G8B8 */

static inline ULONG nv2a_float(float value) {
  union {
    float f;
    ULONG u;
  } bits;
  bits.f = value;
  return bits.u;
}

#define NV097_SET_TRANSFORM_PROGRAM 0x0B00u /* 32 words a method run */
#define NV097_SET_TRANSFORM_EXECUTION_MODE 0x1E94u
#define NV097_SET_TRANSFORM_PROGRAM_LOAD 0x1E9Cu
#define NV097_SET_TRANSFORM_PROGRAM_START 0x1EA0u
#define NV097_TRANSFORM_MODE_PROGRAM 2u

/* The vertex program that draws pre-transformed (XYZRHW) vertices, as a game's run-time loads it
 * before such draws: oPos.xyz = v0.xyz, oPos.w = 1 / v0.w (the rasteriser interpolates with the
 * reciprocal), oD0 = v3, oT0 = v9. The software rasteriser takes XYZRHW as it is and ignores it. */
static inline void nv2a_passthrough_program(NV2A_PUSH* pb, ULONG subchannel) {
  static const ULONG words[12] = {
      /* MOV R12.xyz, v0 + RCP oPos.w, v0.w */
      0, (2u << 25) | (1u << 21) | 0x1Bu, (2u << 26) | (0xFFu << 2),
      (2u << 28) | (0xEu << 24) | (12u << 20) | (1u << 12) | (1u << 11) | (1u << 2),
      /* MOV oD0, v3 */
      0, (1u << 21) | (3u << 9) | 0x1Bu, 2u << 26, (0xFu << 12) | (1u << 11) | (3u << 3),
      /* MOV oT0, v9 (FINAL) */
      0, (1u << 21) | (9u << 9) | 0x1Bu, 2u << 26, (0xFu << 12) | (1u << 11) | (9u << 3) | 1u};
  nv2a_method1(pb, subchannel, NV097_SET_TRANSFORM_PROGRAM_LOAD, 0);
  nv2a_method(pb, subchannel, NV097_SET_TRANSFORM_PROGRAM, 12);
  for (ULONG i = 0; i < 12; ++i) nv2a_data(pb, words[i]);
  nv2a_method1(pb, subchannel, NV097_SET_TRANSFORM_PROGRAM_START, 0);
  nv2a_method1(pb, subchannel, NV097_SET_TRANSFORM_EXECUTION_MODE, NV097_TRANSFORM_MODE_PROGRAM);
}

/* The colour surface: width x height pixels of 32 bits, pitch bytes a row, at the start of the
 * DMA object whose handle is color_handle; vertices are drawn pre-transformed. */
static inline void nv2a_surface(NV2A_PUSH* pb, ULONG subchannel, ULONG color_handle, ULONG width,
                                ULONG height, ULONG pitch) {
  nv2a_method1(pb, subchannel, NV097_SET_CONTEXT_DMA_COLOR, color_handle);
  nv2a_method(pb, subchannel, NV097_SET_SURFACE_CLIP_HORIZONTAL, 5);
  nv2a_data(pb, width << 16);
  nv2a_data(pb, height << 16);
  nv2a_data(pb, NV097_SURFACE_A8R8G8B8);
  nv2a_data(pb, pitch);
  nv2a_data(pb, 0);
  /* Vertices: attribute 0 four floats (XYZRHW), attribute 3 one packed colour, no others. */
  nv2a_method(pb, subchannel, NV097_SET_VERTEX_DATA_ARRAY_FORMAT, 16);
  for (ULONG attribute = 0; attribute < 16; ++attribute)
    nv2a_data(pb, attribute == 0 ? 0x42u : attribute == 3 ? 0x40u : 0x02u);
  nv2a_passthrough_program(pb, subchannel);
}

/* Clears the whole surface to an A8R8G8B8 colour. */
static inline void nv2a_clear(NV2A_PUSH* pb, ULONG subchannel, ULONG argb) {
  nv2a_method(pb, subchannel, NV097_SET_CLEAR_RECT_HORIZONTAL, 2);
  nv2a_data(pb, 0);
  nv2a_data(pb, 0);
  nv2a_method1(pb, subchannel, NV097_SET_COLOR_CLEAR_VALUE, argb);
  nv2a_method1(pb, subchannel, NV097_CLEAR_SURFACE, NV097_CLEAR_COLOR);
}

static inline void nv2a_begin(NV2A_PUSH* pb, ULONG subchannel, ULONG primitive) {
  nv2a_method1(pb, subchannel, NV097_SET_BEGIN_END, primitive);
}
/* Announces count vertices of INLINE_ARRAY data (at most 409 per call). */
static inline void nv2a_vertices(NV2A_PUSH* pb, ULONG subchannel, ULONG count) {
  nv2a_method_non_increasing(pb, subchannel, NV097_INLINE_ARRAY, count * NV2A_VERTEX_WORDS);
}
static inline void nv2a_vertex(NV2A_PUSH* pb, float x, float y, ULONG argb) {
  nv2a_data(pb, nv2a_float(x));
  nv2a_data(pb, nv2a_float(y));
  nv2a_data(pb, nv2a_float(0.5f));
  nv2a_data(pb, nv2a_float(1.0f));
  nv2a_data(pb, argb);
}
/* Textured drawing: vertices then carry texture coordinates (two floats) after the colour, and
 * stage 0 samples a swizzled A8R8G8B8 texture of 2^log_width x 2^log_height texels at offset in
 * the DMA object whose handle is texture_handle. */
#define NV2A_TEXTURED_VERTEX_WORDS 7u
static inline void nv2a_texture(NV2A_PUSH* pb, ULONG subchannel, ULONG texture_handle, ULONG offset,
                                ULONG log_width, ULONG log_height) {
  nv2a_method1(pb, subchannel, NV097_SET_CONTEXT_DMA_A, texture_handle);
  nv2a_method(pb, subchannel, NV097_SET_VERTEX_DATA_ARRAY_FORMAT + 9 * 4, 1);
  nv2a_data(pb, 0x22u); /* attribute 9: two floats */
  nv2a_method1(pb, subchannel, NV097_SET_TEXTURE_OFFSET, offset);
  nv2a_method1(pb, subchannel, NV097_SET_TEXTURE_FORMAT,
               (log_height << 24) | (log_width << 20) | (NV097_TEXTURE_A8R8G8B8_SWIZZLED << 8) |
                   (2u << 4) /* two dimensions */ | 1u /* DMA A */);
  nv2a_method1(pb, subchannel, NV097_SET_TEXTURE_CONTROL0, NV097_TEXTURE_ENABLE);
}
/* The pixel stages: one register combiner stage writing A x B to r0 (colour from the inputs'
 * RGB, alpha from their alpha), no final combiner, and texture stage 0 sampling in 2D or not at
 * all. Input codes: 0x04 the diffuse colour, 0x08 texture 0, 0x20 one (zero inverted). */
#define NV097_SET_COMBINER_ALPHA_ICW 0x0260u
#define NV097_SET_COMBINER_COLOR_ICW 0x0AC0u
#define NV097_SET_COMBINER_ALPHA_OCW 0x0AA0u
#define NV097_SET_COMBINER_COLOR_OCW 0x1E40u
#define NV097_SET_COMBINER_CONTROL 0x1E60u
#define NV097_SET_SHADER_STAGE_PROGRAM 0x1E70u
#define NV2A_INPUT_DIFFUSE 0x04u
#define NV2A_INPUT_TEXTURE0 0x08u
#define NV2A_INPUT_ONE 0x20u
static inline void nv2a_combiner_product(NV2A_PUSH* pb, ULONG subchannel, ULONG a, ULONG b,
                                         int sample_texture0) {
  nv2a_method1(pb, subchannel, NV097_SET_COMBINER_CONTROL, 1);
  nv2a_method1(pb, subchannel, NV097_SET_COMBINER_COLOR_ICW, (a << 24) | (b << 16));
  /* Alpha reads the inputs' alpha: the alpha-select flag on each register. */
  nv2a_method1(
      pb, subchannel, NV097_SET_COMBINER_ALPHA_ICW,
      ((a | ((a & 0xFu) != 0 ? 0x10u : 0u)) << 24) | ((b | ((b & 0xFu) != 0 ? 0x10u : 0u)) << 16));
  nv2a_method1(pb, subchannel, NV097_SET_COMBINER_COLOR_OCW, 0xCu << 4); /* AB to r0 */
  nv2a_method1(pb, subchannel, NV097_SET_COMBINER_ALPHA_OCW, 0xCu << 4);
  nv2a_method1(pb, subchannel, NV097_SET_SHADER_STAGE_PROGRAM, sample_texture0 ? 1u : 0u);
}

static inline void nv2a_textured_vertices(NV2A_PUSH* pb, ULONG subchannel, ULONG count) {
  nv2a_method_non_increasing(pb, subchannel, NV097_INLINE_ARRAY,
                             count * NV2A_TEXTURED_VERTEX_WORDS);
}
static inline void nv2a_textured_vertex(NV2A_PUSH* pb, float x, float y, ULONG argb, float u,
                                        float v) {
  nv2a_vertex(pb, x, y, argb);
  nv2a_data(pb, nv2a_float(u));
  nv2a_data(pb, nv2a_float(v));
}

static inline void nv2a_end(NV2A_PUSH* pb, ULONG subchannel) {
  nv2a_method1(pb, subchannel, NV097_SET_BEGIN_END, 0);
}
static inline void nv2a_flip_stall(NV2A_PUSH* pb, ULONG subchannel) {
  nv2a_method1(pb, subchannel, NV097_FLIP_STALL, 0);
}

/* The objects most drawing programs use: the push buffer's DMA object, the 3D object and one DMA
 * object over the colour surface (or the memory that holds it). */
#define NV2A_PUSH_OBJECT 0x1000u
#define NV2A_KELVIN_OBJECT 0x1010u
#define NV2A_COLOR_OBJECT 0x1020u
#define NV2A_KELVIN_HANDLE 0xBEEF0097u
#define NV2A_COLOR_HANDLE 0xBEEF0C01u

/* The start of a drawing program: those objects in RAMHT, the FIFO on the push buffer and the 3D
 * object bound to subchannel 0; color_bytes at color_physical make the colour object. */
static inline void nv2a_start_drawing(NV2A_PUSH* pb, ULONG color_physical, ULONG color_bytes) {
  nv2a_dma_object(NV2A_PUSH_OBJECT, NV2A_CLASS_DMA, pb->physical, pb->size - 1);
  nv2a_dma_object(NV2A_COLOR_OBJECT, NV2A_CLASS_DMA, color_physical, color_bytes - 1);
  nv2a_graphics_object(NV2A_KELVIN_OBJECT, 0x97);
  nv2a_ramht_insert(NV2A_KELVIN_HANDLE, NV2A_KELVIN_OBJECT);
  nv2a_ramht_insert(NV2A_COLOR_HANDLE, NV2A_COLOR_OBJECT);
  nv2a_fifo_use(NV2A_PUSH_OBJECT);
  nv2a_method1(pb, 0, NV2A_SET_OBJECT, NV2A_KELVIN_HANDLE);
}

/* A kick that waits as long as a renderer may take over a frame: the first use of an OpenGL
 * shader compiles it, which takes seconds on an emulated CPU with a software GL driver. */
#define NV2A_FRAME_TIMEOUT_MS 60000u
static inline ULONG nv2a_kick_frame(NV2A_PUSH* pb) {
  return nv2a_kick_at(pb, NV2A_PUT, NV2A_GET, NV2A_FRAME_TIMEOUT_MS);
}

/* Sends the words so far, then a jump back to the push buffer's start, where the next batch goes:
 * with PUT at 0 the GPU stops right after the jump. Keeps a long-running program inside its
 * buffer. Returns the GET last read (0 when all went through). */
static inline ULONG nv2a_kick_and_rewind(NV2A_PUSH* pb) {
  ULONG end = pb->put;
  nv2a_word(pb, nv2a_jump_word(0));
  pb->put = end;
  if (nv2a_kick(pb) != end) return end;
  pb->put = 0;
  return nv2a_kick(pb);
}

#endif
