/* Thread-local data for guest programs, reached the way Xbox code reaches it.
 *
 * The compiler's __thread is emulated through a runtime library that freestanding guests lack, so
 * TLS data is placed in the .tls section by hand (GUEST_TLS) and the directory (_tls_used, which
 * the linker turns into the PE's TLS directory, copied into the XBE by the packer) is defined by
 * GUEST_TLS_DIRECTORY in exactly one source file, as a C runtime would. */
#ifndef ORV_GUEST_TLS_H
#define ORV_GUEST_TLS_H

#include <xboxkrnl.h>

/* Bounds of the .tls output section, defined by the linker script. */
extern char __tls_start__[], __tls_end__[];

/* The kernel writes -(TLS block size / 4) here before the entry point runs. */
extern ULONG _tls_index;

#define GUEST_TLS __attribute__((section(".tls"), used))

#define GUEST_TLS_DIRECTORY(zero_fill)                                                        \
  ULONG _tls_index;                                                                           \
  static const ULONG guest_tls_no_callbacks[1];                                               \
  const struct {                                                                              \
    ULONG data_start, data_end, index_address, callbacks_address, zero_fill_size,             \
        characteristics;                                                                      \
  } _tls_used = {(ULONG)__tls_start__, (ULONG)__tls_end__, (ULONG)&_tls_index,                \
                 (ULONG)guest_tls_no_callbacks, (zero_fill), 0}

/* This thread's TLS data: fs:[4] is the top of the Xbox stack, and the word at
 * top + index * 4 points to the thread's copy of the template. */
static inline char* GuestTlsData(void) {
  char* stack_top;
  __asm__ volatile("movl %%fs:4, %0" : "=r"(stack_top));
  return *(char**)(stack_top + (LONG)_tls_index * 4);
}

/* The calling thread's copy of a variable declared with GUEST_TLS. */
#define TLS_VAR(type, var) (*(volatile type*)(GuestTlsData() + ((char*)&(var)-__tls_start__)))

/* The TLS size that threads of this image are created with. */
#define GUEST_TLS_SIZE ((ULONG)(-(LONG)_tls_index * 4))

#endif /* ORV_GUEST_TLS_H */
