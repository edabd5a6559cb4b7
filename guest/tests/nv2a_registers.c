/* The NV2A register window as a game sees it: identification and framebuffer size, a PTIMER
 * that runs at the rate of the performance counter, plain registers and the registers with rules
 * of their own written and read back through every instruction form the fast path decodes, byte
 * and 16-bit stores and an access across a page boundary (which take the single step), the
 * instance memory as the top megabyte of RAM, and vblank interrupts delivered to an ISR.
 * The first failed check ends the boot thread with its number as the exit status; results that
 * the end-to-end test compares are printed. */
#include "sync_checks.h"

#define NV2A 0xFD000000
#define REG(offset) (NV2A + (offset))
#define PLAIN REG(0x0A0010)    /* PRMFB: plain memory */
#define NARROW REG(0x0A0020)   /* PRMFB: byte and 16-bit stores */
#define CROSSING REG(0x0A0FFE) /* PRMFB: two bytes on each side of a page boundary */
#define PRAMIN REG(0x700000)
#define RAMIN_RAM 0x83F00000
#define VBLANK_WAIT_MS 500

static inline ULONG Read(ULONG address) { return *(volatile ULONG*)address; }
static inline void Write(ULONG address, ULONG value) { *(volatile ULONG*)address = value; }

/* One form each, so that every decoder path runs against real faults. */
static inline ULONG LoadAbsoluteEax(void) {
  ULONG value;
  __asm__ volatile("movl 0xFD000000, %0" : "=a"(value)); /* A1 */
  return value;
}
static inline ULONG LoadBaseDisp32(ULONG base) {
  ULONG value;
  __asm__ volatile("movl 0x1800(%1), %0" : "=r"(value) : "r"(base)); /* 8B /r, mod 2 */
  return value;
}
static inline ULONG LoadBaseIndex(ULONG base, ULONG index) {
  ULONG value;
  /* 8B /r with SIB, scale 4, 8-bit displacement */
  __asm__ volatile("movl 0x10(%1,%2,4), %0" : "=r"(value) : "r"(base), "r"(index));
  return value;
}
static inline void StoreImmediate(ULONG address) {
  __asm__ volatile("movl $0xCAFEF00D, (%0)" : : "r"(address) : "memory"); /* C7 /0 */
}
static inline void StoreEaxAbsolute(ULONG value) {
  __asm__ volatile("movl %0, 0xFD0A0030" : : "a"(value) : "memory"); /* A3 */
}
static inline UCHAR TestIsZero(ULONG address, ULONG mask) {
  UCHAR zero;
  /* F7 /0 with a 32-bit immediate: only an immediate mask works, so two fixed ones. */
  if (mask == 0x00FF0000)
    __asm__ volatile("testl $0x00FF0000, (%1)\n\tsetz %0" : "=q"(zero) : "r"(address) : "cc");
  else
    __asm__ volatile("testl $0x00001000, (%1)\n\tsetz %0" : "=q"(zero) : "r"(address) : "cc");
  return zero;
}
static inline void StoreByte(ULONG address, UCHAR value) {
  __asm__ volatile("movb %1, (%0)" : : "r"(address), "q"(value) : "memory");
}
static inline void StoreWord16(ULONG address, USHORT value) {
  __asm__ volatile("movw %1, (%0)" : : "r"(address), "r"(value) : "memory");
}

static void Identification(void) {
  CHECK(1, LoadAbsoluteEax() == 0x02A000A3);
  CHECK(2, LoadBaseDisp32(NV2A) == 0x02A010DE);
  CHECK(3, Read(REG(0x001808)) == 0x030000A1);
  CHECK(4, Read(REG(0x10020C)) == 0x04000000);
  CHECK(5, Read(REG(0x680514)) == 0xE8000000);
  CHECK(6, LoadBaseIndex(NV2A + 0x2000, 0xFC) == 0x10); /* 0x2400: FIFO run-out status */
  CHECK(7, TestIsZero(NV2A, 0x00FF0000) == 0 && TestIsZero(NV2A, 0x00001000) == 1);
}

