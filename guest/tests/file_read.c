/* Reads a game folder that the test built: opens, reads, seeks and lists files through D:, asks
 * for sizes, attributes and volume information, and checks the status of missing files, refused
 * writes and wrong handles. Ends with 0, or with the number of the first failed check. */
#include "file_checks.h"

static UCHAR buffer[8192];
/* One 512-byte area for the answers of the information, volume and directory queries. Each query
   overwrites the last, so the typed pointers into it are good only until the next one. */
static ULONG info[128];

/* As 7 is odd, the bytes repeat only after 256 offsets, so a read from a wrong place shows unless
   it is off by a multiple of 256. Offset 1000 gives 7000 mod 256 = 88, while offset 0 gives 0. */
static UCHAR Pattern(ULONG offset) { return (UCHAR)(offset * 7); }

/* The offset is the place in the file; the bytes themselves are compared from the start of the
   buffer. A count of 0 passes, so callers check io.Information as well. */
static int PatternAt(ULONG offset, ULONG count) {
  for (ULONG i = 0; i < count; ++i)
    if (buffer[i] != Pattern(offset + i)) return 0;
  return 1;
}

/* The next directory entry's name, or the status when there is none. */
static NTSTATUS NextEntry(HANDLE folder, POBJECT_STRING mask, BOOLEAN restart, const char** name,
                          ULONG* name_length) {
  IO_STATUS_BLOCK io;
  FILE_DIRECTORY_INFORMATION* entry = (FILE_DIRECTORY_INFORMATION*)info;
  NTSTATUS s = NtQueryDirectoryFile(folder, 0, 0, 0, &io, info, sizeof info,
                                    FileDirectoryInformation, mask, restart);
  if (s == 0) {
    *name = entry->FileName;
    *name_length = entry->FileNameLength;
    /* 64 is the offset of FileName in the entry, so the call must report exactly the fixed part
       plus the name. The -1 matches none of the statuses that callers compare with, so a wrong
       size fails their check. */
    if (io.Information != 64 + entry->FileNameLength) return -1;
  }
  /* On any status but 0 the name and length keep their old values; on success the name points into
     info and lasts until the next query. */
  return s;
}

