/* File services for the file guests: the exports that xboxkrnl.h does not declare, the Xbox
 * structures they take, and small helpers to build object names. CHECK ends the thread with the
 * number of the first failed check, which the run log shows. */
#ifndef ORV_GUEST_FILE_CHECKS_H
#define ORV_GUEST_FILE_CHECKS_H

#include <xboxkrnl.h>

/* The number becomes the thread's exit status, so it must differ from the other checks of the
   guest and from the status that means success. The thread ends at the first failure, so a later
   check may rely on the earlier ones having held. The condition is evaluated once and may contain
   the call under test. */
#define CHECK(number, condition) \
  do {                           \
    if (!(condition)) PsTerminateSystemThread(number); \
  } while (0)

#define OBJ_DOS_DEVICES ((HANDLE)0xFFFFFFFD)

/* Access, dispositions and options. */
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define DELETE 0x00010000
#define SYNCHRONIZE 0x00100000
#define FILE_LIST_DIRECTORY 0x00000001
#define FILE_SUPERSEDE 0
#define FILE_OPEN 1
#define FILE_CREATE 2
#define FILE_OPEN_IF 3
#define FILE_OVERWRITE 4
#define FILE_OVERWRITE_IF 5
#define FILE_DIRECTORY_FILE 0x01
/* With this option the kernel keeps a current position for the handle, which is what lets
   NtReadFile take a null offset. It needs SYNCHRONIZE access, which CreateFile below adds. */
#define FILE_SYNCHRONOUS_IO_NONALERT 0x20
#define FILE_NON_DIRECTORY_FILE 0x40
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_DIRECTORY 0x10

/* Status values. */
#define STATUS_NO_MORE_FILES ((NTSTATUS)0x80000006L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_FILE ((NTSTATUS)0xC000000FL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_END_OF_FILE ((NTSTATUS)0xC0000011L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)
/* Warnings (0x8...) and errors (0xC...) are both negative as a signed NTSTATUS, so a test for >= 0
   does not take the end of a listing for a success. */
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001AL)

/* Information classes. */
#define FileDirectoryInformation 1
#define FileBasicInformation 4
#define FileStandardInformation 5
#define FileDispositionInformation 13
#define FilePositionInformation 14
#define FileEndOfFileInformation 20
#define FileNetworkOpenInformation 34
/* Volume classes are numbered apart from the file classes above, so 3 means sizes only to
   NtQueryVolumeInformationFile; file_read.c expects NtQueryDirectoryFile to refuse the same 3. */
#define FileFsSizeInformation 3

/* Four times and the attributes make 36 bytes, which 8-byte alignment pads to 40, the length that
   file_read.c passes. */
typedef struct {
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  ULONG FileAttributes;
} FILE_BASIC_INFORMATION;

typedef struct {
  LARGE_INTEGER AllocationSize, EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending, Directory;
} FILE_STANDARD_INFORMATION;

typedef struct {
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  LARGE_INTEGER AllocationSize, EndOfFile;
  ULONG FileAttributes;
} FILE_NETWORK_OPEN_INFORMATION;

typedef struct {
  LARGE_INTEGER TotalAllocationUnits, AvailableAllocationUnits;
  ULONG SectorsPerAllocationUnit, BytesPerSector;
} FILE_FS_SIZE_INFORMATION;

/* The fixed part is 4 + 4 + 32 + 16 + 4 + 4 = 64 bytes, and the name starts right there, so use
   that offset and not sizeof, which includes padding. FileNameLength alone bounds the name; don't
   count on a terminator. EndOfFile comes before AllocationSize here, the reverse of the two file
   structures above. */
typedef struct {
  ULONG NextEntryOffset, FileIndex;
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  LARGE_INTEGER EndOfFile, AllocationSize;
  ULONG FileAttributes, FileNameLength;
  CHAR FileName[1];
} FILE_DIRECTORY_INFORMATION;

NTSTATUS XBOXAPI NtOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                            POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                            ULONG ShareAccess, ULONG OpenOptions);
NTSTATUS XBOXAPI NtQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                        PVOID FileInformation, ULONG Length, ULONG InfoClass);
NTSTATUS XBOXAPI NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                      PVOID FileInformation, ULONG Length, ULONG InfoClass);
NTSTATUS XBOXAPI NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                              PVOID FsInformation, ULONG Length, ULONG InfoClass);
/* Unlike the Windows NT call of this name, it has no ReturnSingleEntry parameter, and the mask is
   a string of 8-bit characters. */