/* PTIMER time (ns x 32) read as the two halves, retried while the high half moves. */
static ULONGLONG PtimerValue(void) {
  for (;;) {
    ULONG high = Read(REG(0x009410)), low = Read(REG(0x009400));
    if (Read(REG(0x009410)) == high) return ((ULONGLONG)high << 32) | low;
  }
}

/* Microseconds of the performance counter (733.333... counts per microsecond). */
static ULONG CounterUs(LONGLONG counts) { return (ULONG)((ULONGLONG)counts * 3 / 2200); }

/* PTIMER against the performance counter read just before and just after each PTIMER read, so
 * that a pause of the thread between the reads widens the bounds instead of failing the check;
 * and against the tick count. */
static void PtimerRate(void) {
  LARGE_INTEGER pause = Relative(3000000); /* 300 ms */
  ULONG ticks0 = KeTickCount;
  LONGLONG before0 = KeQueryPerformanceCounter();
  ULONGLONG ptimer0 = PtimerValue();
  LONGLONG after0 = KeQueryPerformanceCounter();
  KeDelayExecutionThread(KernelMode, 0, &pause);
  LONGLONG before1 = KeQueryPerformanceCounter();
  ULONGLONG ptimer1 = PtimerValue();
  LONGLONG after1 = KeQueryPerformanceCounter();
  ULONG ticks = KeTickCount - ticks0;
  CHECK(10, ptimer1 > ptimer0);
  ULONG ptimer_us = (ULONG)((ptimer1 - ptimer0) / 32 / 1000);
  ULONG shortest_us = CounterUs(before1 - after0), longest_us = CounterUs(after1 - before0);
  DbgPrint("nv2a: PTIMER %lu us, performance counter %lu to %lu us, tick count %lu ms", ptimer_us,
           shortest_us, longest_us, ticks);
  CHECK(11, ptimer_us >= 300000 && ptimer_us + 1000 >= shortest_us &&
                ptimer_us <= longest_us + 1000);
  CHECK(12, ptimer_us / 1000 + 20 >= ticks * 9 / 10 && ptimer_us / 1000 <= ticks * 11 / 10 + 20);
}

static void WritesReadBack(void) {
  Write(PLAIN, 0x12345678);
  CHECK(20, Read(PLAIN) == 0x12345678);
  StoreImmediate(PLAIN + 4);
  CHECK(21, Read(PLAIN + 4) == 0xCAFEF00D);
  StoreEaxAbsolute(0x5A5AA5A5);
  CHECK(22, Read(REG(0x0A0030)) == 0x5A5AA5A5);
  Write(REG(0x004000), 0x99); /* outside every block */
  CHECK(29, Read(REG(0x004000)) == 0x99);
  Write(REG(0x600800), 0xFFFFFFFF); /* PCRTC_START keeps 27 bits */
  CHECK(23, Read(REG(0x600800)) == 0x07FFFFFF);
  Write(REG(0x800048), 0x77); /* the FIFO reference, seen at both addresses */
  CHECK(24, Read(REG(0x003248)) == 0x77);
  Write(REG(0x003240), 0x40); /* PUT, shared by the cache and the user registers */
  CHECK(25, Read(REG(0x800040)) == 0x40);
  Write(REG(0x000100), 0xFFFFFFFF); /* an acknowledgement stores 0 */
  CHECK(26, Read(REG(0x000100)) == 0);
  ULONG first = Read(REG(0x600808)), second = Read(REG(0x600808));
  CHECK(27, second == (first + 7) % 625);
  Write(REG(0x003220), 0x1000 | 1); /* the DMA-push busy bit never reads back */
  CHECK(28, Read(REG(0x003220)) == 1);

  /* Stores narrower than the register merge into it, as into memory. */
  Write(NARROW, 0x11223344);
  StoreByte(NARROW + 1, 0xAA);
  CHECK(30, Read(NARROW) == 0x1122AA44);
  StoreWord16(NARROW + 2, 0xBEEF);
  CHECK(31, Read(NARROW) == 0xBEEFAA44);
  CHECK(32, *(volatile UCHAR*)(NARROW + 3) == 0xBE && *(volatile USHORT*)(NARROW + 1) == 0xEFAA);

  /* A double word across the page boundary: two bytes in each register. */
  Write(CROSSING - 2, 0x01020304);
  Write(CROSSING + 2, 0x05060708);
  Write(CROSSING, 0xAABBCCDD);
  CHECK(33, Read(CROSSING - 2) == 0xCCDD0304 && Read(CROSSING + 2) == 0x0506AABB);
  CHECK(34, Read(CROSSING) == 0xAABBCCDD);
}

