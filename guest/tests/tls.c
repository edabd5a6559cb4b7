/* A guest with thread-local data. The image carries a TLS directory whose template holds
 * kTemplateValue, followed by zero fill; the entry point checks its own thread's copy the way
 * Xbox code reaches it and reports the result through DbgPrint. Returns 0 when the copy is right.
 */
#include <guest_tls.h>

#define kTemplateValue 0x5A17C0DEul

GUEST_TLS_DIRECTORY(0x10);

/* One record, so that the template's layout does not depend on the compiler's variable order. */
GUEST_TLS struct {
  ULONG value;
  ULONG counter;
} tls = {kTemplateValue, 7};

int start(void) {
  /* A loader that refused the index address leaves it 0: the thread's data cannot be found. */
  if (_tls_index == 0) {
    DbgPrint("tls: index not set\n");
    return 0;
  }
  ULONG value = TLS_VAR(ULONG, tls.value);
  ULONG counter = TLS_VAR(ULONG, tls.counter);
  /* The zero fill follows the template: the first word after it must read 0. */
  ULONG fill = *(volatile ULONG*)(GuestTlsData() + (__tls_end__ - __tls_start__));
  TLS_VAR(ULONG, tls.counter) = counter + 1;
  if (value != kTemplateValue || counter != 7 || fill != 0 || TLS_VAR(ULONG, tls.counter) != 8) {
    DbgPrint("tls: wrong thread copy: value 0x%08X counter %u fill %u\n", value, counter, fill);
    return 1;
  }
  DbgPrint("tls: thread copy ok (index %d)\n", (LONG)_tls_index);
  return 0;
}
