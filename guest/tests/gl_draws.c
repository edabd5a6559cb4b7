/* Draws as the OpenGL renderer takes them: pre-transformed vertices (through the pass-through
 * vertex program) sent every way the NV097 class allows, one FLIP_STALL a frame:
 *   0-2. inline arrays: two flat triangles; an interpolated strip; a flat fan with an
 *        interpolated triangle over it (the frames of draw.c);
 *   3.   DRAW_ARRAYS over a vertex array in memory: frame 0's triangles;
 *   4.   ARRAY_ELEMENT16 indices: frame 1's strip;
 *   5.   ARRAY_ELEMENT32 indices: frame 2's fan and triangle;
 *   6.   frame 0's triangles from indices far into the array (1000..1002) and from a sparse list
 *        (0, 50000, 2);
 *   7.   QUADS with six indices: the strip's corners as one quad, the last two indices dropped;
 *   8.   QUAD_STRIP inline: frame 1's strip;
 *   9.   POLYGON inline: frame 2's fan alone;
 *   10.  the colour attribute switched off, so that vertices take the current colour: a
 *        triangle, three points and a line loop;
 *   11.  triangles whose program cannot be drawn: a start slot past the program memory, and a
 *        program with an instruction that does not exist (twice): not drawn.
 * Coordinates are on a quarter-pixel grid, as in draw.c, so that the test computes the same
 * pictures exactly. A failed check ends the boot thread with its number as the exit status. */
#include <nv2a_draw.h>

#include "thread_checks.h"

#define ARRAY_OBJECT 0x1030
#define ARRAY_HANDLE 0xBEEF0A01
#define WIDTH 720u
#define HEIGHT 480u
#define PITCH (WIDTH * 4u)
#define ARRAY_VERTICES 50001u

#define NV097_SET_CONTEXT_DMA_VERTEX_A 0x019Cu
#define NV097_SET_VERTEX_DATA_ARRAY_OFFSET 0x1720u
#define NV097_SET_VERTEX_DATA4UB_DIFFUSE 0x194Cu
#define NV097_ARRAY_ELEMENT16 0x1800u
#define NV097_ARRAY_ELEMENT32 0x1808u
#define NV097_DRAW_ARRAYS 0x1810u
#define NV097_POINTS 1u
#define NV097_LINE_LOOP 3u
#define NV097_QUAD_STRIP 9u
#define NV097_POLYGON 10u
#define FORMAT_POSITION 0x42u /* four floats */
#define FORMAT_COLOR 0x40u    /* four bytes, D3D order */
#define FORMAT_OFF 0x02u

typedef struct {
  float x, y, z, rhw;
  ULONG argb;
} VERTEX;

static NV2A_PUSH pb;

static const VERTEX kFlat[6] = {
    {40.25f, 30.5f, 0.5f, 1.0f, 0xFFFF0000},   {400.0f, 60.75f, 0.5f, 1.0f, 0xFFFF0000},
    {150.5f, 420.25f, 0.5f, 1.0f, 0xFFFF0000}, {700.0f, 100.0f, 0.5f, 1.0f, 0xFF00FF00},
    {450.5f, 460.0f, 0.5f, 1.0f, 0xFF00FF00},  {690.25f, 470.5f, 0.5f, 1.0f, 0xFF00FF00}};
static const VERTEX kStrip[4] = {{100.0f, 80.0f, 0.5f, 1.0f, 0xFFFF0000},
                                 {620.0f, 90.5f, 0.5f, 1.0f, 0xFF00FF00},
                                 {110.25f, 400.0f, 0.5f, 1.0f, 0xFF0000FF},
                                 {600.75f, 410.0f, 0.5f, 1.0f, 0xFFFFFFFF}};
static const VERTEX kFan[8] = {
    {360.0f, 240.0f, 0.5f, 1.0f, 0xFFFFFF00},  {560.0f, 240.0f, 0.5f, 1.0f, 0xFFFFFF00},
    {460.0f, 413.25f, 0.5f, 1.0f, 0xFFFFFF00}, {260.0f, 413.25f, 0.5f, 1.0f, 0xFFFFFF00},
    {160.0f, 240.0f, 0.5f, 1.0f, 0xFFFFFF00},  {260.0f, 66.75f, 0.5f, 1.0f, 0xFFFFFF00},
    {460.0f, 66.75f, 0.5f, 1.0f, 0xFFFFFF00},  {560.0f, 240.0f, 0.5f, 1.0f, 0xFFFFFF00}};
static const VERTEX kOverlap[3] = {{20.5f, 460.0f, 0.5f, 1.0f, 0xFF00FFFF},
                                   {380.0f, 20.25f, 0.5f, 1.0f, 0xFFFF00FF},
                                   {400.0f, 300.0f, 0.5f, 1.0f, 0xFF808080}};

/* Where each set starts in the vertex array. */
#define AT_FLAT 0u
#define AT_STRIP 6u
#define AT_FAN 10u
#define AT_OVERLAP 18u
#define AT_FAR 1000u
#define AT_SPARSE 50000u