int start(void) {
  IO_STATUS_BLOCK io;
  HANDLE file, other, folder, link;
  LARGE_INTEGER at;
  NTSTATUS s;

  CHECK(1, Link("\\??\\D:", "\\Device\\CdRom0") == STATUS_SUCCESS);
  /* The name differs from the first link only in case, so the collision shows that link names
     ignore case. */
  CHECK(2, Link("\\??\\d:", "\\Device\\Harddisk0\\Partition1") == STATUS_OBJECT_NAME_COLLISION);

  /* Cleared first so that the 1 (file opened) in the next check must come from the call. */
  io.Information = 0;
  s = CreateFile(&file, "\\??\\D:\\media\\data.bin", GENERIC_READ, FILE_OPEN,
                 FILE_NON_DIRECTORY_FILE, &io);
  CHECK(3, s == STATUS_SUCCESS && io.Information == 1);
  at.QuadPart = 0;
  s = NtReadFile(file, 0, 0, 0, &io, buffer, 16, &at);
  CHECK(4, s == STATUS_SUCCESS && io.Information == 16 && PatternAt(0, 16));

  /* Seek, then read at the current position. */
  at.QuadPart = 1000;
  CHECK(5, NtSetInformationFile(file, &io, &at, 8, FilePositionInformation) == STATUS_SUCCESS);
  s = NtReadFile(file, 0, 0, 0, &io, buffer, 100, 0);
  CHECK(6, s == STATUS_SUCCESS && io.Information == 100 && PatternAt(1000, 100));
  /* Cleared so that the call has to supply the position: 1000 from the seek plus the 100 bytes
     read. */
  at.QuadPart = 0;
  CHECK(7, NtQueryInformationFile(file, &io, &at, 8, FilePositionInformation) == STATUS_SUCCESS &&
               at.QuadPart == 1100 && io.Information == 8);
  /* The file has 4096 bytes, so 200 bytes from 4000 give a short read of 96 that still succeeds;
     only a read starting at the end, as in the next one, gives STATUS_END_OF_FILE. */
  at.QuadPart = 4000;
  s = NtReadFile(file, 0, 0, 0, &io, buffer, 200, &at);
  CHECK(8, s == STATUS_SUCCESS && io.Information == 96 && PatternAt(4000, 96));
  at.QuadPart = 4096;
  CHECK(9, NtReadFile(file, 0, 0, 0, &io, buffer, 10, &at) == STATUS_END_OF_FILE);

  /* Sizes and attributes. */
  FILE_STANDARD_INFORMATION* standard = (FILE_STANDARD_INFORMATION*)info;
  s = NtQueryInformationFile(file, &io, info, sizeof *standard, FileStandardInformation);
  CHECK(10, s == STATUS_SUCCESS && standard->EndOfFile.QuadPart == 4096 && !standard->Directory);
  FILE_NETWORK_OPEN_INFORMATION* open = (FILE_NETWORK_OPEN_INFORMATION*)info;
  s = NtQueryInformationFile(file, &io, info, sizeof *open, FileNetworkOpenInformation);
  CHECK(11, s == STATUS_SUCCESS && open->EndOfFile.QuadPart == 4096 &&
                (open->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                open->LastWriteTime.QuadPart != 0);
  FILE_BASIC_INFORMATION* basic = (FILE_BASIC_INFORMATION*)info;
  s = NtQueryInformationFile(file, &io, info, 40, FileBasicInformation);
  CHECK(12, s == STATUS_SUCCESS && (basic->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0);

  /* The disc is read-only: writes fail, creation is denied, deletion is not allowed. */
  at.QuadPart = 0;
  CHECK(13, NtWriteFile(file, 0, 0, 0, &io, buffer, 4, &at) == STATUS_ACCESS_DENIED);
  /* Opening an existing file for writing is expected to succeed even on the disc; it is creating a
     new one that the open itself refuses. */
  CHECK(14, CreateFile(&other, "\\??\\D:\\media\\data.bin", GENERIC_WRITE, FILE_OPEN, 0, &io) ==
                STATUS_SUCCESS);
  CHECK(15, CreateFile(&other, "\\??\\D:\\media\\new.bin", GENERIC_WRITE, FILE_CREATE, 0, &io) ==
                STATUS_ACCESS_DENIED);
  /* The one-byte disposition structure is the delete flag, so this asks for deletion. */
  buffer[0] = 1;
  CHECK(16, NtSetInformationFile(file, &io, buffer, 1, FileDispositionInformation) ==
                STATUS_NOT_IMPLEMENTED);

  /* Missing files and folders, and handles that are none. */
  CHECK(17, CreateFile(&other, "\\??\\D:\\media\\missing.bin", GENERIC_READ, FILE_OPEN, 0, &io) ==
                STATUS_OBJECT_NAME_NOT_FOUND);
  /* Here the folder is missing and not just the last name, which has a status of its own. */
  CHECK(18, CreateFile(&other, "\\??\\D:\\nowhere\\x.bin", GENERIC_READ, FILE_OPEN, 0, &io) ==
                STATUS_OBJECT_PATH_NOT_FOUND);
  CHECK(19, NtReadFile((HANDLE)0x1234, 0, 0, 0, &io, buffer, 4, &at) == STATUS_INVALID_HANDLE);
  CHECK(20, NtQueryInformationFile((HANDLE)0x1234, &io, info, 24, FileStandardInformation) ==
                STATUS_INVALID_HANDLE);

  /* Volume size of the virtual disk. */
  FILE_FS_SIZE_INFORMATION* size = (FILE_FS_SIZE_INFORMATION*)info;
  s = NtQueryVolumeInformationFile(file, &io, info, sizeof *size, FileFsSizeInformation);
  /* A unit is 32 x 512 = 16384 bytes, so the total is 321248 x 16384 = 5263327232 bytes, and the
     free space may be at most 0x40000 units, which is 4 GiB. */
  CHECK(21, s == STATUS_SUCCESS && io.Information == 24 &&
                size->TotalAllocationUnits.QuadPart == 321248 &&
                size->AvailableAllocationUnits.QuadPart <= 0x40000 &&
                size->SectorsPerAllocationUnit == 32 && size->BytesPerSector == 512);

  /* Listing: two files, then no more; a mask; an empty folder; refused masks and classes. */
  CHECK(22, CreateFile(&folder, "\\??\\D:\\media", FILE_LIST_DIRECTORY, FILE_OPEN,
                       FILE_DIRECTORY_FILE, &io) == STATUS_SUCCESS);
  const char* name;
  ULONG length;
  int seen_data = 0, seen_readme = 0;
  /* The order of the entries is left open. Only the first call restarts the scan, and the counters
     must both end at 1, so an entry listed twice fails as surely as one left out. */
  for (int i = 0; i < 2; ++i) {
    CHECK(23, NextEntry(folder, 0, i == 0, &name, &length) == STATUS_SUCCESS);
    FILE_DIRECTORY_INFORMATION* entry = (FILE_DIRECTORY_INFORMATION*)info;
    /* The allocation size is the file's 4096 bytes rounded up to one whole unit of 16384. */
    if (length == 8 && SameBytes(name, "data.bin", 8) && entry->EndOfFile.QuadPart == 4096 &&
        entry->AllocationSize.QuadPart == 16384)
      ++seen_data;
    if (length == 10 && SameBytes(name, "readme.txt", 10) && entry->EndOfFile.QuadPart == 5)
      ++seen_readme;
  }
  CHECK(24, seen_data == 1 && seen_readme == 1);
  CHECK(25, NextEntry(folder, 0, 0, &name, &length) == STATUS_NO_MORE_FILES);
  OBJECT_STRING mask;
  /* Upper case on purpose, as the mask must match readme.txt whatever the case. The restart is
     needed because the scan above has reached its end. */
  InitString(&mask, "*.TXT");
  CHECK(26, NextEntry(folder, &mask, 1, &name, &length) == STATUS_SUCCESS && length == 10 &&
                SameBytes(name, "readme.txt", 10) &&
                NextEntry(folder, &mask, 0, &name, &length) == STATUS_NO_MORE_FILES);
  /* A first query that finds nothing gives STATUS_NO_SUCH_FILE; STATUS_NO_MORE_FILES is for a scan
     that has already returned entries. */
  CHECK(27, CreateFile(&other, "\\??\\D:\\empty", FILE_LIST_DIRECTORY, FILE_OPEN,
                       FILE_DIRECTORY_FILE, &io) == STATUS_SUCCESS &&
                NextEntry(other, 0, 1, &name, &length) == STATUS_NO_SUCH_FILE);
  InitString(&mask, "a:b");
  CHECK(28, NextEntry(folder, &mask, 1, &name, &length) == STATUS_INVALID_PARAMETER);
  CHECK(29, NtQueryDirectoryFile(folder, 0, 0, 0, &io, info, sizeof info, 3, 0, 1) ==
                STATUS_INVALID_PARAMETER);
  CHECK(30, NextEntry(file, 0, 1, &name, &length) == STATUS_INVALID_HANDLE);

  /* Names in another case, and a name relative to an open folder. */
  CHECK(31, CreateFile(&other, "\\??\\D:\\MEDIA\\README.TXT", GENERIC_READ, FILE_OPEN, 0, &io) ==
                STATUS_SUCCESS);
  OBJECT_STRING relative;
  /* The open folder is the root here, so the name has no leading backslash, and the folder must
     not be closed before this point. */
  OBJECT_ATTRIBUTES attributes = {folder, &relative, 0};
  InitString(&relative, "readme.txt");
  s = NtOpenFile(&other, GENERIC_READ | SYNCHRONIZE, &attributes, &io, 0, 0);
  at.QuadPart = 0;
  CHECK(32, s == STATUS_SUCCESS && NtReadFile(other, 0, 0, 0, &io, buffer, 64, &at) == 0 &&
                io.Information == 5 && SameBytes(buffer, "hello", 5));

  /* The link as an object. */
  OBJECT_STRING link_name;
  OBJECT_ATTRIBUTES link_attributes = {0, &link_name, 0};
  InitString(&link_name, "\\??\\D:");
  CHECK(33, NtOpenSymbolicLinkObject(&link, &link_attributes) == STATUS_SUCCESS);
  /* Room for 8 characters where the target needs 14: the call must fail and still report the full
     length, so that a caller can size its buffer. */
  OBJECT_STRING target = {0, 8, (PCHAR)buffer};
  ULONG target_length = 0;
  CHECK(34, NtQuerySymbolicLinkObject(link, &target, &target_length) == STATUS_BUFFER_TOO_SMALL &&
                target_length == 14);
  target.MaximumLength = 64;
  CHECK(35, NtQuerySymbolicLinkObject(link, &target, 0) == STATUS_SUCCESS && target.Length == 14 &&
                SameBytes(buffer, "\\Device\\CdRom0", 14));
  CHECK(36, NtQuerySymbolicLinkObject((HANDLE)0x4C4E0040, &target, 0) == STATUS_INVALID_HANDLE);
  CHECK(37, NtClose(link) == STATUS_SUCCESS);

  /* A read signals the event it names. */
  HANDLE event;
  LARGE_INTEGER no_wait;
  no_wait.QuadPart = 0;
  /* A notification event stays signalled once set, and this one starts unsignalled. The zero
     timeout polls without blocking, so the first wait proves that the signal seen later came from
     the read. */
  CHECK(38, NtCreateEvent(&event, 0, NotificationEvent, 0) == STATUS_SUCCESS);
  CHECK(39, NtWaitForSingleObject(event, 0, &no_wait) == STATUS_TIMEOUT);
  at.QuadPart = 0;
  CHECK(40, NtReadFile(file, event, 0, 0, &io, buffer, 16, &at) == STATUS_SUCCESS);
  CHECK(41, NtWaitForSingleObject(event, 0, &no_wait) == STATUS_SUCCESS);

  /* Closed handles are handles no more. */
  CHECK(42, NtClose(file) == STATUS_SUCCESS && NtClose(folder) == STATUS_SUCCESS);
  /* The handle was valid until just now, so this catches a table that keeps closed entries, which
     a made-up handle like 0x1234 would not. */
  CHECK(43, NtReadFile(file, 0, 0, 0, &io, buffer, 4, &at) == STATUS_INVALID_HANDLE);
  CHECK(44, NtQueryDirectoryFile(folder, 0, 0, 0, &io, info, sizeof info,
                                 FileDirectoryInformation, 0, 1) == STATUS_INVALID_HANDLE);
  PsTerminateSystemThread(0);
}
