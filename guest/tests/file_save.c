/* Keeps a save on the virtual hard disk: the first run creates it and ends with 0x100; a later
 * run finds it, checks what the first run wrote, rewrites it and ends with 0x200. Also reads a
 * raw partition and asks its IOCTLs. Any failed check ends the run with its number. */
#include "file_checks.h"

static UCHAR buffer[4096];
static ULONG info[16];

#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x70000
#define IOCTL_DISK_GET_PARTITION_INFO 0x74004

int start(void) {
  IO_STATUS_BLOCK io;
  HANDLE folder, save, raw, temp;
  LARGE_INTEGER at;
  NTSTATUS s;

  CHECK(1, Link("\\??\\T:", "\\Device\\Harddisk0\\Partition1\\TDATA\\4B56002A") == 0);
  CHECK(2, CreateFile(&folder, "\\??\\T:", FILE_LIST_DIRECTORY, FILE_OPEN_IF, FILE_DIRECTORY_FILE,
                      &io) == STATUS_SUCCESS);

  /* The raw partition: zeros where its file has no bytes, and its geometry. */
  CHECK(3, CreateFile(&raw, "\\Device\\Harddisk0\\Partition2", GENERIC_READ, FILE_OPEN, 0, &io) ==
               STATUS_SUCCESS);
  for (ULONG i = 0; i < sizeof buffer; ++i) buffer[i] = 0xAA;
  at.QuadPart = 0;
  s = NtReadFile(raw, 0, 0, 0, &io, buffer, sizeof buffer, &at);
  CHECK(4, s == STATUS_SUCCESS && io.Information == sizeof buffer && buffer[0] == 0 &&
               buffer[sizeof buffer - 1] == 0);
  s = NtDeviceIoControlFile(raw, 0, 0, 0, &io, IOCTL_DISK_GET_PARTITION_INFO, 0, 0, info, 32);
  CHECK(5, s == STATUS_SUCCESS && io.Information == 32 && info[0] == 0x8CA80000 && info[1] == 0 &&
               info[2] == 0x1F400000 && info[5] == 2);
  s = NtDeviceIoControlFile(raw, 0, 0, 0, &io, IOCTL_DISK_GET_DRIVE_GEOMETRY, 0, 0, info, 24);
  CHECK(6, s == STATUS_SUCCESS && info[0] == 0x1F400000 / 512 && info[2] == 12 && info[5] == 512);
  CHECK(7, NtDeviceIoControlFile(folder, 0, 0, 0, &io, IOCTL_DISK_GET_DRIVE_GEOMETRY, 0, 0, info,
                                 24) == STATUS_INVALID_DEVICE_REQUEST);

  /* A file the game deletes on the virtual hard disk is gone once closed. */
  CHECK(16, CreateFile(&temp, "\\??\\T:\\temp.dat", GENERIC_WRITE | DELETE, FILE_OVERWRITE_IF, 0,
                       &io) == STATUS_SUCCESS);
  buffer[0] = 1;
  CHECK(17, NtSetInformationFile(temp, &io, buffer, 1, FileDispositionInformation) == 0);
  CHECK(18, NtClose(temp) == STATUS_SUCCESS);
  CHECK(19, CreateFile(&temp, "\\??\\T:\\temp.dat", GENERIC_READ, FILE_OPEN, 0, &io) ==
                STATUS_OBJECT_NAME_NOT_FOUND);

  s = CreateFile(&save, "\\??\\T:\\save.dat", GENERIC_READ | GENERIC_WRITE, FILE_CREATE, 0, &io);
  if (s == STATUS_SUCCESS) {
    at.QuadPart = 0;
    CHECK(8, NtWriteFile(save, 0, 0, 0, &io, "save 1", 6, &at) == 0 && io.Information == 6);
    CHECK(9, NtFlushBuffersFile(save, &io) == STATUS_SUCCESS);
    PsTerminateSystemThread(0x100);
  }
  CHECK(10, s == STATUS_OBJECT_NAME_COLLISION);
  CHECK(11, CreateFile(&save, "\\??\\T:\\save.dat", GENERIC_READ | GENERIC_WRITE, FILE_OPEN, 0,
                       &io) == STATUS_SUCCESS);
  at.QuadPart = 0;
  s = NtReadFile(save, 0, 0, 0, &io, buffer, 64, &at);
  CHECK(12, s == STATUS_SUCCESS && io.Information == 6 && SameBytes(buffer, "save 1", 6));
  at.QuadPart = 0;
  CHECK(13, NtWriteFile(save, 0, 0, 0, &io, "save two", 8, &at) == 0);
  at.QuadPart = 8;
  CHECK(14, NtSetInformationFile(save, &io, &at, 8, FileEndOfFileInformation) == STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION* standard = (FILE_STANDARD_INFORMATION*)info;
  s = NtQueryInformationFile(save, &io, info, sizeof *standard, FileStandardInformation);
  CHECK(15, s == STATUS_SUCCESS && standard->EndOfFile.QuadPart == 8);
  PsTerminateSystemThread(0x200);
}
