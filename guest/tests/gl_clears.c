/* Clears and surfaces as the OpenGL renderer sees them, one FLIP_STALL a frame:
 *   1. a 720 x 480 A8R8G8B8 surface with a Z24S8 zeta surface: a whole clear, a rectangle, a
 *      green-only rectangle, a depth and stencil clear;
 *   2. a 320 x 240 surface elsewhere cleared (not 720 wide: the flip shows frame 1's surface);
 *   3. a 720 x 480 R5G6B5 surface cleared to a colour it cannot hold exactly, with a rectangle;
 *   4. a surface the CPU filled with stripes, with a white marker cleared in its corner;
 *   5. the same surface after the CPU rewrote it with other stripes, the marker cleared again;
 * then, with no frame after them, two triangles under fixed-function states that have no OpenGL
 * form (an alpha function with bit 3 set, then also a cull face of 0x0406).
 * No check reads rendered pixels back from memory: the OpenGL renderer keeps them on the GPU. A
 * failed check ends the boot thread with its number as the exit status. */
#include <nv2a_draw.h>

#include "thread_checks.h"

#define MEMORY_HANDLE NV2A_COLOR_HANDLE /* one DMA object over all the memory */
#define WIDTH 720u
#define HEIGHT 480u
#define PITCH (WIDTH * 4u)
#define COLOR_AT 0x000000u
#define ZETA_AT 0x160000u
#define SMALL_AT 0x2C0000u
#define SIXTEEN_AT 0x320000u
#define STRIPES_AT 0x3D0000u
#define MEMORY_BYTES 0x540000u

#define NV097_SET_CONTEXT_DMA_ZETA 0x0198u
#define NV097_SET_SURFACE_ZETA_OFFSET 0x0214u
#define NV097_SET_ZSTENCIL_CLEAR_VALUE 0x1D8Cu
#define FORMAT_Z24S8 0x20u
#define NV097_SET_ALPHA_FUNC 0x033Cu
#define NV097_SET_CULL_FACE 0x039Cu

static NV2A_PUSH pb;

static void Surface(ULONG width, ULONG height, ULONG format, ULONG pitch, ULONG offset) {
  nv2a_method1(&pb, 0, NV097_SET_CONTEXT_DMA_COLOR, MEMORY_HANDLE);
  nv2a_method1(&pb, 0, NV097_SET_CONTEXT_DMA_ZETA, MEMORY_HANDLE);
  nv2a_method1(&pb, 0, NV097_SET_SURFACE_ZETA_OFFSET, ZETA_AT);
  nv2a_method(&pb, 0, NV097_SET_SURFACE_CLIP_HORIZONTAL, 5);
  nv2a_data(&pb, width << 16);
  nv2a_data(&pb, height << 16);
  nv2a_data(&pb, format);
  nv2a_data(&pb, pitch);
  nv2a_data(&pb, offset);
}

/* Inclusive rectangle; what is cleared is selected by CLEAR_SURFACE's bits. */
static void Clear(ULONG x0, ULONG y0, ULONG x1, ULONG y1, ULONG argb, ULONG what) {
  nv2a_method(&pb, 0, NV097_SET_CLEAR_RECT_HORIZONTAL, 2);
  nv2a_data(&pb, x0 | (x1 << 16));
  nv2a_data(&pb, y0 | (y1 << 16));
  nv2a_method1(&pb, 0, NV097_SET_COLOR_CLEAR_VALUE, argb);
  nv2a_method1(&pb, 0, NV097_SET_ZSTENCIL_CLEAR_VALUE, 0xFFFFFF00u);
  nv2a_method1(&pb, 0, NV097_CLEAR_SURFACE, what);
}

static void Flip(ULONG check) {
  nv2a_flip_stall(&pb, 0);
  CHECK(check, nv2a_kick_frame(&pb) == pb.put);
}

static void Triangle(void) {
  nv2a_begin(&pb, 0, NV097_TRIANGLES);
  nv2a_vertices(&pb, 0, 3);
  nv2a_vertex(&pb, 100.0f, 100.0f, 0xFFFF0000u);
  nv2a_vertex(&pb, 200.0f, 100.0f, 0xFFFF0000u);
  nv2a_vertex(&pb, 100.0f, 200.0f, 0xFFFF0000u);
  nv2a_end(&pb, 0);
}

/* Horizontal bands of 16 rows: band b has colour 0xFF000000 | seed * (b + 1). */
static void Stripes(volatile ULONG* at, ULONG seed) {
  for (ULONG y = 0; y < HEIGHT; ++y)
    for (ULONG x = 0; x < WIDTH; ++x)
      at[y * WIDTH + x] = 0xFF000000u | ((seed * (y / 16 + 1)) & 0xFFFFFFu);
}

int start(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  volatile UCHAR* memory = (volatile UCHAR*)MmAllocateContiguousMemory(MEMORY_BYTES);
  CHECK(2, memory != 0);
  nv2a_start_drawing(&pb, MmGetPhysicalAddress((PVOID)memory), MEMORY_BYTES);

  Surface(WIDTH, HEIGHT, NV097_SURFACE_A8R8G8B8 | FORMAT_Z24S8, PITCH | (PITCH << 16), COLOR_AT);
  Clear(0, 0, 0, 0, 0xFF203040u, NV097_CLEAR_COLOR);
  Clear(100, 50, 299, 149, 0xFFFF8000u, NV097_CLEAR_COLOR);
  Clear(400, 200, 699, 459, 0xFFFFFFFFu, 0x20u); /* green only */
  Clear(0, 0, 0, 0, 0, 0x03u);                   /* depth 1.0 and stencil 0 */
  Flip(10);

  Surface(320, 240, NV097_SURFACE_A8R8G8B8, 320 * 4, SMALL_AT);
  Clear(0, 0, 0, 0, 0xFF00FF00u, NV097_CLEAR_COLOR);
  Flip(20);

  Surface(WIDTH, HEIGHT, NV097_SURFACE_R5G6B5, WIDTH * 2, SIXTEEN_AT);
  Clear(0, 0, 0, 0, 0xFF123456u, NV097_CLEAR_COLOR);
  Clear(360, 240, 719, 479, 0xFFC0A080u, NV097_CLEAR_COLOR);
  Flip(30);

  volatile ULONG* stripes = (volatile ULONG*)(memory + STRIPES_AT);
  Stripes(stripes, 0x000A0B0Cu);
  Surface(WIDTH, HEIGHT, NV097_SURFACE_A8R8G8B8, PITCH, STRIPES_AT);
  Clear(0, 0, 15, 15, 0xFFFFFFFFu, NV097_CLEAR_COLOR);
  Flip(40);

  Stripes(stripes, 0x00050403u);
  Clear(0, 0, 15, 15, 0xFFFFFFFFu, NV097_CLEAR_COLOR);
  Flip(50);

  nv2a_method(&pb, 0, NV097_SET_VERTEX_DATA_ARRAY_FORMAT, 16);
  for (ULONG attribute = 0; attribute < 16; ++attribute)
    nv2a_data(&pb, attribute == 0 ? 0x42u : attribute == 3 ? 0x40u : 0x02u);
  nv2a_method1(&pb, 0, NV097_SET_ALPHA_FUNC, 0x0208u);
  Triangle();
  nv2a_method1(&pb, 0, NV097_SET_CULL_FACE, 0x0406u);
  Triangle();
  CHECK(60, nv2a_kick_frame(&pb) == pb.put);
  return 0;
}
