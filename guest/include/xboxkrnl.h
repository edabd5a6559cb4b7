/* Xbox kernel exports for guest programs. Every import resolves by ordinal through the import
 * library made from the core's export list (core/kernel/exports.inc); standard-call exports are
 * __stdcall, register-call exports __fastcall, variable-argument exports __cdecl. Add declarations
 * here as guests need them. */
#ifndef ORV_GUEST_XBOXKRNL_H
#define ORV_GUEST_XBOXKRNL_H

/* Goes between the return type and the name. With __stdcall the callee pops its arguments, so the
   number and width of the parameters declared here must match the kernel's export; a mismatch
   leaves the stack pointer wrong after the call returns. */
#define XBOXAPI __declspec(dllimport) __stdcall
/* The first two arguments of 32 bits or less travel in ECX and EDX and the rest on the stack.
   InterlockedCompareExchange thus gets Destination in ECX, Exchange in EDX and Comparand on the
   stack. */
#define XBOXFASTAPI __declspec(dllimport) __fastcall
/* For variables that live in the kernel: each access goes through the address in the import table,
   so the guest reads the kernel's own storage, not a copy. */
#define XBOXDATA extern __declspec(dllimport)

typedef void VOID;
typedef void* PVOID;
typedef char CHAR, CCHAR, *PCHAR;
typedef const char* PCSZ;
typedef unsigned char UCHAR, BOOLEAN, KIRQL;
typedef short SHORT;
typedef unsigned short USHORT, WCHAR;
typedef long LONG, *PLONG;
/* ULONG_PTR can be a plain unsigned long only because long and pointers are both 4 bytes on this
   32-bit target. */
typedef unsigned long ULONG, *PULONG, ACCESS_MASK, ULONG_PTR;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
typedef LONG NTSTATUS;
typedef PVOID HANDLE, *PHANDLE;
typedef CCHAR KPROCESSOR_MODE;

/* LowPart comes first because x86 is little-endian, and HighPart is signed because it carries the
   sign. QuadPart = -10000 reads back as LowPart 0xFFFFD8F0 and HighPart -1. */
