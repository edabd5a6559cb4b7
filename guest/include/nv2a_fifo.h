/* The NV2A command FIFO for our own test programs: instance memory, DMA and graphics objects,
 * RAMHT entries, a push buffer in contiguous memory, method headers, jumps, calls and returns,
 * and the PUT and GET registers. Plain static functions over the register window; nothing is
 * hidden. A typical program:
 *
 *   nv2a_ramht_setup(NV2A_RAMHT_AT, NV2A_RAMHT_4K);
 *   NV2A_PUSH pb;
 *   nv2a_push_allocate(&pb, 0x10000);                              // contiguous memory
 *   nv2a_dma_object(0x1000, NV2A_CLASS_DMA, pb.physical, pb.size - 1);
 *   nv2a_fifo_use(0x1000);                                         // the push buffer's object
 *   nv2a_graphics_object(0x1010, 0x97);                            // a 3D object ...
 *   nv2a_ramht_insert(0xBEEF0001, 0x1010);                         // ... under a handle
 *   nv2a_method(&pb, 0, NV2A_SET_OBJECT, 1); nv2a_data(&pb, 0xBEEF0001);
 *   nv2a_kick(&pb);                                                // PUT; GET follows
 *
 * Offsets into instance memory ("ramin") are byte offsets from its start; instance memory is
 * reached through the register window (PRAMIN), which works whether it is an alias of RAM or
 * trapped. */
#ifndef ORV_GUEST_NV2A_FIFO_H
#define ORV_GUEST_NV2A_FIFO_H

#include <xboxkrnl.h>

#define NV2A_REGISTERS 0xFD000000u
#define NV2A_PRAMIN 0xFD700000u
#define NV2A_RAMHT 0xFD002210u        /* table offset and size */
#define NV2A_CHANNEL 0xFD003204u      /* channel number: part of the RAMHT hash */
#define NV2A_DMA_PUSH 0xFD003220u     /* bit 0: the pusher runs */
#define NV2A_DMA_INSTANCE 0xFD00322Cu /* the push buffer's DMA object, instance / 16 */
#define NV2A_PUT 0xFD003240u
#define NV2A_GET 0xFD003244u
#define NV2A_USER_PUT 0xFD800040u /* channel 0's user view of the same PUT and GET */
#define NV2A_USER_GET 0xFD800044u

#define NV2A_RAMHT_AT 0x10000u /* a good place for the table: RAMIN 0x10000 */
#define NV2A_RAMHT_4K 0u       /* size codes: 4, 8, 16 or 32 KiB */
#define NV2A_CLASS_DMA 0x3Du   /* DMA object class, in the low bits of its first word */

/* Methods the tests use. */
#define NV2A_SET_OBJECT 0x0000u
#define NV2A_NO_OPERATION 0x0100u
#define NV2A_SET_SURFACE_CLIP_HORIZONTAL 0x0200u
#define NV2A_INLINE_ARRAY 0x1818u

/* Push-buffer command words. */
#define NV2A_RETURN 0x00020000u
static inline ULONG nv2a_header(ULONG subchannel, ULONG method, ULONG count) {
  return (count << 18) | (subchannel << 13) | method;
}
static inline ULONG nv2a_header_non_increasing(ULONG subchannel, ULONG method, ULONG count) {
  return 0x40000000u | nv2a_header(subchannel, method, count);
}
static inline ULONG nv2a_jump_word(ULONG offset) {
  return offset | 1;
}
static inline ULONG nv2a_old_jump_word(ULONG offset) {
  return 0x20000000u | offset;
}
static inline ULONG nv2a_call_word(ULONG offset) {
  return offset | 2;
}

/* Registers and instance memory. */
static inline ULONG nv2a_read(ULONG address) {
  return *(volatile ULONG*)address;
}
static inline void nv2a_write(ULONG address, ULONG value) {
  *(volatile ULONG*)address = value;
}
static inline void nv2a_ramin_write(ULONG ramin, ULONG value) {
  nv2a_write(NV2A_PRAMIN + ramin, value);
}
static inline ULONG nv2a_ramin_read(ULONG ramin) {
  return nv2a_read(NV2A_PRAMIN + ramin);
}

/* A DMA object at ramin: base (a GPU address: physical RAM below 64 MiB) and limit (last byte).
 * The base's low 12 bits travel in the top of the first word, as the hardware keeps them. */
static inline void nv2a_dma_object(ULONG ramin, ULONG object_class, ULONG base, ULONG limit) {
  nv2a_ramin_write(ramin, object_class | 0x3000u | ((base & 0xFFFu) << 20));
  nv2a_ramin_write(ramin + 4, limit);
  nv2a_ramin_write(ramin + 8, (base & ~0xFFFu) | 3u);
}

