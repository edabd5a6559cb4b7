/* Helpers of the synchronisation guests: elapsed time from the kernel's performance counter, and
 * relative timeouts. Failed checks end the thread with their number (thread_checks.h). */
#ifndef ORV_GUEST_SYNC_CHECKS_H
#define ORV_GUEST_SYNC_CHECKS_H

#include "thread_checks.h"

#define COUNTS_PER_MS 733333u /* KeQueryPerformanceFrequency / 1000 */

/* Milliseconds since start (a counter value), for intervals below a few seconds. */
static inline ULONG MsSince(LONGLONG start) {
  return (ULONG)(KeQueryPerformanceCounter() - start) / COUNTS_PER_MS;
}

/* Tenths of a millisecond since start. */
static inline ULONG TenthsSince(LONGLONG start) {
  return (ULONG)(KeQueryPerformanceCounter() - start) / (COUNTS_PER_MS / 10);
}

static inline LARGE_INTEGER Relative(LONGLONG hundreds_of_ns) {
  LARGE_INTEGER time;
  time.QuadPart = -hundreds_of_ns;
  return time;
}

#endif
