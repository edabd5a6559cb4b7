// The console's settings: the EEPROM image and the non-volatile settings that the game asks for,
// and the values of the kernel's exported variables.
#include "core/kernel/settings.h"
#include "core/kernel/guest_address.h"

#include <cstring>

#include "core/kernel/exports.h"
#include "core/kernel/kernel.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"

namespace orv {
namespace {

// The console's hardware and kernel as the game sees them.
constexpr uint8_t kGpuRevision = 0xA2;
constexpr uint8_t kMcpRevision = 0xB1;
constexpr uint16_t kKernelVersion[4] = {1, 0, 5838, 1};  // major, minor, build, QFE
constexpr uint32_t kDiskCachePartitions = 3;
constexpr uint32_t kBootSmcVideoMode = 6;
constexpr uint32_t kObjectTypePoolTagOffset = 0x18;
constexpr uint32_t kCountedStringText = 8;  // the text follows the string header in its block

// EEPROM settings image: offsets and values.
constexpr uint32_t kSettingsImageSize = 256;
constexpr uint32_t kEepromGameRegion = 0x2C;
constexpr uint32_t kEepromSerialNumber = 0x34;
constexpr uint32_t kEepromVideoStandard = 0x58;
constexpr uint32_t kEepromLanguage = 0x90;
constexpr uint32_t kEepromDvdRegion = 0xBC;
// Needs at least 12 characters: BuildSettingsImage copies 12 without the terminator, and index 256
// hands out the same 12.
constexpr char kSerialNumber[] = "000000000000";
constexpr uint32_t kGameRegionNtsc = 1, kGameRegionPal = 4;
constexpr uint32_t kVideoStandardNtsc = 0x00400100, kVideoStandardPal = 0x00800300;
constexpr uint32_t kDvdRegionNtsc = 1, kDvdRegionPal = 2;
constexpr uint32_t kLanguageEnglish = 1;
constexpr uint32_t kVideoFlagsPal = 0x400000;
constexpr uint32_t kVideoFlagWidescreen = 0x10000;

constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeNumber = 4;

// Read afresh by each query, which rebuilds its image, so a SetConsoleRegion call shows from the
// next query on.
bool g_ntsc = true;

// The caller's buffer must hold kSettingsImageSize bytes. It is zeroed first because just a few
// fields are filled below, while the settings that return whole ranges hand out the bytes between
// them too.
void BuildSettingsImage(uint8_t* image) {
  memset(image, 0, kSettingsImageSize);
  image[kEepromGameRegion] = g_ntsc ? kGameRegionNtsc : kGameRegionPal;
  memcpy(image + kEepromSerialNumber, kSerialNumber, 12);
  // The three low bytes are stored lowest first: NTSC 0x00400100 becomes 00 01 40 at 0x58 to 0x5A.
  // The top byte is 0 for both regions, and the memset has already put it there.
  uint32_t video = g_ntsc ? kVideoStandardNtsc : kVideoStandardPal;
  for (int i = 0; i < 3; ++i)
    image[kEepromVideoStandard + i] = static_cast<uint8_t>(video >> (8 * i));
  image[kEepromLanguage] = kLanguageEnglish;
  image[kEepromDvdRegion] = g_ntsc ? kDvdRegionNtsc : kDvdRegionPal;
}

// A non-null bytes marks a binary value of size bytes; otherwise the value is number and size is
// 4. The bytes are borrowed and may lie in the image given to LookUp, so a Setting must not
// outlive that image.
struct Setting {
  const char* name;
  uint32_t type;
  uint32_t size;
  uint32_t number;       // the value of a number setting
  const uint8_t* bytes;  // the value of a binary setting
};

// The setting of an index; unknown indexes answer a number 0 under the name "?".
Setting LookUp(uint32_t index, const uint8_t* image) {
  static const char* const kTimeZoneNames[] = {"TIMEZONE_STD_NAME", "TIMEZONE_STD_DATE",
                                               "TIMEZONE_STD_BIAS", "TIMEZONE_DLT_NAME",
                                               "TIMEZONE_DLT_DATE", "TIMEZONE_DLT_BIAS"};
  static const uint8_t kZeros[16] = {};
  switch (index) {
    case 0:
      return {"TIMEZONE_BIAS", kTypeNumber, 4, 0, nullptr};
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      // Index 1 takes name 0 and index 6 takes name 5. kZeros has to be as long as the largest
      // size paired with it, 16 here.
      return {kTimeZoneNames[index - 1], kTypeBinary, 16, 0, kZeros};
    case 7:
      return {"LANGUAGE", kTypeNumber, 4, kLanguageEnglish, nullptr};
    case 8:
      return {"VIDEO_FLAGS", kTypeNumber, 4, VideoStandardFlags(), nullptr};
    case 9:
      return {"AUDIO_FLAGS", kTypeNumber, 4, 0, nullptr};
    case 10:
      return {"PARENTAL_CONTROL_GAMES", kTypeNumber, 4, 0, nullptr};
    case 11:
      return {"PARENTAL_CONTROL_PASSWORD", kTypeNumber, 4, 0, nullptr};
    case 12:
      return {"PARENTAL_CONTROL_MOVIES", kTypeNumber, 4, 0, nullptr};
    case 17:
      return {"MISC_FLAGS", kTypeNumber, 4, 0, nullptr};
    case 18:
      // BuildSettingsImage makes the same choice for the byte at 0xBC, which index 255 also hands
      // out, so the two must change together.
      return {"DVD_REGION", kTypeNumber, 4, g_ntsc ? kDvdRegionNtsc : kDvdRegionPal, nullptr};
    case 255:
      // 0x60 + 160 is 0x100, the exact end of the image, so neither number can grow alone. This
      // range takes in the language and DVD region bytes; the serial number and video standard lie
      // in the 48 bytes before it, index 511.
      return {"XC_MAX_OS", kTypeBinary, 160, 0, image + 0x60};
    case 256:
      return {"FACTORY_SERIAL_NUMBER", kTypeBinary, 12, 0, image + kEepromSerialNumber};
    case 257:
      return {"FACTORY_ETHERNET_ADDR", kTypeBinary, 6, 0, kZeros};
    case 259:
      return {"FACTORY_AV_REGION", kTypeNumber, 4, g_ntsc ? kVideoStandardNtsc : kVideoStandardPal,
              nullptr};
    case 260:
      return {"FACTORY_GAME_REGION", kTypeNumber, 4, g_ntsc ? kGameRegionNtsc : kGameRegionPal,
              nullptr};
    case 511:
      return {"XC_MAX_FACTORY", kTypeBinary, 48, 0, image + 0x30};
    case 0xFFFF:
      return {"XC_MAX_ALL", kTypeBinary, kSettingsImageSize, 0, image};
  }
  LogLine("%sExQueryNonVolatileSetting: unknown index 0x%X", kDetailPrefix, index);
  return {"?", kTypeNumber, 4, 0, nullptr};
}

// (index, type out, value out, value length, result length out)
uint64_t ExQueryNonVolatileSetting(uint32_t* args) {
  uint8_t image[kSettingsImageSize];
  BuildSettingsImage(image);
  Setting setting = LookUp(args[0], image);
  if (args[1] != 0) *At<uint32_t>(args[1]) = setting.type;
  // Type and size go out before the length check, so a caller with too small a buffer still learns
  // what it needs: index 255 with length 100 stores 160 here, then returns kStatusBufferTooSmall
  // with the value buffer untouched.
  if (args[4] != 0) *At<uint32_t>(args[4]) = setting.size;
  if (args[3] < setting.size) return kStatusBufferTooSmall;
  if (args[2] != 0) {
    if (setting.bytes != nullptr)
      memcpy(At<void>(args[2]), setting.bytes, setting.size);
    else
      memcpy(At<void>(args[2]), &setting.number, 4);
  }
  LogLine("%sExQueryNonVolatileSetting(%s) = 0x%X", kDetailPrefix, setting.name,
          setting.bytes != nullptr ? 0 : setting.number);
  return kStatusSuccess;
}

// A counted 8-bit string whose text lives in the same storage block, after its header.
void SetCountedString(uint16_t ordinal, const char* text) {
  // The block must hold 8 + length + 1 bytes. For "ORV-PORT VIRTUAL HDD" length is 20 and maximum
  // 21, as only maximum counts the terminator, so 29 bytes are used.
  uint8_t* block = VariableStorageOf(ordinal);
  uint16_t length = static_cast<uint16_t>(strlen(text));
  uint16_t maximum = static_cast<uint16_t>(length + 1);
  uint32_t buffer = Address(block + kCountedStringText);
  memcpy(block, &length, 2);
  memcpy(block + 2, &maximum, 2);
  memcpy(block + 4, &buffer, 4);
  memcpy(block + kCountedStringText, text, maximum);
}

// Copies exactly four characters and no terminator, so a tag must supply at least four.
void SetObjectTypeTag(uint16_t ordinal, const char tag[4]) {
  memcpy(VariableStorageOf(ordinal) + kObjectTypePoolTagOffset, tag, 4);
}

const KernelRegistration kSettingsRegistrations[] = {
    {kOrdExQueryNonVolatileSetting, ExQueryNonVolatileSetting},
};

}  // namespace

const KernelFamily kSettingsServices = {
    kSettingsRegistrations, sizeof kSettingsRegistrations / sizeof kSettingsRegistrations[0]};

void SetConsoleRegion(bool ntsc) {
  g_ntsc = ntsc;
}
bool ConsoleIsNtsc() {
  return g_ntsc;
}

uint32_t VideoStandardFlags() {
  // The two flags are separate bits: PAL with widescreen gives 0x410000, NTSC without it gives 0.
  return (g_ntsc ? 0 : kVideoFlagsPal) | (g_options.widescreen ? kVideoFlagWidescreen : 0);
}

void SetKernelVariables() {
  Store32(VariableStorageOf(kOrdKeTickCount), 0);
  Store32(VariableStorageOf(kOrdLaunchDataPage), 0);
  uint8_t* hardware = VariableStorageOf(kOrdXboxHardwareInfo);
  Store32(hardware, 0);
  hardware[4] = kGpuRevision;
  hardware[5] = kMcpRevision;
  // Copies four 16-bit numbers as they lie in memory, 8 bytes in all, which puts the build number
  // at offset 4.
  memcpy(VariableStorageOf(kOrdXboxKrnlVersion), kKernelVersion, sizeof kKernelVersion);
  SetCountedString(kOrdXeImageFileName, "\\Device\\CdRom0\\default.xbe");
  Store32(VariableStorageOf(kOrdHalDiskCachePartitionCount), kDiskCachePartitions);
  SetCountedString(kOrdHalDiskModelNumber, "ORV-PORT VIRTUAL HDD");
  SetCountedString(kOrdHalDiskSerialNumber, "ORV0000000000001");
  Store32(VariableStorageOf(kOrdHalBootSMCVideoMode), kBootSmcVideoMode);
  SetObjectTypeTag(kOrdExEventObjectType, "Even");
  SetObjectTypeTag(kOrdPsThreadObjectType, "Thre");
}

}  // namespace orv
