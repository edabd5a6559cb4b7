/* Memory services as a game uses them: contiguous memory with alignment and limits, virtual
 * memory by pages, queries, the pool, kernel stacks and the GPU's instance memory, and the answers
 * to bad input. The entry point ends with the number of the first failed check (0 when all pass);
 * the run log shows every call with its arguments and result. */
#include "thread_checks.h"

/* Virtual address of physical byte 0 in the contiguous arena: check 2 subtracts it from a pointer
   to get the physical address. */
#define ARENA 0x80000000ul

/* Stops at the first non-zero byte; a size of 0 counts as zeroed. The volatile read makes the
   compiler load every byte from memory instead of assuming its value. */
static int Zeroed(const UCHAR* p, ULONG size) {
  for (ULONG i = 0; i < size; ++i)
    if (((volatile const UCHAR*)p)[i] != 0) return 0;
  return 1;
}

static void Contiguous(void) {
  /* One byte still takes a whole page, so the block is page-aligned and its size reads 0x1000 from
     its middle too. */
  PUCHAR a = MmAllocateContiguousMemory(1);
  CHECK(1, a != 0 && ((ULONG)a & 0xFFF) == 0 && (ULONG)a >= ARENA);
  CHECK(2, MmGetPhysicalAddress(a) == (ULONG)a - ARENA);
  CHECK(3, MmQueryAllocationSize(a) == 0x1000 && MmQueryAllocationSize(a + 0x800) == 0x1000);
  /* Dirties the page so that check 4 can tell a block zeroed on reuse from one handed back as it
     was. */
  a[0] = 0x55;
  MmFreeContiguousMemory(a + 0x10); /* any address inside the block frees it */
  /* Must land on the page just freed, so keep other contiguous allocations out from between the
     free and this call. */
  PUCHAR b = MmAllocateContiguousMemoryEx(4096, 0, 0xFFFFFFFF, 4096, PAGE_READWRITE);
  CHECK(4, b == a && Zeroed(b, 4096));
  /* The limit is the last usable byte, so a block ending exactly at 0x81000000 still passes. */
  PUCHAR c = MmAllocateContiguousMemoryEx(0x3000, 0, 0x80FFFFFF, 0x10000, PAGE_READWRITE);
  CHECK(5, c != 0 && ((ULONG)c & 0xFFFF) == 0 && (ULONG)c + 0x3000 <= 0x81000000);
  /* Here the limit is a plain physical address without the arena's top bit, and an alignment of 0
     is accepted. */
  PUCHAR d = MmAllocateContiguousMemoryEx(0x1000, 0, 0x03FFFFFF, 0, PAGE_READWRITE);
  CHECK(6, d != 0 && Zeroed(d, 0x1000));
  /* A limit below every free page, a size of 0 and more than the arena holds. */
  CHECK(7, MmAllocateContiguousMemoryEx(0x1000, 0, 0x800FFFFF, 0, PAGE_READWRITE) == 0);
  CHECK(8, MmAllocateContiguousMemory(0) == 0);
  CHECK(9, MmAllocateContiguousMemory(0x4000000) == 0);
  /* Null and an address outside the arena must be ignored: the calls return nothing to check, but
     the thread has to survive them. */
  MmFreeContiguousMemory(0);
  MmFreeContiguousMemory((PVOID)0x1234);
  MmPersistContiguousMemory(c, 0x3000, 1);
  MmLockUnlockBufferPages(c, 0x3000, 0);
  CHECK(10, MmGetPhysicalAddress((PVOID)0x80123000) == 0x123000);
  /* A low address is not refused but gets 0x6000000 added: 0x12345 becomes 0x6012345. The next
     check only loses its top bit: 0xD0001000 becomes 0x50001000. */
  CHECK(11, MmGetPhysicalAddress((PVOID)0x00012345) == 0x6012345);
  CHECK(12, MmGetPhysicalAddress((PVOID)0xD0001000) == 0x50001000);
  CHECK(13, MmQueryAllocationSize((PVOID)0x1234) == 0);
  MmFreeContiguousMemory(b);
  MmFreeContiguousMemory(c);
  MmFreeContiguousMemory(d);
}

