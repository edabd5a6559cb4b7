/* Direct3D's D3D_BlockOnTime as a game's library does it: the device's event is reset, the GPU
 * has run every word it was given, and the thread sleeps on the event until the GPU interrupt
 * handler would wake it. With the kicks run on the game thread (software mode) the stall rescue
 * leaves such a sleep alone: the wait ends by its timeout. The device is found through
 * D3D_g_pDevice in a section named D3D of the reference build's size, with vblanks enabled so
 * that the vblank hook looks at it. A failed check ends the boot thread with its number. */
#include <nv2a_fifo.h>

#include "thread_checks.h"

__attribute__((section("D3D"), aligned(16))) volatile ULONG d3d_library[0x14380 / 4] = {1};
#define D3D_G_PDEVICE (&d3d_library[(0x3DAA88 - 0x3C7920) / 4])

#define PUSH_OBJECT 0x1000
#define DEVICE_PUT 0x000
#define DEVICE_RING_START 0x024
#define DEVICE_RING_END 0x028
#define DEVICE_BLOCK_EVENT 0x1DCC
#define SLEEP_MS 400

static NV2A_PUSH pb;

static BOOLEAN __stdcall VblankIsr(PKINTERRUPT interrupt, PVOID context) {
  (void)interrupt;
  (void)context;
  nv2a_write(NV2A_REGISTERS + 0x600100, 1);
  return 1;
}

int start(void) {
  static KINTERRUPT interrupt;
  KIRQL irql;
  ULONG vector = HalGetInterruptVector(3, &irql);
  KeInitializeInterrupt(&interrupt, VblankIsr, 0, vector, irql, LevelSensitive, 0);
  CHECK(1, KeConnectInterrupt(&interrupt));
  nv2a_write(NV2A_REGISTERS + 0x600140, 1);
  nv2a_write(NV2A_REGISTERS + 0x000140, 1);

  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(2, nv2a_push_allocate(&pb, 0x10000));
  nv2a_dma_object(PUSH_OBJECT, NV2A_CLASS_DMA, 0, 0x3FFFFFF); /* all of RAM, as Direct3D's */
  nv2a_fifo_use(PUSH_OBJECT);
  ULONG device = (ULONG)MmAllocateContiguousMemory(0x2000);
  CHECK(3, device != 0);
  *D3D_G_PDEVICE = device;
  PKEVENT event = (PKEVENT)(device + DEVICE_BLOCK_EVENT);
  KeInitializeEvent(event, SynchronizationEvent, 0);
  *(volatile ULONG*)(device + DEVICE_RING_START) = (ULONG)pb.words;
  *(volatile ULONG*)(device + DEVICE_RING_END) = (ULONG)pb.words + pb.size;

  /* The GPU runs to its PUT; Direct3D's put lies further on, its words never published. */
  nv2a_write(NV2A_GET, pb.physical);
  nv2a_write(NV2A_PUT, pb.physical);
  nv2a_method1(&pb, 0, NV2A_NO_OPERATION, 0);
  nv2a_method1(&pb, 0, NV2A_NO_OPERATION, 0);
  *(volatile ULONG*)(device + DEVICE_PUT) = (ULONG)pb.words + pb.put;

  LARGE_INTEGER timeout;
  timeout.QuadPart = -10000LL * SLEEP_MS;
  NTSTATUS status = KeWaitForSingleObject(event, 0, 0, 0, &timeout);
  DbgPrint("stall_rescue: the wait ended with 0x%08lX, GET 0x%08lX", (ULONG)status,
           nv2a_read(NV2A_GET));
  CHECK(4, status == STATUS_TIMEOUT);
  PsTerminateSystemThread(0);
}
