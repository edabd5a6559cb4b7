/* Frames drawn by the software rasteriser: a 720 x 480 colour surface in contiguous memory,
 * cleared and drawn with pre-transformed triangles, a strip and a fan, in flat and interpolated
 * colour, a quad with an 8 x 8 swizzled texture, and a frame on a 16-bit (R5G6B5) surface, each
 * frame ended by FLIP_STALL. The end-to-end
 * test decodes the frame shots and compares them with the coverage it computes itself from the same
 * coordinates (kept on a quarter-pixel grid so that both sides compute them exactly). A failed
 * check ends the boot thread with its number as the exit status. */
#include <nv2a_draw.h>

#include "thread_checks.h"

#define TEXTURE_OBJECT 0x1030
#define TEXTURE_HANDLE 0xBEEF0A01
#define WIDTH 720u
#define HEIGHT 480u
#define PITCH (WIDTH * 4u)

static NV2A_PUSH pb;

static void Kick(ULONG check) {
  CHECK(check, nv2a_kick(&pb) == pb.put);
}

/* Frame 0: two flat triangles, one of them clockwise, the other counter-clockwise. */
static void FlatTriangles(void) {
  nv2a_clear(&pb, 0, 0xFF203040);
  nv2a_begin(&pb, 0, NV097_TRIANGLES);
  nv2a_vertices(&pb, 0, 6);
  nv2a_vertex(&pb, 40.25f, 30.5f, 0xFFFF0000);
  nv2a_vertex(&pb, 400.0f, 60.75f, 0xFFFF0000);
  nv2a_vertex(&pb, 150.5f, 420.25f, 0xFFFF0000);
  nv2a_vertex(&pb, 700.0f, 100.0f, 0xFF00FF00);
  nv2a_vertex(&pb, 450.5f, 460.0f, 0xFF00FF00);
  nv2a_vertex(&pb, 690.25f, 470.5f, 0xFF00FF00);
  nv2a_end(&pb, 0);
  nv2a_flip_stall(&pb, 0);
  Kick(10);
}

/* Frame 1: a strip of four vertices (two triangles) with a colour per corner. */
static void InterpolatedStrip(void) {
  nv2a_clear(&pb, 0, 0xFF000000);
  nv2a_begin(&pb, 0, NV097_TRIANGLE_STRIP);
  nv2a_vertices(&pb, 0, 4);
  nv2a_vertex(&pb, 100.0f, 80.0f, 0xFFFF0000);
  nv2a_vertex(&pb, 620.0f, 90.5f, 0xFF00FF00);
  nv2a_vertex(&pb, 110.25f, 400.0f, 0xFF0000FF);
  nv2a_vertex(&pb, 600.75f, 410.0f, 0xFFFFFFFF);
  nv2a_end(&pb, 0);
  nv2a_flip_stall(&pb, 0);
  Kick(20);
}

/* Frame 2: a flat fan (a hexagon around its first vertex), then an interpolated triangle over
 * part of it. */
static void FanAndOverlap(void) {
  nv2a_clear(&pb, 0, 0xFF101010);
  nv2a_begin(&pb, 0, NV097_TRIANGLE_FAN);
  nv2a_vertices(&pb, 0, 8);
  nv2a_vertex(&pb, 360.0f, 240.0f, 0xFFFFFF00);
  nv2a_vertex(&pb, 560.0f, 240.0f, 0xFFFFFF00);
  nv2a_vertex(&pb, 460.0f, 413.25f, 0xFFFFFF00);
  nv2a_vertex(&pb, 260.0f, 413.25f, 0xFFFFFF00);
  nv2a_vertex(&pb, 160.0f, 240.0f, 0xFFFFFF00);
  nv2a_vertex(&pb, 260.0f, 66.75f, 0xFFFFFF00);
  nv2a_vertex(&pb, 460.0f, 66.75f, 0xFFFFFF00);
  nv2a_vertex(&pb, 560.0f, 240.0f, 0xFFFFFF00);
  nv2a_end(&pb, 0);
  nv2a_begin(&pb, 0, NV097_TRIANGLES);
  nv2a_vertices(&pb, 0, 3);
  nv2a_vertex(&pb, 20.5f, 460.0f, 0xFF00FFFF);
  nv2a_vertex(&pb, 380.0f, 20.25f, 0xFFFF00FF);
  nv2a_vertex(&pb, 400.0f, 300.0f, 0xFF808080);
  nv2a_end(&pb, 0);
  nv2a_flip_stall(&pb, 0);
  Kick(30);
}

/* Texel (x, y) of the 8 x 8 texture; the test computes the same. */
static ULONG Texel(ULONG x, ULONG y) {
  return 0xFF000000u | ((x * 32u) << 16) | ((y * 32u) << 8) | (((x ^ y) & 1u) ? 0xF0u : 0x20u);
}