NTSTATUS XBOXAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine,
                                      PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                      PVOID FileInformation, ULONG Length, ULONG InfoClass,
                                      POBJECT_STRING FileMask, BOOLEAN RestartScan);
NTSTATUS XBOXAPI NtFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock);
NTSTATUS XBOXAPI NtDeviceIoControlFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine,
                                       PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                       ULONG IoControlCode, PVOID InputBuffer,
                                       ULONG InputBufferLength, PVOID OutputBuffer,
                                       ULONG OutputBufferLength);
NTSTATUS XBOXAPI IoCreateSymbolicLink(POBJECT_STRING SymbolicLinkName, POBJECT_STRING DeviceName);
NTSTATUS XBOXAPI IoDeleteSymbolicLink(POBJECT_STRING SymbolicLinkName);
NTSTATUS XBOXAPI NtOpenSymbolicLinkObject(PHANDLE LinkHandle, POBJECT_ATTRIBUTES ObjectAttributes);
/* LinkTarget is both input and output: the caller sets Buffer and MaximumLength, and the call sets
   Length. ReturnedLength may be null. */
NTSTATUS XBOXAPI NtQuerySymbolicLinkObject(HANDLE LinkHandle, POBJECT_STRING LinkTarget,
                                           PULONG ReturnedLength);
NTSTATUS XBOXAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes,
                                           FILE_NETWORK_OPEN_INFORMATION* Information);
NTSTATUS XBOXAPI NtOpenDirectoryObject(PHANDLE DirectoryHandle,
                                       POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS XBOXAPI NtQueryDirectoryObject(HANDLE DirectoryHandle, PVOID Buffer, ULONG Length,
                                        BOOLEAN RestartScan, PULONG Context,
                                        PULONG ReturnedLength);

/* An object directory's entry: the name as a counted string, the pool tag of its type, then the
 * name's text. */
typedef struct {
  OBJECT_STRING Name;
  ULONG Type;
} OBJECT_DIRECTORY_INFORMATION;

static inline ULONG TextLength(const char* text) {
  ULONG n = 0;
  while (text[n]) ++n;
  return n;
}

/* Stores the pointer without copying, so the text must outlive the string. Length leaves out the
   terminator and MaximumLength includes it: "a:b" gives 3 and 4. Both are 16-bit, so the text must
   stay below 65535 characters. */
static inline void InitString(OBJECT_STRING* string, const char* text) {
  string->Length = (USHORT)TextLength(text);
  string->MaximumLength = (USHORT)(string->Length + 1);
  string->Buffer = (PCHAR)text;
}

/* Returns 1 for equal, the opposite sense of memcmp, and also 1 when n is 0. Zero bytes don't stop
   it, so it suits names that are counted and not terminated. */
static inline int SameBytes(const void* a, const void* b, ULONG n) {
  const UCHAR* x = (const UCHAR*)a;
  const UCHAR* y = (const UCHAR*)b;
  for (ULONG i = 0; i < n; ++i)
    if (x[i] != y[i]) return 0;
  return 1;
}

/* Opens or creates the object name with NtCreateFile. */
static inline NTSTATUS CreateFile(HANDLE* handle, const char* name, ACCESS_MASK access,
                                  ULONG disposition, ULONG options, IO_STATUS_BLOCK* io) {
  /* The root directory is 0, so the name must be a full object path; for a name relative to an
     open folder, fill OBJECT_ATTRIBUTES by hand as file_read.c does. Both locals need to live only
     for the call. */
  OBJECT_STRING string;
  OBJECT_ATTRIBUTES attributes = {0, &string, 0};
  InitString(&string, name);
  /* SYNCHRONIZE and the synchronous option belong together, and adding them here gives each handle
     from this helper a file position. */
  return NtCreateFile(handle, access | SYNCHRONIZE, &attributes, io, 0, FILE_ATTRIBUTE_NORMAL, 0,
                      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT);
}

/* The first argument is the new link and the second the existing place it stands for. A name
   already taken is not replaced: the caller gets the status back and has to check it. */
static inline NTSTATUS Link(const char* name, const char* target) {
  OBJECT_STRING link, device;
  InitString(&link, name);
  InitString(&device, target);
  return IoCreateSymbolicLink(&link, &device);
}

#endif