static void Virtual(void) {
  PVOID base = 0;
  /* Not a page multiple on purpose: the call rounds it up to 0x2000 and writes that back. */
  ULONG size = 0x1800;
  MEMORY_BASIC_INFORMATION info;
  CHECK(20, NtAllocateVirtualMemory(&base, 0, &size, MEM_RESERVE | MEM_COMMIT | MEM_NOZERO,
                                    PAGE_READWRITE) == STATUS_SUCCESS);
  PUCHAR bytes = base;
  CHECK(21, base != 0 && size == 0x2000 && Zeroed(bytes, 0x2000));
  /* Marks the last byte of the second page; check 32 expects it to be 0 after the page is
     decommitted and committed again. */
  bytes[0x1FFF] = 1;
  CHECK(22, MmQueryAddressProtect(bytes + 0x1000) == PAGE_READWRITE);
  CHECK(23, MmQueryAllocationSize(bytes) == 0x2000);
  CHECK(24, NtQueryVirtualMemory(bytes + 0x10, &info) == STATUS_SUCCESS);
  CHECK(25, info.BaseAddress == base && info.AllocationBase == base && info.RegionSize == 0x2000 &&
                info.State == MEM_COMMIT && info.Protect == PAGE_READWRITE &&
                info.AllocationProtect == PAGE_READWRITE && info.Type == MEM_PRIVATE);
  /* The Xbox-only bits are removed; nothing but write-combine leaves read-write. */
  MmSetAddressProtect(bytes, 0x1000, PAGE_READONLY | PAGE_NOCACHE);
  CHECK(26, MmQueryAddressProtect(bytes) == PAGE_READONLY);
  CHECK(27, MmQueryAddressProtect(bytes + 0x1000) == PAGE_READWRITE);
  MmSetAddressProtect(bytes, 0x1000, PAGE_WRITECOMBINE);
  CHECK(28, MmQueryAddressProtect(bytes) == PAGE_READWRITE);
  /* Decommitting a page and committing it again gives a zeroed page. */
  PVOID page = bytes + 0x1000;
  ULONG page_size = 0x1000;
  CHECK(29, NtFreeVirtualMemory(&page, &page_size, MEM_DECOMMIT) == STATUS_SUCCESS);
  CHECK(30, MmQueryAddressProtect(bytes + 0x1000) == 0);
  CHECK(31, NtQueryVirtualMemory(bytes + 0x1000, &info) == STATUS_SUCCESS &&
                info.State == MEM_RESERVE && info.RegionSize == 0x1000);
  /* Base and size both widen to whole pages: 0x10 bytes at offset 0x1800 become the page at 0x1000
     with size 0x1000. */
  page = bytes + 0x1800;
  page_size = 0x10;
  CHECK(32, NtAllocateVirtualMemory(&page, 0, &page_size, MEM_COMMIT, PAGE_READWRITE) ==
                    STATUS_SUCCESS &&
                page == bytes + 0x1000 && page_size == 0x1000 && bytes[0x1FFF] == 0);
  /* With MEM_RELEASE a size of 0 means the whole reservation. */
  ULONG zero = 0;
  CHECK(33, NtFreeVirtualMemory(&base, &zero, MEM_RELEASE) == STATUS_SUCCESS);
  CHECK(34, NtFreeVirtualMemory(&base, &zero, MEM_RELEASE) == STATUS_INVALID_PARAMETER);

  /* A reservation at an address inside a granule starts at the granule. */
  PVOID granule = 0;
  /* Lets the kernel pick a free range and gives it straight back, so the next reservation can name
     an address known to be free. */
  size = 0x20000;
  CHECK(35, NtAllocateVirtualMemory(&granule, 0, &size, MEM_RESERVE, PAGE_READWRITE) == 0);
  CHECK(36, NtFreeVirtualMemory(&granule, &zero, MEM_RELEASE) == STATUS_SUCCESS);
  PVOID inside = (PUCHAR)granule + 0x1234;
  size = 0x100;
  CHECK(37, NtAllocateVirtualMemory(&inside, 0, &size, MEM_RESERVE, PAGE_READWRITE) == 0);
  /* The range runs from the granule's start to 0x1234 + 0x100 = 0x1334, which rounds up to two
     pages. */
  CHECK(38, inside == granule && size == 0x2000);
  CHECK(39, NtFreeVirtualMemory(&inside, &zero, MEM_RELEASE) == STATUS_SUCCESS);

  /* Addresses that are taken, and bad input. */
  PVOID taken = (PVOID)0x00401234;
  /* Set again because the earlier call wrote the rounded size back into it. */
  size = 0x100;
  CHECK(40, NtAllocateVirtualMemory(&taken, 0, &size, MEM_RESERVE, PAGE_READWRITE) ==
                STATUS_CONFLICTING_ADDRESSES);
  CHECK(41, NtAllocateVirtualMemory(0, 0, &size, MEM_COMMIT, PAGE_READWRITE) ==
                STATUS_INVALID_PARAMETER);
  base = 0;
  size = 0;
  CHECK(42, NtAllocateVirtualMemory(&base, 0, &size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) ==
                STATUS_INVALID_PARAMETER);
  CHECK(43, NtFreeVirtualMemory(0, 0, MEM_RELEASE) == STATUS_INVALID_PARAMETER);
  PVOID arena = (PVOID)ARENA;
  CHECK(44, NtFreeVirtualMemory(&arena, &zero, MEM_RELEASE) == STATUS_INVALID_PARAMETER);
  PVOID image = (PVOID)0x10000;
  CHECK(45, NtFreeVirtualMemory(&image, &zero, MEM_RELEASE) == STATUS_INVALID_PARAMETER);
  CHECK(46, NtQueryVirtualMemory(bytes, 0) == STATUS_INVALID_PARAMETER);
  /* The arena still works after the refused free. */
  PUCHAR e = MmAllocateContiguousMemory(0x2000);
  CHECK(47, e != 0 && Zeroed(e, 0x2000));
  e[0x1FFF] = 7;
  MmFreeContiguousMemory(e);
}

