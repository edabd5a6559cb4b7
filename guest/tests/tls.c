/* A guest with thread-local data. The image carries a TLS directory whose template holds
 * kTemplateValue, followed by zero fill; the entry point checks its own thread's copy the way
 * Xbox code reaches it and reports the result through DbgPrint. Returns 0 when the copy is right.
 *
 * The compiler's __thread is emulated through a runtime library that freestanding guests lack, so
 * the TLS data is placed in the .tls section by hand and the directory (_tls_used, which the
 * linker turns into the PE's TLS directory) is defined here, as a C runtime would. */
#include <xboxkrnl.h>

#define kTemplateValue 0x5A17C0DEul

/* Bounds of the .tls output section, defined by the linker script. */
extern char __tls_start__[], __tls_end__[];

/* The kernel writes -(TLS block size / 4) here before the entry point runs. */
ULONG _tls_index;

static const ULONG no_callbacks[1];

/* Same layout as the XBE's TLS directory. */
const struct {
  ULONG data_start;
  ULONG data_end;
  ULONG index_address;
  ULONG callbacks_address;
  ULONG zero_fill;
  ULONG characteristics;
} _tls_used = {
    (ULONG)__tls_start__, (ULONG)__tls_end__, (ULONG)&_tls_index, (ULONG)no_callbacks, 0x10, 0};

/* One record, so that the template's layout does not depend on the compiler's variable order. */
__attribute__((section(".tls"), used)) struct {
  ULONG value;
  ULONG counter;
} tls = {kTemplateValue, 7};

/* This thread's TLS data: fs:[4] is the top of the Xbox stack, and the word at
 * top + index * 4 points to the thread's copy of the template. */
static char* ThreadTlsData(void) {
  char* stack_top;
  __asm__ volatile("movl %%fs:4, %0" : "=r"(stack_top));
  return *(char**)(stack_top + (LONG)_tls_index * 4);
}

#define TLS_VAR(type, var) (*(volatile type*)(ThreadTlsData() + ((char*)&(var)-__tls_start__)))

int start(void) {
  ULONG value = TLS_VAR(ULONG, tls.value);
  ULONG counter = TLS_VAR(ULONG, tls.counter);
  /* The zero fill follows the template: the first word after it must read 0. */
  ULONG fill = *(volatile ULONG*)(ThreadTlsData() + (__tls_end__ - __tls_start__));
  TLS_VAR(ULONG, tls.counter) = counter + 1;
  if (value != kTemplateValue || counter != 7 || fill != 0 || TLS_VAR(ULONG, tls.counter) != 8) {
    DbgPrint("tls: wrong thread copy: value 0x%08X counter %u fill %u\n", value, counter, fill);
    return 1;
  }
  DbgPrint("tls: thread copy ok (index %d)\n", (LONG)_tls_index);
  return 0;
}
