/* Xbox kernel exports for guest programs. Every import resolves by ordinal through
 * guest/kernel/xboxkrnl.def; standard-call exports are __stdcall, register-call exports
 * __fastcall, variable-argument exports __cdecl. Add declarations here as guests need them. */
#ifndef ORV_GUEST_XBOXKRNL_H
#define ORV_GUEST_XBOXKRNL_H

#define XBOXAPI __declspec(dllimport) __stdcall
#define XBOXFASTAPI __declspec(dllimport) __fastcall
#define XBOXDATA extern __declspec(dllimport)

typedef void VOID;
typedef void* PVOID;
typedef char CHAR, CCHAR, *PCHAR;
typedef const char* PCSZ;
typedef unsigned char UCHAR, BOOLEAN, KIRQL;
typedef short SHORT;
typedef unsigned short USHORT, WCHAR;
typedef long LONG, *PLONG;
typedef unsigned long ULONG, *PULONG, ACCESS_MASK, ULONG_PTR;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
typedef LONG NTSTATUS;
typedef PVOID HANDLE, *PHANDLE;
typedef CCHAR KPROCESSOR_MODE;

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

typedef enum { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum { KernelMode = 0, UserMode = 1 } MODE;
typedef enum { Executive = 0 } KWAIT_REASON;

typedef VOID(__stdcall* PKSTART_ROUTINE)(PVOID StartContext);
typedef VOID(__stdcall* PKSYSTEM_ROUTINE)(PKSTART_ROUTINE StartRoutine, PVOID StartContext);

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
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
__attribute__((noreturn)) VOID XBOXAPI PsTerminateSystemThread(NTSTATUS ExitStatus);
NTSTATUS XBOXAPI NtResumeThread(HANDLE ThreadHandle, PULONG PreviousSuspendCount);
NTSTATUS XBOXAPI NtSuspendThread(HANDLE ThreadHandle, PULONG PreviousSuspendCount);
NTSTATUS XBOXAPI NtYieldExecution(VOID);
NTSTATUS XBOXAPI ObReferenceObjectByHandle(HANDLE Handle, PVOID ObjectType, PVOID* ReturnedObject);
VOID XBOXFASTAPI ObfDereferenceObject(PVOID Object);
LONG XBOXAPI KeSetBasePriorityThread(PVOID Thread, LONG Increment);
LONG XBOXAPI KeQueryBasePriorityThread(PVOID Thread);
#define NtCurrentThread() ((HANDLE)-2)

/* Time. LARGE_INTEGER results are returned as 64-bit integers, which come back in EDX:EAX. */
LONGLONG XBOXAPI KeQueryPerformanceCounter(VOID);
LONGLONG XBOXAPI KeQueryPerformanceFrequency(VOID);
VOID XBOXAPI KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
ULONGLONG XBOXAPI KeQueryInterruptTime(VOID);
NTSTATUS XBOXAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                        PLARGE_INTEGER Interval);
VOID XBOXAPI KeStallExecutionProcessor(ULONG MicroSeconds);
XBOXDATA volatile ULONG KeTickCount;

/* Dispatcher objects and waits. */
VOID XBOXAPI KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG XBOXAPI KeSetEvent(PKEVENT Event, LONG Increment, BOOLEAN Wait);
NTSTATUS XBOXAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                       KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                       PLARGE_INTEGER Timeout);
NTSTATUS XBOXAPI NtCreateEvent(PHANDLE EventHandle, POBJECT_ATTRIBUTES ObjectAttributes,
                               EVENT_TYPE EventType, BOOLEAN InitialState);
NTSTATUS XBOXAPI NtSetEvent(HANDLE EventHandle, PLONG PreviousState);
NTSTATUS XBOXAPI NtWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS XBOXAPI NtClose(HANDLE Handle);
KIRQL XBOXAPI KeGetCurrentIrql(VOID);
KIRQL XBOXFASTAPI KfRaiseIrql(KIRQL NewIrql);
VOID XBOXFASTAPI KfLowerIrql(KIRQL NewIrql);

/* Interlocked operations (register calls). */
LONG XBOXFASTAPI InterlockedIncrement(volatile LONG* Addend);
LONG XBOXFASTAPI InterlockedDecrement(volatile LONG* Addend);
LONG XBOXFASTAPI InterlockedExchange(volatile LONG* Target, LONG Value);
LONG XBOXFASTAPI InterlockedCompareExchange(volatile LONG* Destination, LONG Exchange,
                                            LONG Comparand);

/* Memory. */
PVOID XBOXAPI ExAllocatePool(ULONG NumberOfBytes);
VOID XBOXAPI ExFreePool(PVOID P);
PVOID XBOXAPI MmAllocateContiguousMemory(ULONG NumberOfBytes);
VOID XBOXAPI MmFreeContiguousMemory(PVOID BaseAddress);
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

/* System control. */
VOID XBOXAPI HalReturnToFirmware(ULONG Routine);
VOID XBOXAPI KeBugCheck(ULONG BugCheckCode);

#endif /* ORV_GUEST_XBOXKRNL_H */
