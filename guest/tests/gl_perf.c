/* Frames enough for the periodic performance lines (one every 300 FLIP_STALLs, the first
 * starting the interval): 610 frames of one clear and one flat triangle each, drawn into a
 * small surface (the frames' cost is not the point), reading the clock every frame as a game
 * does. A failed check ends the boot thread with its number as the exit status. */
#include <nv2a_draw.h>

#include "thread_checks.h"

#define WIDTH 64u
#define HEIGHT 48u
#define PITCH (WIDTH * 4u)
#define FRAMES 610u

static NV2A_PUSH pb;

int start(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  volatile ULONG* surface = (volatile ULONG*)MmAllocateContiguousMemory(PITCH * HEIGHT);
  CHECK(2, surface != 0);
  nv2a_start_drawing(&pb, MmGetPhysicalAddress((PVOID)surface), PITCH * HEIGHT);
  nv2a_surface(&pb, 0, NV2A_COLOR_HANDLE, WIDTH, HEIGHT, PITCH);
  for (ULONG frame = 0; frame < FRAMES; ++frame) {
    KeQueryPerformanceCounter();
    nv2a_clear(&pb, 0, 0xFF203040);
    nv2a_begin(&pb, 0, NV097_TRIANGLES);
    nv2a_vertices(&pb, 0, 3);
    nv2a_vertex(&pb, 4.0f, 3.0f, 0xFFFF0000);
    nv2a_vertex(&pb, 40.0f + (float)(frame % 20), 6.0f, 0xFFFF0000);
    nv2a_vertex(&pb, 15.0f, 42.0f, 0xFFFF0000);
    nv2a_end(&pb, 0);
    nv2a_flip_stall(&pb, 0);
    /* Each frame from the buffer's start: the words, then a jump back with PUT at 0. The first
     * frame compiles the renderer's shaders, hence the long kicks. */
    const ULONG end = pb.put;
    nv2a_word(&pb, nv2a_jump_word(0));
    pb.put = end;
    CHECK(3, nv2a_kick_frame(&pb) == end);
    pb.put = 0;
    CHECK(4, nv2a_kick_frame(&pb) == 0);
  }
  return 0;
}