/* Writes the texture in the GPU's swizzled order: the bits of x and y interleaved, x first. */
static void FillTexture(volatile ULONG* texels) {
  for (ULONG y = 0; y < 8; ++y)
    for (ULONG x = 0; x < 8; ++x) {
      ULONG index = 0;
      for (ULONG bit = 0; bit < 3; ++bit)
        index |= (((x >> bit) & 1u) << (2 * bit)) | (((y >> bit) & 1u) << (2 * bit + 1));
      texels[index] = Texel(x, y);
    }
}

/* Frame 3: a white quad of 320 x 320 pixels showing the whole texture (40 x 40 pixels a texel). */
static void TexturedQuad(void) {
  nv2a_clear(&pb, 0, 0xFF000000);
  nv2a_texture(&pb, 0, TEXTURE_HANDLE, 0, 3, 3);
  nv2a_begin(&pb, 0, NV097_QUADS);
  nv2a_textured_vertices(&pb, 0, 4);
  nv2a_textured_vertex(&pb, 100.0f, 100.0f, 0xFFFFFFFF, 0.0f, 0.0f);
  nv2a_textured_vertex(&pb, 420.0f, 100.0f, 0xFFFFFFFF, 1.0f, 0.0f);
  nv2a_textured_vertex(&pb, 420.0f, 420.0f, 0xFFFFFFFF, 1.0f, 1.0f);
  nv2a_textured_vertex(&pb, 100.0f, 420.0f, 0xFFFFFFFF, 0.0f, 1.0f);
  nv2a_end(&pb, 0);
  nv2a_flip_stall(&pb, 0);
  Kick(40);
}

/* Frame 4: the surface becomes R5G6B5 (1440 bytes a row); a flat triangle and an interpolated
 * one, drawn after the texture is switched off again. */
static void SixteenBitFrame(void) {
  nv2a_method1(&pb, 0, NV097_SET_TEXTURE_CONTROL0, 0);
  nv2a_method(&pb, 0, NV097_SET_VERTEX_DATA_ARRAY_FORMAT + 9 * 4, 1);
  nv2a_data(&pb, 0x02u);
  nv2a_method(&pb, 0, NV097_SET_SURFACE_CLIP_HORIZONTAL + 8, 2);
  nv2a_data(&pb, NV097_SURFACE_R5G6B5);
  nv2a_data(&pb, WIDTH * 2);
  nv2a_clear(&pb, 0, 0xFF204080);
  nv2a_begin(&pb, 0, NV097_TRIANGLES);
  nv2a_vertices(&pb, 0, 6);
  nv2a_vertex(&pb, 30.0f, 40.0f, 0xFFFFFF00);
  nv2a_vertex(&pb, 330.5f, 60.25f, 0xFFFFFF00);
  nv2a_vertex(&pb, 90.75f, 440.0f, 0xFFFFFF00);
  nv2a_vertex(&pb, 400.0f, 50.0f, 0xFFFF0000);
  nv2a_vertex(&pb, 700.0f, 240.0f, 0xFF00FF00);
  nv2a_vertex(&pb, 420.0f, 450.0f, 0xFF0000FF);
  nv2a_end(&pb, 0);
  nv2a_flip_stall(&pb, 0);
  Kick(50);
}

int start(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  volatile ULONG* surface = (volatile ULONG*)MmAllocateContiguousMemory(PITCH * HEIGHT);
  CHECK(2, surface != 0);
  ULONG surface_physical = MmGetPhysicalAddress((PVOID)surface);
  volatile ULONG* texture = (volatile ULONG*)MmAllocateContiguousMemory(0x1000);
  CHECK(3, texture != 0);
  FillTexture(texture);
  nv2a_dma_object(TEXTURE_OBJECT, NV2A_CLASS_DMA, MmGetPhysicalAddress((PVOID)texture), 0xFFF);
  nv2a_ramht_insert(TEXTURE_HANDLE, TEXTURE_OBJECT);
  nv2a_start_drawing(&pb, surface_physical, PITCH * HEIGHT);
  nv2a_surface(&pb, 0, NV2A_COLOR_HANDLE, WIDTH, HEIGHT, PITCH);
  FlatTriangles();
  CHECK(11, surface[0] == 0xFF203040);
  CHECK(12, surface[100 * WIDTH + 100] == 0xFFFF0000);
  InterpolatedStrip();
  FanAndOverlap();
  CHECK(31, surface[240 * WIDTH + 500] == 0xFFFFFF00);
  TexturedQuad();
  CHECK(41, surface[101 * WIDTH + 101] == Texel(0, 0));
  SixteenBitFrame();
  CHECK(51, ((volatile USHORT*)surface)[0] == ((0x20 >> 3) << 11 | (0x40 >> 2) << 5 | (0x80 >> 3)));
  return 0;
}