static void Flip(ULONG check) {
  nv2a_flip_stall(&pb, 0);
  CHECK(check, nv2a_kick_frame(&pb) == pb.put);
}

static void Inline(ULONG primitive, const VERTEX* v, ULONG count) {
  nv2a_begin(&pb, 0, primitive);
  nv2a_vertices(&pb, 0, count);
  for (ULONG i = 0; i < count; ++i) nv2a_vertex(&pb, v[i].x, v[i].y, v[i].argb);
  nv2a_end(&pb, 0);
}

static void Indices32(ULONG primitive, const ULONG* indices, ULONG count) {
  nv2a_begin(&pb, 0, primitive);
  nv2a_method_non_increasing(&pb, 0, NV097_ARRAY_ELEMENT32, count);
  for (ULONG i = 0; i < count; ++i) nv2a_data(&pb, indices[i]);
  nv2a_end(&pb, 0);
}

/* Pairs of 16-bit indices, the first in the low half. */
static void Indices16(ULONG primitive, const ULONG* indices, ULONG count) {
  nv2a_begin(&pb, 0, primitive);
  nv2a_method_non_increasing(&pb, 0, NV097_ARRAY_ELEMENT16, count / 2);
  for (ULONG i = 0; i + 1 < count; i += 2) nv2a_data(&pb, indices[i] | (indices[i + 1] << 16));
  nv2a_end(&pb, 0);
}

static void Formats(ULONG position, ULONG color) {
  nv2a_method(&pb, 0, NV097_SET_VERTEX_DATA_ARRAY_FORMAT, 4);
  nv2a_data(&pb, position);
  nv2a_data(&pb, FORMAT_OFF);
  nv2a_data(&pb, FORMAT_OFF);
  nv2a_data(&pb, color);
}

static void InlineFrames(void) {
  nv2a_clear(&pb, 0, 0xFF203040);
  Inline(NV097_TRIANGLES, kFlat, 6);
  Flip(10);
  nv2a_clear(&pb, 0, 0xFF000000);
  Inline(NV097_TRIANGLE_STRIP, kStrip, 4);
  Flip(11);
  nv2a_clear(&pb, 0, 0xFF101010);
  Inline(NV097_TRIANGLE_FAN, kFan, 8);
  Inline(NV097_TRIANGLES, kOverlap, 3);
  Flip(12);
}

static void ArrayFrames(void) {
  /* Positions and colours interleaved, 20 bytes a vertex, from the array object's start. */
  Formats(FORMAT_POSITION | (sizeof(VERTEX) << 8), FORMAT_COLOR | (sizeof(VERTEX) << 8));
  nv2a_method1(&pb, 0, NV097_SET_CONTEXT_DMA_VERTEX_A, ARRAY_HANDLE);
  nv2a_method1(&pb, 0, NV097_SET_VERTEX_DATA_ARRAY_OFFSET, 0);
  nv2a_method1(&pb, 0, NV097_SET_VERTEX_DATA_ARRAY_OFFSET + 3 * 4, 16);

  nv2a_clear(&pb, 0, 0xFF203040);
  nv2a_begin(&pb, 0, NV097_TRIANGLES);
  nv2a_method1(&pb, 0, NV097_DRAW_ARRAYS, (5u << 24) | AT_FLAT);
  nv2a_end(&pb, 0);
  Flip(20);

  static const ULONG strip[4] = {AT_STRIP, AT_STRIP + 1, AT_STRIP + 2, AT_STRIP + 3};
  nv2a_clear(&pb, 0, 0xFF000000);
  Indices16(NV097_TRIANGLE_STRIP, strip, 4);
  Flip(21);

  ULONG fan[8], overlap[3];
  for (ULONG i = 0; i < 8; ++i) fan[i] = AT_FAN + i;
  for (ULONG i = 0; i < 3; ++i) overlap[i] = AT_OVERLAP + i;
  nv2a_clear(&pb, 0, 0xFF101010);
  Indices32(NV097_TRIANGLE_FAN, fan, 8);
  Indices32(NV097_TRIANGLES, overlap, 3);
  Flip(22);

  static const ULONG far[3] = {AT_FAR, AT_FAR + 1, AT_FAR + 2};
  static const ULONG sparse[3] = {AT_FLAT, AT_SPARSE, AT_FLAT + 2};
  nv2a_clear(&pb, 0, 0xFF203040);
  Indices32(NV097_TRIANGLES, far, 3);
  Indices32(NV097_TRIANGLES, sparse, 3);
  Flip(23);

  /* The strip's corners in quad order; the two indices after them make no quad. */
  static const ULONG quad[6] = {AT_STRIP, AT_STRIP + 1, AT_STRIP + 3, AT_STRIP + 2, 0, 1};
  nv2a_clear(&pb, 0, 0xFF000000);
  Indices16(NV097_QUADS, quad, 6);
  Flip(24);
  Formats(FORMAT_POSITION, FORMAT_COLOR);
}

