/* Textures as the OpenGL renderer samples them, one FLIP_STALL a frame; the pixel stage is one
 * register combiner stage writing texture 0 x the diffuse colour (white):
 *   0. a quad of 320 x 320 pixels showing an 8 x 8 swizzled A8R8G8B8 texture, nearest-sampled;
 *   1. the same quad after the CPU rewrote the texture's memory with other texels;
 *   2. render to texture: a 64 x 64 surface elsewhere is cleared to one colour with a rectangle of
 *      another, then the quad on the 720 x 480 surface samples that surface as a linear texture.
 * No check reads rendered pixels back from memory. A failed check ends the boot thread with its
 * number as the exit status. */
#include <nv2a_draw.h>

#include "thread_checks.h"

#define MEMORY_HANDLE NV2A_COLOR_HANDLE /* one DMA object over all the memory */
#define WIDTH 720u
#define HEIGHT 480u
#define PITCH (WIDTH * 4u)
#define SCREEN_AT 0x000000u
#define TEXTURE_AT 0x160000u
#define TARGET_AT 0x170000u
#define TARGET_SIDE 64u
#define TARGET_PITCH (TARGET_SIDE * 4u)
#define MEMORY_BYTES 0x180000u

#define NV097_SET_SURFACE_COLOR_OFFSET 0x0210u
#define NV097_SET_TEXTURE_CONTROL1 0x1B10u
#define NV097_SET_TEXTURE_FILTER 0x1B14u
#define NV097_SET_TEXTURE_IMAGE_RECT 0x1B1Cu
#define NV097_TEXTURE_LIN_A8R8G8B8 0x12u
#define FILTER_NEAREST 0x01010000u /* minification and magnification */

static NV2A_PUSH pb;

/* Texel (x, y) of the 8 x 8 texture, first and second version; the test computes the same. */
static ULONG Texel(ULONG x, ULONG y, ULONG version) {
  return version == 0 ? 0xFF000000u | ((x * 32u) << 16) | ((y * 32u) << 8) | 0x40u
                      : 0xFF000000u | (((7u - x) * 32u) << 8) | ((y * 32u)) | 0xC00000u;
}

/* The GPU's swizzled order: the bits of x and y interleaved, x first. */
static void FillTexture(volatile ULONG* texels, ULONG version) {
  for (ULONG y = 0; y < 8; ++y)
    for (ULONG x = 0; x < 8; ++x) {
      ULONG index = 0;
      for (ULONG bit = 0; bit < 3; ++bit)
        index |= (((x >> bit) & 1u) << (2 * bit)) | (((y >> bit) & 1u) << (2 * bit + 1));
      texels[index] = Texel(x, y, version);
    }
}

static void Flip(ULONG check) {
  nv2a_flip_stall(&pb, 0);
  CHECK(check, nv2a_kick_frame(&pb) == pb.put);
}

static void Surface(ULONG width, ULONG height, ULONG pitch, ULONG offset) {
  nv2a_method(&pb, 0, NV097_SET_SURFACE_CLIP_HORIZONTAL, 5);
  nv2a_data(&pb, width << 16);
  nv2a_data(&pb, height << 16);
  nv2a_data(&pb, NV097_SURFACE_A8R8G8B8);
  nv2a_data(&pb, pitch);
  nv2a_data(&pb, offset);
}

static void ClearRect(ULONG x0, ULONG y0, ULONG x1, ULONG y1, ULONG argb) {
  nv2a_method(&pb, 0, NV097_SET_CLEAR_RECT_HORIZONTAL, 2);
  nv2a_data(&pb, x0 | (x1 << 16));
  nv2a_data(&pb, y0 | (y1 << 16));
  nv2a_method1(&pb, 0, NV097_SET_COLOR_CLEAR_VALUE, argb);
  nv2a_method1(&pb, 0, NV097_CLEAR_SURFACE, NV097_CLEAR_COLOR);
}

/* The quad (100, 100) to (420, 420), white, texture coordinates from (0, 0) to (u, v). */
static void Quad(float u, float v) {
  nv2a_begin(&pb, 0, NV097_QUADS);
  nv2a_textured_vertices(&pb, 0, 4);
  nv2a_textured_vertex(&pb, 100.0f, 100.0f, 0xFFFFFFFF, 0.0f, 0.0f);
  nv2a_textured_vertex(&pb, 420.0f, 100.0f, 0xFFFFFFFF, u, 0.0f);
  nv2a_textured_vertex(&pb, 420.0f, 420.0f, 0xFFFFFFFF, u, v);
  nv2a_textured_vertex(&pb, 100.0f, 420.0f, 0xFFFFFFFF, 0.0f, v);
  nv2a_end(&pb, 0);
}

int start(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  volatile UCHAR* memory = (volatile UCHAR*)MmAllocateContiguousMemory(MEMORY_BYTES);
  CHECK(2, memory != 0);
  volatile ULONG* texture = (volatile ULONG*)(memory + TEXTURE_AT);
  FillTexture(texture, 0);
  nv2a_start_drawing(&pb, MmGetPhysicalAddress((PVOID)memory), MEMORY_BYTES);

  nv2a_surface(&pb, 0, MEMORY_HANDLE, WIDTH, HEIGHT, PITCH);
  nv2a_texture(&pb, 0, MEMORY_HANDLE, TEXTURE_AT, 3, 3);
  nv2a_method1(&pb, 0, NV097_SET_TEXTURE_FILTER, FILTER_NEAREST);
  nv2a_combiner_product(&pb, 0, NV2A_INPUT_TEXTURE0, NV2A_INPUT_DIFFUSE, 1);
  ClearRect(0, 0, WIDTH - 1, HEIGHT - 1, 0xFF000000);
  Quad(1.0f, 1.0f);
  Flip(10);

  FillTexture(texture, 1);
  ClearRect(0, 0, WIDTH - 1, HEIGHT - 1, 0xFF000000);
  Quad(1.0f, 1.0f);
  Flip(20);

  /* The small surface: a colour with a rectangle of another, drawn by the GPU only. */
  Surface(TARGET_SIDE, TARGET_SIDE, TARGET_PITCH, TARGET_AT);
  ClearRect(0, 0, TARGET_SIDE - 1, TARGET_SIDE - 1, 0xFF2060A0);
  ClearRect(16, 8, 47, 39, 0xFFE0C020);
  Surface(WIDTH, HEIGHT, PITCH, SCREEN_AT);
  ClearRect(0, 0, WIDTH - 1, HEIGHT - 1, 0xFF000000);
  nv2a_method1(&pb, 0, NV097_SET_TEXTURE_OFFSET, TARGET_AT);
  nv2a_method1(&pb, 0, NV097_SET_TEXTURE_FORMAT,
               (NV097_TEXTURE_LIN_A8R8G8B8 << 8) | (2u << 4) | 1u);
  nv2a_method1(&pb, 0, NV097_SET_TEXTURE_CONTROL1, TARGET_PITCH << 16);
  nv2a_method1(&pb, 0, NV097_SET_TEXTURE_IMAGE_RECT, (TARGET_SIDE << 16) | TARGET_SIDE);
  Quad((float)TARGET_SIDE, (float)TARGET_SIDE); /* linear textures take texel coordinates */
  Flip(30);
  return 0;
}
