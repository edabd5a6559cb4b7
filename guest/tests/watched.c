/* A game variable that goes 0, 5, 5, 7 while the kernel's timer thread runs: with --watch the
 * log shows each value it changed to. Each value is held for several timer passes. */
#include <xboxkrnl.h>

volatile ULONG watched_value;
volatile USHORT watched_half = 0x1234;

static void Hold(void) {
  LARGE_INTEGER interval;
  interval.QuadPart = -250 * 10000; /* 250 ms, relative */
  KeDelayExecutionThread(KernelMode, 0, &interval);
}

int start(void) {
  static KTIMER timer;
  LARGE_INTEGER due;
  due.QuadPart = -10 * 10000;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeSetTimerEx(&timer, due, 16, 0); /* the timer thread runs from here on */
  Hold();
  watched_value = 5;
  Hold();
  watched_value = 5;
  Hold();
  watched_value = 7;
  watched_half = 0xBEEF;
  Hold();
  KeCancelTimer(&timer);
  return 0;
}