static void InstanceMemory(void) {
  ULONG padding = 0;
  CHECK(40, (ULONG)MmClaimGpuInstanceMemory(0x5000, &padding) == 0x83FF0000 && padding == 0x10000);
  Write(PRAMIN + 0x10, 0x600DF00D);
  CHECK(41, Read(RAMIN_RAM + 0x10) == 0x600DF00D);
  Write(RAMIN_RAM + 0x20, 0xFEEDFACE);
  CHECK(42, Read(PRAMIN + 0x20) == 0xFEEDFACE);
  StoreByte(PRAMIN + 0x11, 0x99);
  CHECK(43, Read(RAMIN_RAM + 0x10) == 0x600D990D);
  /* The claimed range below the window is memory the game may use. */
  Write(0x83FF0000 - 0x5000, 0x1234);
  CHECK(44, Read(0x83FF0000 - 0x5000) == 0x1234);
  /* A claim reaching below the top megabyte: the arena part is committed, the rest is RAMIN. */
  CHECK(45, (ULONG)MmClaimGpuInstanceMemory(0x200000, &padding) == 0x83FF0000);
  Write(0x83DF0000, 0x4321);
  Write(RAMIN_RAM - 4, 0x8765);
  CHECK(46, Read(0x83DF0000) == 0x4321 && Read(RAMIN_RAM - 4) == 0x8765);
}

static volatile ULONG isr_runs, isr_bad;

static BOOLEAN __stdcall VblankIsr(PKINTERRUPT interrupt, PVOID context) {
  (void)interrupt;
  (void)context;
  if (Read(REG(0x600100)) != 1 || Read(REG(0x000100)) != 0x01000000) ++isr_bad;
  Write(REG(0x600100), 1); /* acknowledge */
  if (Read(REG(0x600100)) != 0 || Read(REG(0x000100)) != 0) ++isr_bad;
  ++isr_runs;
  return 1;
}

static void Vblank(void) {
  static KINTERRUPT interrupt;
  KIRQL irql;
  ULONG vector = HalGetInterruptVector(3, &irql);
  KeInitializeInterrupt(&interrupt, VblankIsr, 0, vector, irql, LevelSensitive, 0);
  CHECK(50, KeConnectInterrupt(&interrupt));
  Write(REG(0x600140), 1);
  Write(REG(0x000140), 1);
  LARGE_INTEGER pause = Relative(VBLANK_WAIT_MS * 10000);
  KeDelayExecutionThread(KernelMode, 0, &pause);
  Write(REG(0x600140), 0);
  ULONG runs = isr_runs;
  DbgPrint("nv2a: %lu vblank interrupts in %lu ms, %lu with wrong pending bits", runs,
           VBLANK_WAIT_MS, isr_bad);
  CHECK(51, isr_bad == 0);
  CHECK(52, runs >= VBLANK_WAIT_MS / 17 / 2 && runs <= VBLANK_WAIT_MS / 16 + 3);
  pause = Relative(1000000);
  KeDelayExecutionThread(KernelMode, 0, &pause);
  CHECK(53, isr_runs <= runs + 1); /* disabled: no more (but one already under way) */
  KeDisconnectInterrupt(&interrupt);
}

int start(void) {
  Identification();
  PtimerRate();
  WritesReadBack();
  InstanceMemory();
  Vblank();
  PsTerminateSystemThread(0);
}
