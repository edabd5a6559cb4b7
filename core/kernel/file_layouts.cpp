// NT information class layouts: fixed-size records of little-endian fields.
#include "core/kernel/file_layouts.h"

#include <algorithm>
#include <cstring>

namespace orv {
namespace {

// File information classes.
constexpr uint32_t kFileBasicInformation = 4;
constexpr uint32_t kFileStandardInformation = 5;
constexpr uint32_t kFileInternalInformation = 6;
constexpr uint32_t kFileEaInformation = 7;
constexpr uint32_t kFileAccessInformation = 8;
constexpr uint32_t kFilePositionInformation = 14;
constexpr uint32_t kFileModeInformation = 16;
constexpr uint32_t kFileAlignmentInformation = 17;
constexpr uint32_t kFileNetworkOpenInformation = 34;
// Volume information classes.
constexpr uint32_t kFileFsVolumeInformation = 1;
constexpr uint32_t kFileFsSizeInformation = 3;
constexpr uint32_t kFileFsDeviceInformation = 4;
constexpr uint32_t kFileFsAttributeInformation = 5;
constexpr uint32_t kFileFsFullSizeInformation = 7;

constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kSynchronousIoNonAlert = 0x20;  // the mode of every handle the game opens
constexpr uint32_t kFileDeviceDisk = 7;
constexpr uint32_t kCasePreservedAndUnicode = 0x6;
constexpr uint32_t kLongestComponent = 255;
// The file system name the volume attribute class reports.
constexpr char kFileSystemName[] = "FATX";

// The fixed size of each class's record.
uint32_t FileRecordSize(uint32_t info_class) {
  // The sizes include trailing padding: basic information is four 8-byte times, 4 bytes of
  // attributes and 4 of padding, 40 in all. Zero means that the class is not supported, which
  // works as a marker because no supported record is empty.
  switch (info_class) {
    case kFileBasicInformation:
      return 40;
    case kFileStandardInformation:
      return 24;
    case kFileInternalInformation:
    case kFilePositionInformation:
      return 8;
    case kFileEaInformation:
    case kFileAccessInformation:
    case kFileModeInformation:
    case kFileAlignmentInformation:
      return 4;
    case kFileNetworkOpenInformation:
      return 56;
    default:
      return 0;
  }
}

// Copied with memcpy because the buffer comes from the game and need not be aligned for the value.
void Put32(uint8_t* p, uint32_t value) {
  memcpy(p, &value, 4);
}
void Put64(uint8_t* p, uint64_t value) {
  memcpy(p, &value, 8);
}

// Fills 32 bytes, which is why the fields after the times start at offset 32 in both records that
// use it.
void PutTimes(uint8_t* out, const plat::HostFileRecord& file) {
  Put64(out, file.creation_time);
  Put64(out + 8, file.access_time);
  Put64(out + 16, file.write_time);
  Put64(out + 24, file.change_time);
}

// For requests turned down before anything is written: the false flag makes the caller leave the
// game's I/O status block as it was.
EncodedInformation Refused(uint32_t status) {
  return EncodedInformation{status, 0, false};
}

// For answers that did fill the buffer. The status need not be success: a name that was cut is
// also reported this way, with its byte count.
EncodedInformation Written(uint32_t status, uint32_t information) {
  return EncodedInformation{status, information, true};
}

}  // namespace

EncodedInformation EncodeFileInformation(const plat::HostFileRecord& file, uint32_t info_class,
                                         uint8_t* out, uint32_t length) {
  const uint32_t size = FileRecordSize(info_class);
  // The class is judged before the length, so an unknown class gets the invalid-class status even
  // with a buffer of 0 bytes.
  if (size == 0) return Refused(plat::kNtStatusInvalidInfoClass);
  if (length < size) return Refused(plat::kNtStatusInfoLengthMismatch);
  // Clears the padding and the fields that the cases below leave out, so no old bytes of the
  // buffer show through. Only the record's own size is cleared; the rest of a longer buffer is
  // untouched.
  memset(out, 0, size);
  switch (info_class) {
    case kFileBasicInformation:
      PutTimes(out, file);
      Put32(out + 32, file.attributes);
      break;
    case kFileStandardInformation:
      Put64(out, file.allocation_size);
      Put64(out + 8, file.end_of_file);
      Put32(out + 16, file.link_count);
      out[20] = file.delete_pending ? 1 : 0;
      out[21] = file.folder ? 1 : 0;
      break;
    case kFileInternalInformation:
      Put64(out, file.file_id);
      break;
    case kFileAccessInformation:
      Put32(out, file.access);
      break;
    case kFilePositionInformation:
      Put64(out, file.position);
      break;
    case kFileModeInformation:
      Put32(out, kSynchronousIoNonAlert);
      break;
    case kFileNetworkOpenInformation:
      PutTimes(out, file);
      Put64(out + 32, file.allocation_size);
      Put64(out + 40, file.end_of_file);
      Put32(out + 48, file.attributes);
      break;
    default:  // extended attributes and alignment: zero
      break;
  }
  return Written(kStatusSuccess, size);
}

EncodedInformation EncodeVolumeInformation(const plat::HostVolumeRecord& volume,
                                           uint32_t info_class, uint8_t* out, uint32_t length) {
  switch (info_class) {
    case kFileFsVolumeInformation:
      // Creation time, serial number, label length, supports objects, then the label (none): the
      // information ends after the fixed part's 18 bytes.
      if (length < 24) return Refused(plat::kNtStatusInfoLengthMismatch);
      // The clearing supplies the creation time, the label length and the supports-objects flag as
      // zeros; only the serial number is written afterwards. All 24 bytes of the padded record are
      // cleared although 18 are reported.
      memset(out, 0, 24);
      Put32(out + 8, volume.serial_number);
      return Written(kStatusSuccess, 18);
    case kFileFsSizeInformation:
      if (length < 24) return Refused(plat::kNtStatusInfoLengthMismatch);
      // No clearing is needed here: the two 8-byte and two 4-byte fields cover all 24 bytes.
      Put64(out, volume.total_units);
      Put64(out + 8, volume.available_units);
      Put32(out + 16, volume.sectors_per_unit);
      Put32(out + 20, volume.bytes_per_sector);
      return Written(kStatusSuccess, 24);
    case kFileFsDeviceInformation:
      if (length < 8) return Refused(plat::kNtStatusInfoLengthMismatch);
      Put32(out, kFileDeviceDisk);
      Put32(out + 4, 0);
      return Written(kStatusSuccess, 8);
    case kFileFsAttributeInformation: {
      // Attributes, longest component, then the file system's name in UTF-16, cut to the room.
      if (length < 16) return Refused(plat::kNtStatusInfoLengthMismatch);
      // The terminating zero is left out, so four characters give 8 bytes.
      const uint32_t name_bytes = 2 * (sizeof kFileSystemName - 1);
      // The mask rounds down to an even count so that no UTF-16 character is split. A length of 17
      // leaves 5 bytes, cut to 4, and the name becomes "FA"; from a length of 20 on, the whole
      // name fits. The minimum of 16 checked above keeps length - 12 from wrapping around.
      const uint32_t room = std::min(name_bytes, (length - 12) & ~1u);
      Put32(out, kCasePreservedAndUnicode);
      Put32(out + 4, kLongestComponent);
      // The length field gives the bytes really stored, not the full name's length, so a reader
      // never runs past the cut name.
      Put32(out + 8, room);
      for (uint32_t i = 0; i < room / 2; ++i) {
        out[12 + 2 * i] = static_cast<uint8_t>(kFileSystemName[i]);
        out[13 + 2 * i] = 0;
      }
      // A cut name is a warning, not a refusal: the record is usable and the count is correct. At
      // a length of 16, the answer is buffer overflow with 16 bytes.
      return Written(room < name_bytes ? plat::kNtStatusBufferOverflow : kStatusSuccess, 12 + room);
    }
    case kFileFsFullSizeInformation:
      if (length < 32) return Refused(plat::kNtStatusInfoLengthMismatch);
      // Three 8-byte counts and two 4-byte sizes fill the 32 bytes. Unlike the shorter size class,
      // this one reports the available and the free units separately.
      Put64(out, volume.total_units);
      Put64(out + 8, volume.available_units);
      Put64(out + 16, volume.free_units);
      Put32(out + 24, volume.sectors_per_unit);
      Put32(out + 28, volume.bytes_per_sector);
      return Written(kStatusSuccess, 32);
    default:
      return Refused(plat::kNtStatusInvalidInfoClass);
  }
}

}  // namespace orv
