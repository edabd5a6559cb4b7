/* Frames as a game ends them: a FLIP_STALL on the 3D class in each push buffer kick, as fast as
 * the core lets the game go. The variants choose whether the vblank interrupt is enabled (the
 * pacer then follows the vblanks, else its timer) and whether the game stops ending frames for a
 * while (the watchdog's case). The boot thread prints how long its frames took. */
#include <nv2a_fifo.h>

#include "thread_checks.h"

#ifndef FRAMES_COUNT
#define FRAMES_COUNT 120
#endif
#ifndef FRAMES_STALL_VBLANKS
#define FRAMES_STALL_VBLANKS 0 /* a pause without frames after them, in vblanks */
#endif
#define FRAMES_STALL_LIMIT_MS 30000

#define PUSH_OBJECT 0x1000
#define KELVIN_OBJECT 0x1010
#define KELVIN_HANDLE 0xBEEF0097
#define FLIP_STALL 0x0130
#define PERFORMANCE_HZ_PER_MS 733333u /* KeQueryPerformanceCounter runs at 733333333 Hz */

static NV2A_PUSH pb;

#ifdef FRAMES_VBLANK
static volatile ULONG vblanks;

static BOOLEAN __stdcall VblankIsr(PKINTERRUPT interrupt, PVOID context) {
  (void)interrupt;
  (void)context;
  nv2a_write(NV2A_REGISTERS + 0x600100, 1); /* acknowledge */
  ++vblanks;
  return 1;
}

static void EnableVblank(void) {
  static KINTERRUPT interrupt;
  KIRQL irql;
  ULONG vector = HalGetInterruptVector(3, &irql);
  KeInitializeInterrupt(&interrupt, VblankIsr, 0, vector, irql, LevelSensitive, 0);
  CHECK(2, KeConnectInterrupt(&interrupt));
  nv2a_write(NV2A_REGISTERS + 0x600140, 1);
  nv2a_write(NV2A_REGISTERS + 0x000140, 1);
}
#endif

static void Setup(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  nv2a_dma_object(PUSH_OBJECT, NV2A_CLASS_DMA, pb.physical, pb.size - 1);
  nv2a_graphics_object(KELVIN_OBJECT, 0x97);
  nv2a_ramht_insert(KELVIN_HANDLE, KELVIN_OBJECT);
  nv2a_fifo_use(PUSH_OBJECT);
  nv2a_method1(&pb, 0, NV2A_SET_OBJECT, KELVIN_HANDLE);
  CHECK(3, nv2a_kick(&pb) == pb.put);
}

/* One frame: FLIP_STALL and its kick; the buffer wraps to its start with a jump. */
static void EndFrame(void) {
  if (pb.put + 16 > pb.size) {
    nv2a_word(&pb, nv2a_jump_word(0));
    pb.put = 0;
  }
  nv2a_method1(&pb, 0, FLIP_STALL, 0);
  CHECK(4, nv2a_kick(&pb) == pb.put);
}

static ULONG Milliseconds(LONGLONG since) {
  return (ULONG)((ULONGLONG)(KeQueryPerformanceCounter() - since) / PERFORMANCE_HZ_PER_MS);
}

int start(void) {
  Setup();
#ifdef FRAMES_VBLANK
  EnableVblank();
#endif
  LONGLONG started = KeQueryPerformanceCounter();
  for (ULONG i = 0; i < FRAMES_COUNT; ++i) EndFrame();
  DbgPrint("frames: %lu frames in %lu ms", (ULONG)FRAMES_COUNT, Milliseconds(started));
#if FRAMES_STALL_VBLANKS != 0
  {
    /* Counted in vblanks rather than time: a loaded machine delivers fewer than 60 a second. */
    ULONG from = vblanks;
    LARGE_INTEGER pause;
    pause.QuadPart = -10000LL * 10;
    started = KeQueryPerformanceCounter();
    while (vblanks - from < FRAMES_STALL_VBLANKS && Milliseconds(started) < FRAMES_STALL_LIMIT_MS)
      KeDelayExecutionThread(0, 0, &pause);
    DbgPrint("frames: stalled for %lu vblanks", vblanks - from);
  }
#endif
  PsTerminateSystemThread(0);
}
