/* Names without handles: a file's full attributes by name, and the object directories ("\",
 * "\??" with the drive links, "\Device") listed one entry per call. Run in a game folder that the
 * test built (media/data.bin of 4096 bytes, media/readme.txt of 5). Ends with 0, or with the
 * number of the first failed check. */
#include "file_checks.h"

static NTSTATUS FullAttributes(HANDLE root, const char* name, FILE_NETWORK_OPEN_INFORMATION* info) {
  OBJECT_STRING string;
  OBJECT_ATTRIBUTES attributes = {root, &string, 0};
  InitString(&string, name);
  return NtQueryFullAttributesFile(&attributes, info);
}

static NTSTATUS OpenDirectory(HANDLE* handle, const char* name) {
  OBJECT_STRING string;
  OBJECT_ATTRIBUTES attributes = {0, &string, 0};
  InitString(&string, name);
  return NtOpenDirectoryObject(handle, &attributes);
}

static int NameIs(const OBJECT_STRING* name, const char* text) {
  return name->Length == TextLength(text) && SameBytes(name->Buffer, text, name->Length) &&
         name->Buffer[name->Length] == 0;
}

/* Lists a directory; true when it holds exactly the expected names, in order, each of the type. */
static int Lists(HANDLE directory, const char* const* names, const char* type, int count) {
  ULONG buffer[32], context = 99, returned = 0;
  OBJECT_DIRECTORY_INFORMATION* entry = (OBJECT_DIRECTORY_INFORMATION*)buffer;
  for (int i = 0;; ++i) {
    NTSTATUS s =
        NtQueryDirectoryObject(directory, buffer, sizeof buffer, i == 0, &context, &returned);
    if (i == count) return s == STATUS_NO_MORE_ENTRIES;
    if (s != STATUS_SUCCESS || !NameIs(&entry->Name, names[i]) ||
        !SameBytes(&entry->Type, type, 4) || context != (ULONG)i + 1 ||
        returned != 12u + entry->Name.Length + 1 || entry->Name.Buffer != (PCHAR)buffer + 12)
      return 0;
  }
}

static void Attributes(void) {
  FILE_NETWORK_OPEN_INFORMATION info;
  info.EndOfFile.QuadPart = 0;
  CHECK(1, FullAttributes(0, "\\??\\D:\\media\\data.bin", &info) == STATUS_SUCCESS);
  CHECK(2, info.EndOfFile.QuadPart == 4096 && info.AllocationSize.QuadPart >= 4096 &&
               (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
               info.LastWriteTime.QuadPart != 0);
  CHECK(3, FullAttributes(OBJ_DOS_DEVICES, "D:\\media\\readme.txt", &info) == STATUS_SUCCESS &&
               info.EndOfFile.QuadPart == 5);
  CHECK(4, FullAttributes(0, "\\Device\\CdRom0\\media", &info) == STATUS_SUCCESS &&
               (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  static const struct {
    const char* name;
    NTSTATUS status;
  } refused[] = {
      {"\\??\\D:\\media\\none.bin", STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\??\\D:\\nowhere\\none.bin", STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\??\\D:\\..\\outside.bin", STATUS_OBJECT_PATH_NOT_FOUND},
      {"\\??\\Q:\\media\\data.bin", STATUS_OBJECT_PATH_NOT_FOUND},
  };
  for (int i = 0; i < 4; ++i)
    CHECK(5, FullAttributes(0, refused[i].name, &info) == refused[i].status);
}

static void Directories(void) {
  static const char* const root[] = {"??", "Device"};
  static const char* const devices[] = {"CdRom0", "Harddisk0"};
  static const char* const drives[] = {"D:"};
  static const char* const two_drives[] = {"D:", "T:"};
  HANDLE directory, other;
  CHECK(21, OpenDirectory(&directory, "\\") == STATUS_SUCCESS);
  CHECK(22, Lists(directory, root, "Dire", 2));
  CHECK(23, NtClose(directory) == STATUS_SUCCESS);
  CHECK(24, OpenDirectory(&directory, "\\device\\") == STATUS_SUCCESS);
  CHECK(25, Lists(directory, devices, "Devi", 2));
  CHECK(26, OpenDirectory(&directory, "\\??") == STATUS_SUCCESS);
  CHECK(27, Lists(directory, drives, "Symb", 1));
  /* A drive linked now is listed at once. */
  CHECK(28, Link("\\??\\T:", "\\Device\\Harddisk0\\Partition1") == STATUS_SUCCESS);
  CHECK(29, Lists(directory, two_drives, "Symb", 2));
  /* A buffer too small for the entry: refused, with the length it needs. */
  ULONG small[3], context = 0, returned = 0;
  CHECK(30, NtQueryDirectoryObject(directory, small, sizeof small, 1, &context, &returned) ==
                    STATUS_BUFFER_TOO_SMALL &&
                returned == 12u + 2 + 1 && context == 0);
  /* Names under the directory's handle. */
  FILE_NETWORK_OPEN_INFORMATION info;
  CHECK(35, FullAttributes(directory, "D:\\media\\readme.txt", &info) == STATUS_SUCCESS &&
                info.EndOfFile.QuadPart == 5);
  OBJECT_STRING name;
  OBJECT_ATTRIBUTES under = {directory, &name, 0};
  InitString(&name, "T:");
  CHECK(36, NtOpenSymbolicLinkObject(&other, &under) == STATUS_SUCCESS);
  CHECK(37, NtClose(other) == STATUS_SUCCESS);
  CHECK(31, NtClose(directory) == STATUS_SUCCESS);
  CHECK(32, OpenDirectory(&other, "\\Nowhere") == STATUS_OBJECT_NAME_NOT_FOUND);
  CHECK(33, OpenDirectory(&other, "\\??\\D:") == STATUS_OBJECT_TYPE_MISMATCH);
  CHECK(34, NtQueryDirectoryObject((HANDLE)0x12345678, small, sizeof small, 1, &context, 0) ==
                STATUS_INVALID_HANDLE);
}

int start(void) {
  CHECK(100, Link("\\??\\D:", "\\Device\\CdRom0") == STATUS_SUCCESS);
  Attributes();
  Directories();
  PsTerminateSystemThread(0);
}