/* A graphics object at ramin: its class in the low 8 bits of the first word. */
static inline void nv2a_graphics_object(ULONG ramin, ULONG object_class) {
  nv2a_ramin_write(ramin, object_class);
  nv2a_ramin_write(ramin + 4, 0);
  nv2a_ramin_write(ramin + 8, 0);
}

/* RAMHT: the table at ramin (a multiple of 0x1000 below 0x20000), of 4 KiB << size_code bytes. */
static inline void nv2a_ramht_setup(ULONG ramin, ULONG size_code) {
  nv2a_write(NV2A_RAMHT, ((ramin >> 8) & 0x1F0u) | (size_code << 16));
}
static inline ULONG nv2a_ramht_bytes(void) {
  return 0x1000u << ((nv2a_read(NV2A_RAMHT) >> 16) & 3);
}
/* The handle's home slot: the handle folded into log2(size) - 1 bits, the channel mixed in. */
static inline ULONG nv2a_ramht_hash(ULONG handle) {
  ULONG bytes = nv2a_ramht_bytes(), bits = 0, hash = 0;
  while ((2u << bits) <= bytes) ++bits;
  bits -= 1;
  for (ULONG rest = handle; rest != 0; rest >>= bits) hash ^= rest & ((1u << bits) - 1);
  return hash ^ ((nv2a_read(NV2A_CHANNEL) & 0x1F) << (bits - 4));
}
/* Enters handle -> object at instance ramin in the first free slot from its home slot on. */
static inline void nv2a_ramht_insert(ULONG handle, ULONG object_ramin) {
  ULONG table = (nv2a_read(NV2A_RAMHT) & 0x1F0u) << 8;
  ULONG entries = nv2a_ramht_bytes() / 8, slot = nv2a_ramht_hash(handle) % entries;
  for (ULONG tries = 0; tries < entries; ++tries, slot = (slot + 1) % entries)
    if ((nv2a_ramin_read(table + slot * 8 + 4) & 0x80000000u) == 0) break;
  nv2a_ramin_write(table + slot * 8, handle);
  nv2a_ramin_write(table + slot * 8 + 4, 0x80000000u | (object_ramin >> 4));
}

/* A push buffer in contiguous memory: words are written at put (a byte offset), which the GPU
 * sees through a DMA object based at physical. */
typedef struct {
  volatile ULONG* words;
  ULONG physical;
  ULONG size;
  ULONG put;
} NV2A_PUSH;

static inline BOOLEAN nv2a_push_allocate(NV2A_PUSH* pb, ULONG bytes) {
  pb->words = (volatile ULONG*)MmAllocateContiguousMemory(bytes);
  if (pb->words == 0) return 0;
  pb->physical = MmGetPhysicalAddress((PVOID)pb->words);
  pb->size = bytes;
  pb->put = 0;
  return 1;
}
static inline void nv2a_word(NV2A_PUSH* pb, ULONG word) {
  pb->words[pb->put / 4] = word;
  pb->put += 4;
}
static inline void nv2a_method(NV2A_PUSH* pb, ULONG subchannel, ULONG method, ULONG count) {
  nv2a_word(pb, nv2a_header(subchannel, method, count));
}
static inline void nv2a_method_non_increasing(NV2A_PUSH* pb, ULONG subchannel, ULONG method,
                                              ULONG count) {
  nv2a_word(pb, nv2a_header_non_increasing(subchannel, method, count));
}
static inline void nv2a_data(NV2A_PUSH* pb, ULONG value) {
  nv2a_word(pb, value);
}
/* One method with one value. */
static inline void nv2a_method1(NV2A_PUSH* pb, ULONG subchannel, ULONG method, ULONG value) {
  nv2a_method(pb, subchannel, method, 1);
  nv2a_word(pb, value);
}

/* Makes the DMA object at ramin the push buffer's and starts from offset 0 (GET = PUT = 0). */
static inline void nv2a_fifo_use(ULONG object_ramin) {
  nv2a_write(NV2A_DMA_INSTANCE, object_ramin >> 4);
  nv2a_write(NV2A_GET, 0);
  nv2a_write(NV2A_PUT, 0);
}

/* Publishes the words up to pb->put (through the cache-1 PUT, or channel 0's user PUT) and waits
 * until GET reaches it, at most about timeout_ms. Returns the GET last read. */
static inline ULONG nv2a_kick_at(NV2A_PUSH* pb, ULONG put_register, ULONG get_register,
                                 ULONG timeout_ms) {
  nv2a_write(put_register, pb->put);
  LARGE_INTEGER pause;
  pause.QuadPart = -10000; /* 1 ms */
  ULONG get = nv2a_read(get_register);
  for (ULONG waited = 0; get != pb->put && waited < timeout_ms; ++waited) {
    KeDelayExecutionThread(0, 0, &pause);
    get = nv2a_read(get_register);
  }
  return get;
}
static inline ULONG nv2a_kick(NV2A_PUSH* pb) {
  return nv2a_kick_at(pb, NV2A_PUT, NV2A_GET, 1000);
}

#endif
