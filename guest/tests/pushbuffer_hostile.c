/* Hostile push buffers: a return without a call and garbage headers (skipped; parsing goes on),
 * a jump beyond the DMA object's limit and a call inside a call (the kick stops; GET is set to
 * PUT all the same), and a DMA object whose base is no memory of the game's (the kick is
 * skipped), and a fixup in a program without Direct3D. After each, the program goes on: the core
 * stays alive and GET equals PUT. The first failed check ends the boot thread with its number as
 * the exit status. */
#include <nv2a_fifo.h>

#include "thread_checks.h"

#define PUSH_OBJECT 0x1000
#define OUTSIDE_OBJECT 0x1030
#define SET_COLOR_CLEAR_VALUE 0x1D90

static NV2A_PUSH pb;

static void Kick(ULONG check) {
  ULONG get = nv2a_kick(&pb);
  CHECK(check, get == pb.put);
}

int start(void) {
  nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
  CHECK(1, nv2a_push_allocate(&pb, 0x10000));
  nv2a_dma_object(PUSH_OBJECT, NV2A_CLASS_DMA, pb.physical, 0x7FFF); /* half the buffer */
  nv2a_fifo_use(PUSH_OBJECT);

  /* A return without a call is skipped, the method after it taken. */
  nv2a_word(&pb, NV2A_RETURN);
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x55555555);
  Kick(10);
  /* Garbage headers are skipped one by one. */
  nv2a_word(&pb, 0x00010000);
  nv2a_word(&pb, 0xE0000000);
  nv2a_word(&pb, 0x00000003);
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x66666666);
  Kick(11);
  /* A jump beyond the limit stops the kick there. */
  nv2a_word(&pb, nv2a_jump_word(0x9000));
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x77777777); /* never read */
  Kick(12);
  /* A call inside a call stops the kick at the second call. */
  ULONG main_put = pb.put;
  pb.put = 0x6000;
  nv2a_word(&pb, nv2a_call_word(0x7000));
  pb.put = main_put;
  nv2a_word(&pb, nv2a_call_word(0x6000));
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x88888888); /* never read */
  Kick(13);
  /* A DMA object based where the game has no memory: the kick is skipped. */
  nv2a_dma_object(OUTSIDE_OBJECT, NV2A_CLASS_DMA, 0x7F000000, 0xFFFF);
  nv2a_write(NV2A_DMA_INSTANCE, OUTSIDE_OBJECT >> 4);
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0x99999999);
  Kick(14);
  /* And through channel 0's user registers, the core still answers; a fixup asked of an XBE
   * without Direct3D is noted once and does nothing. */
  nv2a_write(NV2A_DMA_INSTANCE, PUSH_OBJECT >> 4);
  nv2a_method1(&pb, 0, NV2A_NO_OPERATION, 13);
  nv2a_method1(&pb, 0, SET_COLOR_CLEAR_VALUE, 0xAAAAAAAA);
  CHECK(15, nv2a_kick_at(&pb, NV2A_USER_PUT, NV2A_USER_GET, 1000) == pb.put);
  DbgPrint("pushbuffer: alive, GET 0x%08lX", nv2a_read(NV2A_GET));
  PsTerminateSystemThread(0);
}