static void OtherPrimitiveFrames(void) {
  nv2a_clear(&pb, 0, 0xFF000000);
  Inline(NV097_QUAD_STRIP, kStrip, 4);
  Flip(30);
  nv2a_clear(&pb, 0, 0xFF101010);
  Inline(NV097_POLYGON, kFan, 8);
  Flip(31);
}

/* Vertices of four words (the position alone): the colour is the current one. */
static void PositionOnly(ULONG primitive, const float* xy, ULONG count) {
  nv2a_begin(&pb, 0, primitive);
  nv2a_method_non_increasing(&pb, 0, NV097_INLINE_ARRAY, count * 4);
  for (ULONG i = 0; i < count; ++i) {
    nv2a_data(&pb, nv2a_float(xy[2 * i]));
    nv2a_data(&pb, nv2a_float(xy[2 * i + 1]));
    nv2a_data(&pb, nv2a_float(0.5f));
    nv2a_data(&pb, nv2a_float(1.0f));
  }
  nv2a_end(&pb, 0);
}

static void CurrentColorFrame(void) {
  static const float triangle[6] = {500.0f, 50.0f, 700.0f, 60.25f, 520.5f, 250.0f};
  static const float points[6] = {10.5f, 10.5f, 20.5f, 10.5f, 30.5f, 12.5f};
  static const float loop[8] = {100.5f, 300.5f, 300.5f, 300.5f, 300.5f, 400.5f, 100.5f, 400.5f};
  Formats(FORMAT_POSITION, FORMAT_OFF);
  nv2a_clear(&pb, 0, 0xFF000000);
  nv2a_method1(&pb, 0, NV097_SET_VERTEX_DATA4UB_DIFFUSE, 0xFF00FFFF);
  PositionOnly(NV097_TRIANGLES, triangle, 3);
  PositionOnly(NV097_POINTS, points, 3);
  PositionOnly(NV097_LINE_LOOP, loop, 4);
  Flip(40);
  Formats(FORMAT_POSITION, FORMAT_COLOR);
}

/* A program of one instruction whose MAC operation (15) does not exist, at slot 100. */
static void LoadBrokenProgram(void) {
  nv2a_method1(&pb, 0, NV097_SET_TRANSFORM_PROGRAM_LOAD, 100);
  nv2a_method(&pb, 0, NV097_SET_TRANSFORM_PROGRAM, 4);
  nv2a_data(&pb, 0);
  nv2a_data(&pb, (15u << 21) | 0x1Bu);
  nv2a_data(&pb, 2u << 26);
  nv2a_data(&pb, (0xFu << 12) | (1u << 11) | 1u);
}

static void UndrawableProgramsFrame(void) {
  nv2a_clear(&pb, 0, 0xFF203040);
  nv2a_method1(&pb, 0, NV097_SET_TRANSFORM_PROGRAM_START, 140);
  Inline(NV097_TRIANGLES, kFlat, 3);
  LoadBrokenProgram();
  nv2a_method1(&pb, 0, NV097_SET_TRANSFORM_PROGRAM_START, 100);
  Inline(NV097_TRIANGLES, kFlat, 3);
  Inline(NV097_TRIANGLES, kFlat + 3, 3); /* the failed program is not tried again */
  nv2a_method1(&pb, 0, NV097_SET_TRANSFORM_PROGRAM_START, 0);
  Flip(50);
}

static void FillArray(volatile VERTEX* array) {
  for (ULONG i = 0; i < 6; ++i) array[AT_FLAT + i] = kFlat[i];
  for (ULONG i = 0; i < 4; ++i) array[AT_STRIP + i] = kStrip[i];
  for (ULONG i = 0; i < 8; ++i) array[AT_FAN + i] = kFan[i];
  for (ULONG i = 0; i < 3; ++i) array[AT_OVERLAP + i] = kOverlap[i];
  for (ULONG i = 0; i < 3; ++i) array[AT_FAR + i] = kFlat[3 + i];
  array[AT_SPARSE] = kFlat[1];
}

int start(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  volatile ULONG* surface = (volatile ULONG*)MmAllocateContiguousMemory(PITCH * HEIGHT);
  CHECK(2, surface != 0);
  const ULONG array_bytes = ARRAY_VERTICES * sizeof(VERTEX);
  volatile VERTEX* array = (volatile VERTEX*)MmAllocateContiguousMemory(array_bytes);
  CHECK(3, array != 0);
  FillArray(array);
  nv2a_dma_object(ARRAY_OBJECT, NV2A_CLASS_DMA, MmGetPhysicalAddress((PVOID)array),
                  array_bytes - 1);
  nv2a_ramht_insert(ARRAY_HANDLE, ARRAY_OBJECT);
  nv2a_start_drawing(&pb, MmGetPhysicalAddress((PVOID)surface), PITCH * HEIGHT);
  nv2a_surface(&pb, 0, NV2A_COLOR_HANDLE, WIDTH, HEIGHT, PITCH);
  InlineFrames();
  ArrayFrames();
  OtherPrimitiveFrames();
  CurrentColorFrame();
  UndrawableProgramsFrame();
  return 0;
}