typedef union {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY;

/* Length leaves out the terminating zero and MaximumLength counts it: "Xbox" gives 4 and 5. Code
   that reads Buffer must go by Length, since a counted string need not end in a zero. */
typedef struct {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} ANSI_STRING, *PANSI_STRING, OBJECT_STRING, *POBJECT_STRING;

/* The Xbox form: no length field and no security fields. */
typedef struct {
  HANDLE RootDirectory;
  POBJECT_STRING ObjectName;
  ULONG Attributes;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

typedef struct {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  } u;
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

/* The waitable objects below begin with this header, so a pointer to a KEVENT, KSEMAPHORE or
   KTIMER can be passed as the Object of a wait. It must stay their first member, and its 16 bytes
   fix the offsets of what follows. */
typedef struct {
  UCHAR Type;
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;
  LONG SignalState;
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef struct {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT;

/* A notification event stays signaled until it is reset and lets every waiter through; a
   synchronization event releases one waiter and resets itself. */
typedef enum { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum { KernelMode = 0, UserMode = 1 } MODE;
typedef enum { Executive = 0 } KWAIT_REASON;

typedef VOID(__stdcall* PKSTART_ROUTINE)(PVOID StartContext);
/* Receives the thread's start routine and context as arguments, so a wrapper of this type can do
   its own setup before it calls StartRoutine. */
typedef VOID(__stdcall* PKSYSTEM_ROUTINE)(PKSTART_ROUTINE StartRoutine, PVOID StartContext);

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
/* This value is positive, so NT_SUCCESS accepts it. A wait that may time out has to be compared
   with STATUS_TIMEOUT itself. */
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
/* The signed cast makes the top bit the test: 0xC000000D becomes negative and fails, while
   0x00000102 stays positive and passes. */
#define NT_SUCCESS(status) ((NTSTATUS)(status) >= 0)

/* HalReturnToFirmware routines. */
#define HalHaltRoutine 0
#define HalRebootRoutine 1
#define HalQuickRebootRoutine 2

/* Debug output. */
__declspec(dllimport) ULONG __cdecl DbgPrint(PCSZ Format, ...);

/* Threads. */
NTSTATUS XBOXAPI PsCreateSystemThread(PHANDLE ThreadHandle, PHANDLE ThreadId,
                                      PKSTART_ROUTINE StartRoutine, PVOID StartContext,
                                      BOOLEAN DebuggerThread);
NTSTATUS XBOXAPI PsCreateSystemThreadEx(PHANDLE ThreadHandle, ULONG ThreadExtensionSize,
                                        ULONG KernelStackSize, ULONG TlsDataSize, PHANDLE ThreadId,
                                        PKSTART_ROUTINE StartRoutine, PVOID StartContext,
                                        BOOLEAN CreateSuspended, BOOLEAN DebuggerThread,
                                        PKSYSTEM_ROUTINE SystemRoutine);
/* The noreturn attribute lets the compiler drop whatever follows the call, and lets a function
   with a result, such as start in console_settings.c, end here without a return statement. */
__attribute__((noreturn)) VOID XBOXAPI PsTerminateSystemThread(NTSTATUS ExitStatus);
NTSTATUS XBOXAPI NtResumeThread(HANDLE ThreadHandle, PULONG PreviousSuspendCount);
NTSTATUS XBOXAPI NtSuspendThread(HANDLE ThreadHandle, PULONG PreviousSuspendCount);
NTSTATUS XBOXAPI NtYieldExecution(VOID);
/* Turns a handle into the object pointer that calls such as KeSetBasePriorityThread take. Success
   adds a reference, which the caller gives back with ObfDereferenceObject. */
NTSTATUS XBOXAPI ObReferenceObjectByHandle(HANDLE Handle, PVOID ObjectType, PVOID* ReturnedObject);
VOID XBOXFASTAPI ObfDereferenceObject(PVOID Object);
LONG XBOXAPI KeSetBasePriorityThread(PVOID Thread, LONG Increment);
LONG XBOXAPI KeQueryBasePriorityThread(PVOID Thread);
PVOID XBOXAPI KeGetCurrentThread(VOID);
/* A pseudo-handle for the calling thread; it is not an open handle and needs no NtClose. */
#define NtCurrentThread() ((HANDLE)-2)

/* Time. LARGE_INTEGER results are returned as 64-bit integers, which come back in EDX:EAX. */
LONGLONG XBOXAPI KeQueryPerformanceCounter(VOID);
/* Counts per second: the difference of two KeQueryPerformanceCounter results divided by this value
   gives seconds. */
LONGLONG XBOXAPI KeQueryPerformanceFrequency(VOID);
VOID XBOXAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONGLONG XBOXAPI KeQueryInterruptTime(VOID);
/* Interval is in units of 100 ns. A negative value is relative to now, so -10000 waits 1 ms; a
   positive one is an absolute system time. */
NTSTATUS XBOXAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                        PLARGE_INTEGER Interval);
VOID XBOXAPI KeStallExecutionProcessor(ULONG MicroSeconds);
/* Volatile because the kernel advances it behind the compiler's back; without that, a loop polling
   it could read it once and spin forever. Subtract two readings as unsigned values so that the
   difference survives a wrap past 0xFFFFFFFF. */
XBOXDATA volatile ULONG KeTickCount;

/* Dispatcher objects and waits. */
VOID XBOXAPI KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG XBOXAPI KeSetEvent(PKEVENT Event, LONG Increment, BOOLEAN Wait);
/* A null Timeout waits without limit and a zero one only polls. Other values follow the sign rule
   of KeDelayExecutionThread. */
NTSTATUS XBOXAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                       KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                       PLARGE_INTEGER Timeout);
NTSTATUS XBOXAPI NtCreateEvent(PHANDLE EventHandle, POBJECT_ATTRIBUTES ObjectAttributes,
                               EVENT_TYPE EventType, BOOLEAN InitialState);
NTSTATUS XBOXAPI NtSetEvent(HANDLE EventHandle, PLONG PreviousState);
NTSTATUS XBOXAPI NtWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS XBOXAPI NtClose(HANDLE Handle);
NTSTATUS XBOXAPI NtClearEvent(HANDLE EventHandle);
NTSTATUS XBOXAPI NtPulseEvent(HANDLE EventHandle, PLONG PreviousState);
NTSTATUS XBOXAPI NtCreateMutant(PHANDLE MutantHandle, POBJECT_ATTRIBUTES ObjectAttributes,
                                BOOLEAN InitialOwner);
NTSTATUS XBOXAPI NtReleaseMutant(HANDLE MutantHandle, PLONG PreviousCount);
NTSTATUS XBOXAPI NtCreateSemaphore(PHANDLE SemaphoreHandle, POBJECT_ATTRIBUTES ObjectAttributes,
                                   LONG InitialCount, LONG MaximumCount);
NTSTATUS XBOXAPI NtReleaseSemaphore(HANDLE SemaphoreHandle, LONG ReleaseCount, PLONG PreviousCount);
/* Goes into OBJECT_ATTRIBUTES.Attributes: a create call then opens an existing object of the same
   name instead of failing. */
#define OBJ_OPENIF 0x80
KIRQL XBOXAPI KeGetCurrentIrql(VOID);
/* Returns the level that was in force before; keep it and hand it to KfLowerIrql, so that nested
   raises unwind in reverse order. */
KIRQL XBOXFASTAPI KfRaiseIrql(KIRQL NewIrql);
VOID XBOXFASTAPI KfLowerIrql(KIRQL NewIrql);
KIRQL XBOXAPI KeRaiseIrqlToDpcLevel(VOID);
LONG XBOXAPI KeResetEvent(PKEVENT Event);
LONG XBOXAPI KePulseEvent(PKEVENT Event, LONG Increment, BOOLEAN Wait);
NTSTATUS XBOXAPI KeWaitForMultipleObjects(ULONG Count, PVOID Object[], ULONG WaitType,
                                          KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                          BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                          PVOID WaitBlockArray);
/* WaitType values for KeWaitForMultipleObjects. WaitAll is zero, so a zero argument waits for all
   objects, not for the first. */
#define WaitAll 0
#define WaitAny 1

typedef struct {
  DISPATCHER_HEADER Header;
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE;
VOID XBOXAPI KeInitializeSemaphore(PKSEMAPHORE Semaphore, LONG Count, LONG Limit);
/* Increment is the priority boost for released waiters; Adjustment is what is added to the count.
   NtReleaseSemaphore takes the count as its second argument, so the two calls are easy to mix up. */
LONG XBOXAPI KeReleaseSemaphore(PKSEMAPHORE Semaphore, LONG Increment, LONG Adjustment,
                                BOOLEAN Wait);

/* The caller provides the storage and the kernel links it into its queue through DpcListEntry, so
   it must stay valid and unmoved while queued. The two UCHARs after Type fill the first 4 bytes,
   which puts DpcListEntry at offset 4 and DeferredRoutine at 12. */
typedef struct _KDPC {
  SHORT Type;
  UCHAR Inserted;
  UCHAR Padding;
  LIST_ENTRY DpcListEntry;
  /* Spelled out because PKDEFERRED_ROUTINE needs PKDPC, which exists only once this structure is
     complete. Keep the two signatures the same. */
  VOID(__stdcall* DeferredRoutine)(struct _KDPC* Dpc, PVOID Context, PVOID Argument1,
                                   PVOID Argument2);
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
} KDPC, *PKDPC;
typedef VOID(__stdcall* PKDEFERRED_ROUTINE)(PKDPC Dpc, PVOID Context, PVOID Argument1,
                                            PVOID Argument2);
VOID XBOXAPI KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID Context);
/* Returns false and leaves the queue alone if the DPC is already queued, so one KDPC stands for at
   most one pending call. */
BOOLEAN XBOXAPI KeInsertQueueDpc(PKDPC Dpc, PVOID Argument1, PVOID Argument2);
BOOLEAN XBOXAPI KeRemoveQueueDpc(PKDPC Dpc);

typedef struct {
  DISPATCHER_HEADER Header;
  ULONGLONG DueTime;
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  LONG Period;
} KTIMER, *PKTIMER;
typedef enum { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;
VOID XBOXAPI KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
/* DueTime is passed by value and takes two stack slots. It is in 100 ns units, negative for
   relative, whereas Period is in milliseconds, with 0 for a timer that fires once. */
BOOLEAN XBOXAPI KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
BOOLEAN XBOXAPI KeCancelTimer(PKTIMER Timer);

/* Returns the vector and stores the matching level through Irql; both go on to
   KeInitializeInterrupt, which must run before KeConnectInterrupt. */
ULONG XBOXAPI HalGetInterruptVector(ULONG BusInterruptLevel, KIRQL* Irql);

/* Interrupt objects: the kernel keeps its fields in the first bytes; the rest is the Xbox size. */
typedef struct _KINTERRUPT {
  UCHAR Opaque[0x70];
} KINTERRUPT, *PKINTERRUPT;
typedef BOOLEAN(__stdcall* PKSERVICE_ROUTINE)(PKINTERRUPT Interrupt, PVOID ServiceContext);
typedef enum { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;
VOID XBOXAPI KeInitializeInterrupt(PKINTERRUPT Interrupt, PKSERVICE_ROUTINE ServiceRoutine,
                                   PVOID ServiceContext, ULONG Vector, KIRQL Irql,
                                   KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector);
BOOLEAN XBOXAPI KeConnectInterrupt(PKINTERRUPT Interrupt);
BOOLEAN XBOXAPI KeDisconnectInterrupt(PKINTERRUPT Interrupt);

/* The owner may enter again without blocking, and must leave once for each enter before another
   thread can get in. */
typedef struct {
  DISPATCHER_HEADER Header;
  LONG LockCount;
  LONG RecursionCount;
  PVOID OwningThread;
} RTL_CRITICAL_SECTION, *PRTL_CRITICAL_SECTION;
VOID XBOXAPI RtlInitializeCriticalSection(PRTL_CRITICAL_SECTION CriticalSection);
VOID XBOXAPI RtlEnterCriticalSection(PRTL_CRITICAL_SECTION CriticalSection);
VOID XBOXAPI RtlLeaveCriticalSection(PRTL_CRITICAL_SECTION CriticalSection);
BOOLEAN XBOXAPI RtlTryEnterCriticalSection(PRTL_CRITICAL_SECTION CriticalSection);

/* Structured exceptions: the chain of registration records at fs:[0]. */
typedef struct _EXCEPTION_RECORD {
  NTSTATUS ExceptionCode;
  ULONG ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  ULONG NumberParameters;
  /* Only the first NumberParameters entries carry meaning. */
  ULONG_PTR ExceptionInformation[15];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;
/* Lives on the stack of the function that installs it, with Next holding the previous head of the
   chain. The head must be restored before that function returns, or the chain points into a dead
   frame. */
typedef struct _EXCEPTION_REGISTRATION_RECORD {
  struct _EXCEPTION_REGISTRATION_RECORD* Next;
  PVOID Handler;
} EXCEPTION_REGISTRATION_RECORD;
#define EXCEPTION_NONCONTINUABLE 0x01
/* Handlers are called a second time with this flag during RtlUnwind; they should then only clean
   up, not decide how to handle the exception. */
#define EXCEPTION_UNWINDING 0x02
#define EXCEPTION_EXIT_UNWIND 0x04
#define ExceptionContinueExecution 0
#define ExceptionContinueSearch 1
VOID XBOXAPI RtlRaiseException(PEXCEPTION_RECORD ExceptionRecord);
VOID XBOXAPI RtlUnwind(PVOID TargetFrame, PVOID TargetIp, PEXCEPTION_RECORD ExceptionRecord,
                       PVOID ReturnValue);

/* Interlocked operations (register calls). */
LONG XBOXFASTAPI InterlockedIncrement(volatile LONG* Addend);
LONG XBOXFASTAPI InterlockedDecrement(volatile LONG* Addend);
LONG XBOXFASTAPI InterlockedExchange(volatile LONG* Target, LONG Value);
/* Returns the value found at Destination; the exchange took place only if that equals Comparand. */
LONG XBOXFASTAPI InterlockedCompareExchange(volatile LONG* Destination, LONG Exchange,
                                            LONG Comparand);

/* Memory. */
PVOID XBOXAPI ExAllocatePool(ULONG NumberOfBytes);
VOID XBOXAPI ExFreePool(PVOID P);
PVOID XBOXAPI MmAllocateContiguousMemory(ULONG NumberOfBytes);
VOID XBOXAPI MmFreeContiguousMemory(PVOID BaseAddress);
/* BaseAddress and AllocationSize are read and written back, rounded to whole pages: with 4096-byte
   pages, 5000 bytes at a page boundary come back as 8192. */
NTSTATUS XBOXAPI NtAllocateVirtualMemory(PVOID* BaseAddress, ULONG ZeroBits, PULONG AllocationSize,
                                         ULONG AllocationType, ULONG Protect);
NTSTATUS XBOXAPI NtFreeVirtualMemory(PVOID* BaseAddress, PULONG FreeSize, ULONG FreeType);

/* Files. */
VOID XBOXAPI RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString);
NTSTATUS XBOXAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                              PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                              ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions);
NTSTATUS XBOXAPI NtReadFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                            PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                            PLARGE_INTEGER ByteOffset);
NTSTATUS XBOXAPI NtWriteFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                             PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                             PLARGE_INTEGER ByteOffset);

typedef UCHAR* PUCHAR;

/* Memory: protections, allocation types, queries and the pool. */
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_EXECUTE_READWRITE 0x40
/* This and the next two are modifier bits, combined by OR with one of the base protections above. */
#define PAGE_GUARD 0x100
#define PAGE_NOCACHE 0x200
#define PAGE_WRITECOMBINE 0x400
/* Can be combined with MEM_RESERVE: 0x3000 reserves and commits in one call. */
#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_DECOMMIT 0x4000
#define MEM_RELEASE 0x8000
#define MEM_FREE 0x10000
#define MEM_PRIVATE 0x20000
#define MEM_NOZERO 0x800000

typedef struct {
  PVOID BaseAddress;
  PVOID AllocationBase;
  ULONG AllocationProtect;
  ULONG RegionSize;
  ULONG State;
  ULONG Protect;
  ULONG Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

typedef struct {
  /* Set by the caller to sizeof(MM_STATISTICS), nine ULONGs or 36 bytes, before MmQueryStatistics
     is called. */
  ULONG Length;
  ULONG TotalPhysicalPages;
  ULONG AvailablePages;
  ULONG VirtualMemoryBytesCommitted;
  ULONG VirtualMemoryBytesReserved;
  ULONG CachePagesCommitted;
  ULONG PoolPagesCommitted;
  ULONG StackPagesCommitted;
  ULONG ImagePagesCommitted;
} MM_STATISTICS, *PMM_STATISTICS;

PVOID XBOXAPI ExAllocatePoolWithTag(ULONG NumberOfBytes, ULONG Tag);
ULONG XBOXAPI ExQueryPoolBlockSize(PVOID PoolBlock);
PVOID XBOXAPI MmAllocateContiguousMemoryEx(ULONG NumberOfBytes, ULONG LowestAcceptableAddress,
                                           ULONG HighestAcceptableAddress, ULONG Alignment,
                                           ULONG Protect);
VOID XBOXAPI MmPersistContiguousMemory(PVOID BaseAddress, ULONG NumberOfBytes, BOOLEAN Persist);
ULONG XBOXAPI MmGetPhysicalAddress(PVOID BaseAddress);
ULONG XBOXAPI MmQueryAllocationSize(PVOID BaseAddress);
ULONG XBOXAPI MmQueryAddressProtect(PVOID VirtualAddress);
VOID XBOXAPI MmSetAddressProtect(PVOID BaseAddress, ULONG NumberOfBytes, ULONG NewProtect);
NTSTATUS XBOXAPI MmQueryStatistics(PMM_STATISTICS MemoryStatistics);
PVOID XBOXAPI MmCreateKernelStack(ULONG NumberOfBytes, BOOLEAN DebuggerThread);
/* Stacks grow downwards, so KernelStackBase is the high end, as returned by MmCreateKernelStack,
   and KernelStackLimit the low end. */
VOID XBOXAPI MmDeleteKernelStack(PVOID KernelStackBase, PVOID KernelStackLimit);
VOID XBOXAPI MmLockUnlockBufferPages(PVOID BaseAddress, ULONG NumberOfBytes, BOOLEAN UnlockPages);
PVOID XBOXAPI MmClaimGpuInstanceMemory(ULONG NumberOfBytes, PULONG NumberOfPaddingBytes);
NTSTATUS XBOXAPI NtQueryVirtualMemory(PVOID BaseAddress, PMEMORY_BASIC_INFORMATION Information);

/* Settings and hardware. */
#define XC_LANGUAGE 7
#define XC_VIDEO_FLAGS 8
#define XC_DVD_REGION 18
#define XC_FACTORY_AV_REGION 259
#define XC_FACTORY_GAME_REGION 260
/* Selects the whole settings image instead of one value; console_settings.c expects 256 bytes of
   type 3, where single values are 4 bytes of type 4. */
#define XC_MAX_ALL 0xFFFF
#define AV_QUERY_AV_CAPABILITIES 6
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_CONFLICTING_ADDRESSES ((NTSTATUS)0xC0000018L)

typedef struct {
  ULONG Flags;
  UCHAR GpuRevision;
  UCHAR McpRevision;
  UCHAR Unknown3;
  UCHAR Unknown4;
} XBOX_HARDWARE_INFO;

typedef struct {
  USHORT Major;
  USHORT Minor;
  USHORT Build;
  USHORT Qfe;
} XBOX_KRNL_VERSION;

/* console_settings.c relies on two details: Type and ResultLength may be null, and a buffer that
   is too small still gets both filled in along with STATUS_BUFFER_TOO_SMALL. */
NTSTATUS XBOXAPI ExQueryNonVolatileSetting(ULONG ValueIndex, PULONG Type, PVOID Value,
                                           ULONG ValueLength, PULONG ResultLength);
VOID XBOXAPI AvSendTVEncoderOption(PVOID RegisterBase, ULONG Option, ULONG Param, PULONG Result);
VOID XBOXAPI HalReadWritePCISpace(ULONG BusNumber, ULONG SlotNumber, ULONG RegisterNumber,
                                  PVOID Buffer, ULONG Length, BOOLEAN WritePCISpace);
NTSTATUS XBOXAPI HalReadSMBusValue(UCHAR SlaveAddress, UCHAR CommandCode, BOOLEAN ReadWordValue,
                                   PULONG DataValue);
NTSTATUS XBOXAPI HalWriteSMBusValue(UCHAR SlaveAddress, UCHAR CommandCode, BOOLEAN WriteWordValue,
                                    ULONG DataValue);
/* Takes the address of a section header and counts references at offset 0x18. The tests expect 1
   after the first load, a count that stays at 0 on an extra unload, and STATUS_INVALID_PARAMETER
   for null. */
NTSTATUS XBOXAPI XeLoadSection(PVOID Section);
NTSTATUS XBOXAPI XeUnloadSection(PVOID Section);
VOID XBOXAPI DbgBreakPoint(VOID);
XBOXDATA XBOX_HARDWARE_INFO XboxHardwareInfo;
XBOXDATA XBOX_KRNL_VERSION XboxKrnlVersion;
XBOXDATA ANSI_STRING XeImageFileName;
XBOXDATA ANSI_STRING HalDiskModelNumber;
XBOXDATA ULONG HalBootSMCVideoMode;

/* Hashing. */
VOID XBOXAPI XcSHAInit(PUCHAR Context);
/* May be called repeatedly between XcSHAInit and XcSHAFinal; the running state is kept in the
   caller's Context, so separate hashes need separate buffers. */
VOID XBOXAPI XcSHAUpdate(PUCHAR Context, const UCHAR* Input, ULONG Length);
VOID XBOXAPI XcSHAFinal(PUCHAR Context, PUCHAR Digest);
/* Data and Data2 are hashed as one message, one after the other, so a caller need not join two
   buffers first. */
VOID XBOXAPI XcHMAC(const UCHAR* Key, ULONG KeyLength, const UCHAR* Data, ULONG DataLength,
                    const UCHAR* Data2, ULONG Data2Length, PUCHAR Digest);

/* Run-time library strings. */
BOOLEAN XBOXAPI RtlEqualString(const ANSI_STRING* String1, const ANSI_STRING* String2,
                               BOOLEAN CaseInsensitive);
/* Returns the number of matching bytes before the first ULONG that differs, counting whole ULONGs
   only. In console_settings.c Length 15 covers three words and the third differs, giving 8; Length
   7 covers one word, giving 4. */
ULONG XBOXAPI RtlCompareMemoryUlong(PVOID Source, ULONG Length, ULONG Pattern);
VOID XBOXAPI RtlZeroMemory(PVOID Destination, ULONG Length);

/* System control. */
VOID XBOXAPI HalReturnToFirmware(ULONG Routine);
VOID XBOXAPI KeBugCheck(ULONG BugCheckCode);
VOID XBOXAPI KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR Parameter1, ULONG_PTR Parameter2,
                          ULONG_PTR Parameter3, ULONG_PTR Parameter4);

#endif /* ORV_GUEST_XBOXKRNL_H */
