/* Push buffers as a game's Direct3D writes them: objects bound to subchannels through RAMHT,
 * increasing and non-increasing methods, a jump, an old-style jump, a call and its return, and
 * the Direct3D fixups that the pusher carries out in place of the game's GPU interrupt handler
 * (a fixup record run by NO_OPERATION(13) that patches a later word of the same push buffer, a
 * record by physical address with NO_OPERATION(14), and the NO_OPERATION(5) wake of the device's
 * event). The device is found the way the core finds a game's: through D3D_g_pDevice inside a
 * section named D3D of the reference build's size. The first failed check ends the boot thread
 * with its number as the exit status; the effects the end-to-end test compares are in the PGRAPH
 * log. */
#include <nv2a_fifo.h>

#include "thread_checks.h"

/* The reference build's D3D section: 0x14380 bytes, D3D_g_pDevice at 0x3DAA88 - 0x3C7920. */
__attribute__((section("D3D"), aligned(16))) volatile ULONG d3d_library[0x14380 / 4] = {1};
#define D3D_G_PDEVICE (&d3d_library[(0x3DAA88 - 0x3C7920) / 4])

#define PUSH_OBJECT 0x1000 /* instance-memory offsets of the objects */
#define KELVIN_OBJECT 0x1010
#define GDI_OBJECT 0x1020
#define KELVIN_HANDLE 0xBEEF0097
#define GDI_HANDLE 0xBEEF0044
#define SET_COLOR_CLEAR_VALUE 0x1D90
#define SUBROUTINE 0x8000

static NV2A_PUSH pb;

static void Kick(ULONG check) {
  ULONG get = nv2a_kick(&pb);
  CHECK(check, get == pb.put);
}

static void Objects(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  nv2a_dma_object(PUSH_OBJECT, NV2A_CLASS_DMA, pb.physical, pb.size - 1);
  nv2a_graphics_object(KELVIN_OBJECT, 0x97);
  nv2a_graphics_object(GDI_OBJECT, 0x44);
  nv2a_ramht_insert(KELVIN_HANDLE, KELVIN_OBJECT);
  nv2a_ramht_insert(GDI_HANDLE, GDI_OBJECT);
  nv2a_fifo_use(PUSH_OBJECT);
}

static void MethodsAndBindings(void) {
  nv2a_method1(&pb, 0, NV2A_SET_OBJECT, KELVIN_HANDLE);
  nv2a_method1(&pb, 1, NV2A_SET_OBJECT, GDI_HANDLE);
  nv2a_method1(&pb, 1, 0x0310, 0x00001234); /* class 0x44: read back at 0x400B10 */
  nv2a_method(&pb, 0, NV2A_SET_SURFACE_CLIP_HORIZONTAL, 2);
  nv2a_data(&pb, 0x02800000); /* 640 wide */
  nv2a_data(&pb, 0x01E00000); /* 480 high */
  nv2a_method_non_increasing(&pb, 0, NV2A_INLINE_ARRAY, 6);
  for (ULONG i = 1; i <= 6; ++i) nv2a_data(&pb, i);
  Kick(10);
  CHECK(11, nv2a_read(NV2A_REGISTERS + 0x400B10) == 0x00001234);
}

static void JumpsCallAndReturn(void) {
  /* A jump over two words that would be errors if they were read. */
  ULONG after = pb.put + 12;
  nv2a_word(&pb, nv2a_jump_word(after));
  nv2a_word(&pb, 0x00010000);
  nv2a_word(&pb, 0xE0000000);
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x11111111);
  /* The old form of the jump, to the next word. */
  nv2a_word(&pb, nv2a_old_jump_word(pb.put + 4));
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x22222222);
  Kick(20);
  /* A subroutine far away, called and returned from. */
  ULONG main_put = pb.put;
  pb.put = SUBROUTINE;
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x33333333);
  nv2a_word(&pb, NV2A_RETURN);
  pb.put = main_put;
  nv2a_word(&pb, nv2a_call_word(SUBROUTINE));
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x44444444);
  Kick(21);
}

/* The fields of Direct3D's device that the pusher uses. */
#define DEVICE_PENDING_FIXUPS 0x050
#define DEVICE_RECORDS 0x264
#define DEVICE_BLOCK_EVENT 0x1DCC

static void Fixups(void) {
  ULONG device = (ULONG)MmAllocateContiguousMemory(0x2000);
  ULONG scratch = (ULONG)MmAllocateContiguousMemory(0x1000);
  CHECK(30, device != 0 && scratch != 0);
  *D3D_G_PDEVICE = device;
  *(volatile ULONG*)(device + DEVICE_PENDING_FIXUPS) = 1;
  KeInitializeEvent((PKEVENT)(device + DEVICE_BLOCK_EVENT), SynchronizationEvent, 0);
  volatile ULONG* ends = (volatile ULONG*)scratch;
  volatile ULONG* list = (volatile ULONG*)(scratch + 0x100);
  volatile ULONG* physical_record = (volatile ULONG*)(scratch + 0x200);

  /* Record 3 of the device's array: writes sequence 7 + 1 to ends[0] and patches the value of
   * the SET_COLOR_CLEAR_VALUE that follows in the same push buffer. */
  ULONG patched_word = pb.put + 8; /* NO_OPERATION header and value, then this header */
  volatile ULONG* record = (volatile ULONG*)(device + DEVICE_RECORDS + 3 * 20);
  record[0] = 0x20000007;
  record[1] = 0;
  record[2] = (ULONG)&ends[0];
  record[3] = (ULONG)list;
  record[4] = (ULONG)pb.words;
  list[0] = 4;
  list[1] = patched_word + 4;
  list[2] = 0xF1F1F1F1;
  list[3] = 0xFFFFFFFF;
  nv2a_method1(&pb, 0, NV2A_NO_OPERATION, (3 << 5) | 13);
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0xDEADDEAD);
  /* A record found by its physical address, and the wake. */
  physical_record[0] = 0x00000020;
  physical_record[1] = 0;
  physical_record[2] = (ULONG)&ends[1];
  nv2a_method1(&pb, 2, NV2A_NO_OPERATION, (MmGetPhysicalAddress((PVOID)physical_record) << 5) | 14);
  nv2a_method1(&pb, 3, NV2A_NO_OPERATION, 5);
  Kick(31);
  CHECK(32, ends[0] == 8 && ends[1] == 0x21);
  CHECK(33, record[1] == 0xFFFFFFFF && physical_record[1] == 0xFFFFFFFF);
  CHECK(34, *(volatile ULONG*)(device + DEVICE_PENDING_FIXUPS) == 0);
  CHECK(35, pb.words[(patched_word + 4) / 4] == 0xF1F1F1F1);
  LARGE_INTEGER now = {0};
  CHECK(36, KeWaitForSingleObject((PVOID)(device + DEVICE_BLOCK_EVENT), 0, 0, 0, &now) ==
                STATUS_SUCCESS);
}

int start(void) {
  Objects();
  MethodsAndBindings();
  JumpsCallAndReturn();
  Fixups();
  DbgPrint("pushbuffer: GET 0x%08lX", nv2a_read(NV2A_GET));
  PsTerminateSystemThread(0);
}
