/* Frames on surfaces that are not 32-bit: a 720 x 480 R5G6B5 surface cleared red with a blue
 * quarter, then the same memory as a G8B8 surface, which the presenter cannot show. The
 * end-to-end test decodes the first frame's shot and looks for the refusal of the second. */
#include <nv2a_draw.h>

#include "thread_checks.h"

#define WIDTH 720u
#define HEIGHT 480u
#define PITCH (WIDTH * 2u)
#define FORMAT_R5G6B5 3u
#define FORMAT_G8B8 10u

static NV2A_PUSH pb;

static void Surface(ULONG format) {
  nv2a_method1(&pb, 0, NV097_SET_CONTEXT_DMA_COLOR, NV2A_COLOR_HANDLE);
  nv2a_method(&pb, 0, NV097_SET_SURFACE_CLIP_HORIZONTAL, 5);
  nv2a_data(&pb, WIDTH << 16);
  nv2a_data(&pb, HEIGHT << 16);
  nv2a_data(&pb, format);
  nv2a_data(&pb, PITCH);
  nv2a_data(&pb, 0);
}

static void ClearRect(ULONG x1, ULONG y1, ULONG argb) {
  nv2a_method(&pb, 0, NV097_SET_CLEAR_RECT_HORIZONTAL, 2);
  nv2a_data(&pb, x1 << 16);
  nv2a_data(&pb, y1 << 16);
  nv2a_method1(&pb, 0, NV097_SET_COLOR_CLEAR_VALUE, argb);
  nv2a_method1(&pb, 0, NV097_CLEAR_SURFACE, NV097_CLEAR_COLOR);
}

int start(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  volatile USHORT* surface = (volatile USHORT*)MmAllocateContiguousMemory(PITCH * HEIGHT);
  CHECK(2, surface != 0);
  nv2a_start_drawing(&pb, MmGetPhysicalAddress((PVOID)surface), PITCH * HEIGHT);

  Surface(FORMAT_R5G6B5);
  ClearRect(WIDTH - 1, HEIGHT - 1, 0xFFFF0000);
  ClearRect(WIDTH / 2 - 1, HEIGHT / 2 - 1, 0xFF0000FF);
  nv2a_flip_stall(&pb, 0);
  CHECK(10, nv2a_kick(&pb) == pb.put);
  CHECK(11, surface[0] == 0x001F && surface[HEIGHT * WIDTH - 1] == 0xF800);

  Surface(FORMAT_G8B8);
  ClearRect(WIDTH - 1, HEIGHT - 1, 0xFF00FF00);
  nv2a_flip_stall(&pb, 0);
  nv2a_flip_stall(&pb, 0);
  CHECK(20, nv2a_kick(&pb) == pb.put);
  return 0;
}