static void Statistics(void) {
  MM_STATISTICS stats;
  CHECK(50, MmQueryStatistics(0) == STATUS_INVALID_PARAMETER);
  stats.Length = 32;
  /* A marker that must survive the call: with a wrong Length the structure is left unwritten. */
  stats.TotalPhysicalPages = 0xDEAD;
  CHECK(51, MmQueryStatistics(&stats) == STATUS_INVALID_PARAMETER && stats.TotalPhysicalPages == 0xDEAD);
  stats.Length = sizeof stats;
  CHECK(52, MmQueryStatistics(&stats) == STATUS_SUCCESS);
  /* Nine 4-byte fields make 36. The counts are in 4 KB pages, so 0x4000 is 64 MB, while the two
     virtual sizes are in bytes. */
  CHECK(53, stats.Length == 36 && stats.TotalPhysicalPages == 0x4000 &&
                stats.AvailablePages == 0x3000 && stats.VirtualMemoryBytesCommitted == 0x400000 &&
                stats.VirtualMemoryBytesReserved == 0x800000 && stats.CachePagesCommitted == 0 &&
                stats.PoolPagesCommitted == 256 && stats.StackPagesCommitted == 64 &&
                stats.ImagePagesCommitted == 1024);
}

static void Pool(void) {
  PUCHAR one = ExAllocatePool(0);
  CHECK(60, one != 0 && one[0] == 0 && ExQueryPoolBlockSize(one) >= 1);
  PUCHAR tagged = ExAllocatePoolWithTag(100, 0x74736554);
  /* The pool reports the 100 bytes asked for, not a rounded size. */
  CHECK(61, tagged != 0 && Zeroed(tagged, 100) && ExQueryPoolBlockSize(tagged) == 100);
  tagged[99] = 1;
  ExFreePool(tagged);
  ExFreePool(one);
  ExFreePool(0);
  ExFreePool((PVOID)0x1234);
  CHECK(62, ExQueryPoolBlockSize(0) == 0);
}

static void Stacks(void) {
  /* The returned address is the top, one past the last usable byte, since stacks grow down; 0x1800
     rounds up to two pages, so the lowest byte is at top - 0x2000. */
  ULONG top = (ULONG)MmCreateKernelStack(0x1800, 0);
  CHECK(70, top != 0 && (top & 0xFFF) == 0);
  ((volatile ULONG*)top)[-1] = 1;
  ((volatile ULONG*)(top - 0x2000))[0] = 2;
  CHECK(71, MmQueryAllocationSize((PVOID)(top - 0x2000)) == 0x2000);
  MmDeleteKernelStack((PVOID)top, (PVOID)(top - 0x2000));
}

static void GpuInstance(void) {
  ULONG padding = 0;
  /* The result is the end of the claimed range, 0x10000 below the 64 MB mark at 0x84000000, so it
     is the same for any size claimed here. The padding pointer may be null. */
  CHECK(80, (ULONG)MmClaimGpuInstanceMemory(0, &padding) == 0x83FF0000 && padding == 0x10000);
  CHECK(81, (ULONG)MmClaimGpuInstanceMemory(0x4800, 0) == 0x83FF0000);
}

/* Each group numbers its checks in its own band (1, 20, 50, 60, 70 and 80 upwards), so the exit
   status tells which group failed. */
int start(void) {
  Contiguous();
  Virtual();
  Statistics();
  Pool();
  Stacks();
  GpuInstance();
  PsTerminateSystemThread(0);
}
