/* Reads what the console says about itself: the settings of the video flags, region and language,
 * the AV pack's answer, the kernel's exported variables, and prints them through DbgPrint so that
 * the run log shows them. Built once as a North American and once as a European game. Also loads
 * and unloads a section, asks the PCI bus and ends with the number of the first failed check. */
#include "thread_checks.h"

static ULONG Setting(ULONG index) {
  ULONG type = 0, value = 0xFFFFFFFF, length = 0;
  CHECK(1, ExQueryNonVolatileSetting(index, &type, &value, 4, &length) == STATUS_SUCCESS);
  CHECK(2, type == 4 && length == 4);
  return value;
}

static int SameText(const ANSI_STRING* s, const char* text) {
  USHORT n = 0;
  while (text[n]) ++n;
  if (s->Length != n || s->MaximumLength != n + 1) return 0;
  for (USHORT i = 0; i <= n; ++i)
    if (s->Buffer[i] != text[i]) return 0;
  return 1;
}

int start(void) {
  ULONG av = 0;
  AvSendTVEncoderOption(0, AV_QUERY_AV_CAPABILITIES, 0, &av);
  AvSendTVEncoderOption(0, AV_QUERY_AV_CAPABILITIES, 0, 0);
  DbgPrint("video flags 0x%X, AV 0x%X, language %u, DVD region %u, AV region 0x%08X, "
           "game region %u\r\n",
           Setting(XC_VIDEO_FLAGS), av, Setting(XC_LANGUAGE), Setting(XC_DVD_REGION),
           Setting(XC_FACTORY_AV_REGION), Setting(XC_FACTORY_GAME_REGION));

  /* The whole settings image does not fit 16 bytes: the type and size still come back. */
  UCHAR image[256];
  ULONG type = 0, length = 0;
  CHECK(10, ExQueryNonVolatileSetting(XC_MAX_ALL, &type, image, 16, &length) ==
                STATUS_BUFFER_TOO_SMALL &&
                type == 3 && length == 256);
  CHECK(11, ExQueryNonVolatileSetting(XC_MAX_ALL, 0, image, 256, 0) == STATUS_SUCCESS);
  CHECK(12, image[0x2C] == Setting(XC_FACTORY_GAME_REGION) && image[0x34] == '0' &&
                image[0x90] == 1 && image[0xBC] == Setting(XC_DVD_REGION));
  CHECK(13, Setting(13) == 0);
  CHECK(14, ExQueryNonVolatileSetting(XC_LANGUAGE, 0, 0, 4, 0) == STATUS_SUCCESS);

  /* The kernel's variables. */
  CHECK(20, XboxKrnlVersion.Major == 1 && XboxKrnlVersion.Minor == 0 &&
                XboxKrnlVersion.Build == 5838 && XboxKrnlVersion.Qfe == 1);
  CHECK(21, XboxHardwareInfo.Flags == 0 && XboxHardwareInfo.GpuRevision == 0xA2 &&
                XboxHardwareInfo.McpRevision == 0xB1);
  CHECK(22, SameText(&XeImageFileName, "\\Device\\CdRom0\\default.xbe"));
  CHECK(23, SameText(&HalDiskModelNumber, "ORV-PORT VIRTUAL HDD"));
  CHECK(24, HalBootSMCVideoMode == 6);

  /* A section header's reference count at 0x18. */
  ULONG header[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  CHECK(30, XeLoadSection(header) == STATUS_SUCCESS && header[6] == 1);
  CHECK(31, XeUnloadSection(header) == STATUS_SUCCESS && header[6] == 0);
  CHECK(32, XeUnloadSection(header) == STATUS_SUCCESS && header[6] == 0);
  CHECK(33, XeLoadSection(0) == STATUS_INVALID_PARAMETER);

  ULONG pci[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  HalReadWritePCISpace(1, 0, 0x10, pci, 8, 0);
  CHECK(40, pci[0] == 0 && pci[1] == 0);
  HalReadWritePCISpace(0, 2, 0x4C, pci, 4, 1);
  DbgBreakPoint();

  /* Counted strings and memory patterns. */
  ANSI_STRING one, two;
  RtlInitAnsiString(&one, "Xbox");
  RtlInitAnsiString(&two, "XBOX");
  CHECK(50, one.Length == 4 && one.MaximumLength == 5);
  CHECK(51, !RtlEqualString(&one, &two, 0) && RtlEqualString(&one, &two, 1));
  RtlInitAnsiString(&two, 0);
  CHECK(52, two.Length == 0 && two.MaximumLength == 0 && two.Buffer == 0);
  ULONG words[4] = {0xABABABAB, 0xABABABAB, 0xABAB00AB, 0xABABABAB};
  CHECK(53, RtlCompareMemoryUlong(words, 15, 0xABABABAB) == 8);
  CHECK(54, RtlCompareMemoryUlong(words, 7, 0xABABABAB) == 4);

  /* Formatting: a bad string pointer, no %n, 64-bit values, widths. */
  DbgPrint("[%s] [%-6s] [%.2s] [%5d] [%08X] [%I64d] [%c%%] [%n]\n", (const char*)4, "ab", "xyz",
           -42, 0xBEEFu, -5000000000LL, 'k', (int*)0);
  DbgPrint(0);
  PsTerminateSystemThread(0);
}
