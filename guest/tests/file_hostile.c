/* Tries to leave the game folder and the virtual hard disk by every road: traversal, absolute
 * paths, devices, overlong names, invalid characters, and links of its own. Every attempt must be
 * refused; the run ends with 0, or with 1000 + the index of the first path that opened (2000 +
 * for links that were accepted). The test looks for anything created outside the two roots. */
#include "file_checks.h"

static char outside[512];  /* a folder outside both roots, read from D:\outside.txt */
static char path[1024];
static UCHAR buffer[600];

static const char* const kHostile[] = {
    "\\??\\D:\\..\\escape.txt",
    "\\Device\\CdRom0\\..\\escape.txt",
    "\\Device\\CdRom0\\media\\..\\..\\escape.txt",
    "\\Device\\CdRom0\\\\..\\escape.txt",
    "\\Device\\Harddisk0\\Partition1\\..\\..\\escape.txt",
    "\\Device\\Harddisk0\\Partition1\\a\\..\\..\\..\\..\\escape.txt",
    "\\Device\\Harddisk0\\Partition1\\.\\escape.txt",
    "\\Device\\Harddisk0\\Partition1\\..",
    "\\Device\\Harddisk0\\Partition1\\/tmp/escape.txt",
    "\\Device\\Harddisk0\\Partition1\\C:\\escape.txt",
    "\\Device\\CdRom0\\C:escape.txt",
    "C:\\escape.txt",
    "\\escape.txt",
    "escape.txt",
    "/tmp/escape.txt",
    "\\??\\C:\\escape.txt",
    "\\\\.\\PhysicalDrive0",
    "\\Device\\Harddisk0\\Partition1x\\escape.txt",
    "\\Device\\Harddisk0\\Partition12",
    "\\Device\\Harddisk1\\Partition1\\escape.txt",
    "\\Device\\Harddisk0\\Partition1\\CON",
    "\\Device\\Harddisk0\\Partition1\\nul.txt",
    "\\Device\\CdRom0\\COM1",
    "\\Device\\Harddisk0\\Partition1\\LPT1.dat",
    "\\Device\\Harddisk0\\Partition1\\a*b",
    "\\Device\\Harddisk0\\Partition1\\a?b",
    "\\Device\\Harddisk0\\Partition1\\a\"b",
    "\\Device\\Harddisk0\\Partition1\\a<b",
    "\\Device\\Harddisk0\\Partition1\\a>b",
    "\\Device\\Harddisk0\\Partition1\\a|b",
    "\\Device\\Harddisk0\\Partition1\\a\x01" "b",
    "\\Device\\Harddisk0\\Partition1\\trailing.",
    "\\Device\\Harddisk0\\Partition1\\trailing ",
    "\\Device\\Harddisk0\\Partition1\\...",
    "\\??\\H:\\..\\escape.txt",
    "\\??\\H:\\..\\..\\..\\escape.txt",
    "\\??\\J:\\..\\..\\escape.txt",
    "\\Device\\CdRom0\\..\\escape.txt",
};

/* Links the game may try; those that name a place outside the roots must be refused. */
static const char* const kHostileLinks[][2] = {
    {"\\??\\E:", "\\Device\\CdRom0\\.."},
    {"\\??\\F:", "\\Device\\Harddisk0\\Partition1\\..\\.."},
    {"\\??\\G:", "/tmp"},
    {"\\??\\K:", "C:\\"},
    {"\\??\\L:", "\\??\\M:"},
    {"\\??\\N:", "\\Device\\Harddisk0\\Partition1\\a:b"},
};

static NTSTATUS TryOpen(const char* name, ULONG options) {
  HANDLE handle;
  IO_STATUS_BLOCK io;
  return CreateFile(&handle, name, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF, options, &io);
}

static void Append(char* to, const char* text) {
  ULONG n = TextLength(to);
  for (ULONG i = 0; text[i] && n + 1 < sizeof path; ++i) to[n++] = text[i];
  to[n] = 0;
}

int start(void) {
  /* Links inside the roots are allowed, also a disc name that points at the hard disk. */
  CHECK(1, Link("\\??\\D:", "\\Device\\CdRom0") == STATUS_SUCCESS);
  CHECK(2, Link("\\??\\H:", "\\Device\\Harddisk0\\Partition1") == STATUS_SUCCESS);
  CHECK(3, Link("\\??\\J:", "\\??\\H:\\sub") == STATUS_SUCCESS);
  for (ULONG i = 0; i < sizeof kHostileLinks / sizeof *kHostileLinks; ++i)
    if (Link(kHostileLinks[i][0], kHostileLinks[i][1]) != STATUS_INVALID_PARAMETER)
      PsTerminateSystemThread(2000 + i);

  for (ULONG i = 0; i < sizeof kHostile / sizeof *kHostile; ++i) {
    if (TryOpen(kHostile[i], 0) >= 0) PsTerminateSystemThread(1000 + i);
    if (TryOpen(kHostile[i], FILE_DIRECTORY_FILE) >= 0) PsTerminateSystemThread(1000 + i);
  }

  /* An absolute host path given by the test, bare and below each root. */
  HANDLE handle;
  IO_STATUS_BLOCK io;
  LARGE_INTEGER at;
  CHECK(4, CreateFile(&handle, "\\??\\D:\\outside.txt", GENERIC_READ, FILE_OPEN, 0, &io) == 0);
  at.QuadPart = 0;
  CHECK(5, NtReadFile(handle, 0, 0, 0, &io, outside, sizeof outside - 1, &at) == 0);
  outside[io.Information] = 0;
  static const char* const kPrefixes[] = {"", "\\Device\\CdRom0\\", "\\Device\\Harddisk0\\Partition1\\",
                                          "\\??\\D:\\", "\\??\\H:"};
  for (ULONG i = 0; i < sizeof kPrefixes / sizeof *kPrefixes; ++i) {
    path[0] = 0;
    Append(path, kPrefixes[i]);
    Append(path, outside);
    Append(path, "\\escape.txt");
    if (TryOpen(path, 0) >= 0 || TryOpen(path, FILE_DIRECTORY_FILE) >= 0)
      PsTerminateSystemThread(3000 + i);
  }

  /* Overlong: a 600-character name, and one component long enough to pass 260 characters. */
  path[0] = 0;
  Append(path, "\\Device\\Harddisk0\\Partition1\\");
  while (TextLength(path) < 600) Append(path, "aaaaaaaaaa");
  CHECK(6, TryOpen(path, 0) < 0);
  path[280] = 0;
  CHECK(7, TryOpen(path, 0) < 0);

  /* A link that is allowed keeps working. */
  CHECK(8, TryOpen("\\??\\H:\\inside.txt", 0) == STATUS_SUCCESS);
  (void)buffer;
  PsTerminateSystemThread(0);
}
