// Kernel services that query and set information of open files and volumes, and enumerate
// folders one entry per call.
#include <cstring>
#include <string>

#include "core/kernel/file_handles.h"
#include "core/kernel/file_layouts.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/file_services.h"
#include "core/kernel/hdd.h"
#include "core/kernel/kernel.h"
#include "core/kernel/object_names.h"
#include "core/runtime/log.h"
#include "platform/nt_files.h"
#include "platform/storage.h"

namespace orv {
namespace {

constexpr uint32_t kStatusNotImplemented = 0xC0000002;
constexpr uint32_t kStatusNoMoreFiles = 0x80000006;
constexpr uint32_t kStatusNoSuchFile = 0xC000000F;
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;

// Information classes.
constexpr uint32_t kFileDirectoryInformation = 1;
constexpr uint32_t kFileBasicInformation = 4;
constexpr uint32_t kFileDispositionInformation = 13;
constexpr uint32_t kFilePositionInformation = 14;
constexpr uint32_t kFileAllocationInformation = 19;
constexpr uint32_t kFileEndOfFileInformation = 20;
constexpr uint32_t kFileFsSizeInformation = 3;
constexpr uint32_t kFileNetworkOpenInformation = 34;
constexpr uint32_t kNetworkOpenInformationSize = 56;

// FILE_DIRECTORY_INFORMATION: a 64-byte fixed part, then the 8-bit name.
constexpr uint32_t kDirectoryEntryFixedPart = 64;
constexpr uint64_t kAllocationGranule = 16 * 1024;
constexpr size_t kMaskCapacity = 256;  // masks of up to 255 characters

// Guest address 0 means that the game passed no status block; it becomes a null pointer instead of
// being translated into an address.
uint32_t* IoStatusWords(uint32_t io_status) {
  return io_status != 0 ? At<uint32_t>(io_status) : nullptr;
}

// Accepts a name pattern for one folder: the wildcards * and ? pass, while separators, colons and
// other characters that Windows forbids in names do not. An empty mask and ".." are refused too.
bool MaskAllowed(const char* mask) {
  if (mask[0] == 0 || strcmp(mask, "..") == 0) return false;
  for (const char* p = mask; *p; ++p) {
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and be
    // refused as a control character.
    if (static_cast<unsigned char>(*p) < 0x20) return false;
    if (strchr("/:<>\\|\"", *p) != nullptr) return false;
  }
  return true;
}

// Whether the file of handle lies inside the virtual hard disk folder, comparing final paths.
bool InsideVirtualHardDisk(uint32_t handle) {
  const std::string& hdd = FileServiceRoots().hdd_folder;
  std::string folder, file;
  // If the folder is not set or either final path cannot be had, the answer is no, so a delete is
  // refused rather than let through.
  if (hdd.empty() || !plat::FinalPathOf(hdd.c_str(), &folder) ||
      !plat::FinalPathOfHostFile(handle, &file))
    return false;
  // The separator test keeps out neighbours that share the prefix. With the folder C:\hdd,
  // C:\hdd\a passes, C:\hdd2\a fails because character 6 is '2', and the folder itself fails the
  // length test.
  return file.size() > folder.size() + 1 && StartsWithIgnoringCase(file.c_str(), folder.c_str()) &&
         plat::IsPathSeparator(file[folder.size()]);
}

// Writes one record with the name directly after the fixed part. The length must be above 64,
// which NtQueryDirectoryFile checks first; below 64 the subtraction for the name's room would wrap
// around and the copy would run past the buffer.
void FillDirectoryEntry(const plat::HostFindEntry& entry, uint8_t* out, uint32_t length,
                        uint32_t* information) {
  auto put32 = [out](uint32_t offset, uint32_t value) { memcpy(out + offset, &value, 4); };
  auto put64 = [out](uint32_t offset, uint64_t value) { memcpy(out + offset, &value, 8); };
  // Rounds up to whole 16 KB granules: 1 byte gives 16384, 16385 bytes give 32768, and an empty
  // file stays at 0.
  const uint64_t allocation =
      (entry.size + kAllocationGranule - 1) / kAllocationGranule * kAllocationGranule;
  uint32_t name_length = static_cast<uint32_t>(entry.name.size());
  // A name that does not fit is cut without an error. With a length of 70 there is room for 6
  // characters, the record's name length says 6, and the information count is 70.
  if (name_length > length - kDirectoryEntryFixedPart)
    name_length = length - kDirectoryEntryFixedPart;
  put32(0, 0);  // next entry offset
  put32(4, 0);  // file index
  put64(8, entry.creation_time);
  put64(16, entry.access_time);
  put64(24, entry.write_time);
  put64(32, entry.write_time);  // change time
  put64(40, entry.size);
  put64(48, allocation);
  put32(56, entry.attributes);
  put32(60, name_length);
  memcpy(out + kDirectoryEntryFixedPart, entry.name.data(), name_length);
  *information = kDirectoryEntryFixedPart + name_length;
}

// The enumeration passes over these two, so a folder that holds nothing else counts as empty.
bool IsDotEntry(const plat::HostFindEntry& entry) {
  return entry.name == "." || entry.name == "..";
}

}  // namespace

// The encoded result to the game: the I/O status block written unless the request was refused.
uint32_t Answer(uint32_t io_status, const EncodedInformation& encoded) {
  if (encoded.sets_io_status) SetIoStatus(io_status, encoded.status, encoded.information, true);
  return encoded.status;
}

// (handle, I/O status, information, length, class)
uint64_t NtQueryInformationFile(uint32_t* args) {
  plat::HostFileRecord file;
  if (!plat::DescribeHostFile(args[0], &file)) {
    // A handle that is no host file is answered without touching the I/O status block; a real one
    // that cannot be described gets the failure written there as well.
    if (!plat::IsHostFile(args[0])) return kStatusInvalidHandle;
    SetIoStatus(args[1], kStatusUnsuccessful, 0, true);
    return kStatusUnsuccessful;
  }
  return Answer(args[1], EncodeFileInformation(file, args[4], At<uint8_t>(args[2]), args[3]));
}

// (object attributes, network open information out): a file's or folder's times, sizes and
// attributes by name, without opening it for the game.
uint64_t NtQueryFullAttributesFile(uint32_t* args) {
  char object_path[kObjectPathCapacity];
  if (!ObjectPathOfAttributes(args[0], object_path, sizeof object_path)) return kStatusPathNotFound;
  const PathMapping mapping = ResolveAndMap(object_path);
  if (mapping.kind != MappingKind::kFile) {
    LogLine("%sNtQueryFullAttributesFile: '%s' has no file on the PC", kDetailPrefix, object_path);
    return kStatusPathNotFound;
  }
  uint32_t error = 0;
  // Windows opens a folder only with backup semantics, and this service must answer for folders as
  // well as files. Read-attributes access is enough, as no data is read.
  const uint32_t handle =
      plat::OpenHostFile(mapping.host_path, plat::kAccessReadAttributes, plat::kOpenExisting,
                         plat::kFlagBackupSemantics, &error);
  if (handle == 0) return StatusOfOpenError(error);
  plat::HostFileRecord file;
  const bool described = plat::DescribeHostFile(handle, &file);
  // Closed before the result is looked at, so the failure return does not leak the handle.
  plat::CloseHostFile(handle);
  if (!described) return kStatusUnsuccessful;
  // The encoder's answer is not needed: the class is a known one and the length passed is exactly
  // its record size of 56, so it cannot refuse.
  if (args[1] != 0)
    EncodeFileInformation(file, kFileNetworkOpenInformation, At<uint8_t>(args[1]),
                          kNetworkOpenInformationSize);
  return kStatusSuccess;
}

// (handle, I/O status, information, length, class)
uint64_t NtQueryVolumeInformationFile(uint32_t* args) {
  const uint32_t handle = args[0], io_status = args[1], length = args[3], info_class = args[4];
  if (!plat::IsHostFile(handle)) return kStatusInvalidHandle;
  // The size class is answered from the free space at the virtual hard disk folder, not from the
  // volume that holds the open file. A buffer that is too short goes on to the general path below.
  if (info_class == kFileFsSizeInformation && length >= kVolumeSizeInformationSize) {
    const std::string& hdd = FileServiceRoots().hdd_folder;
    uint64_t free_bytes = 0;
    // Without a configured hard disk folder, the free space is measured at the current directory.
    const bool known = plat::FreeSpaceAt(hdd.empty() ? "." : hdd.c_str(), &free_bytes);
    FillVolumeSizeInformation(free_bytes, known, At<uint8_t>(args[2]));
    SetIoStatus(io_status, kStatusSuccess, kVolumeSizeInformationSize, true);
    return kStatusSuccess;
  }
  plat::HostVolumeRecord volume;
  if (!plat::DescribeHostVolume(handle, &volume)) {
    SetIoStatus(io_status, kStatusUnsuccessful, 0, true);
    return kStatusUnsuccessful;
  }
  return Answer(io_status,
                EncodeVolumeInformation(volume, info_class, At<uint8_t>(args[2]), length));
}

// (handle, I/O status, information, length, class)
uint64_t NtSetInformationFile(uint32_t* args) {
  const uint32_t handle = args[0], io_status = args[1], info_class = args[4];
  if (!plat::IsHostFile(handle)) return kStatusInvalidHandle;
  // Only these classes reach the host unconditionally. Renaming, for example, is not among them
  // and ends in the not-implemented answer.
  bool allowed = info_class == kFileBasicInformation || info_class == kFilePositionInformation ||
                 info_class == kFileAllocationInformation ||
                 info_class == kFileEndOfFileInformation;
  // Deleting is allowed only for files inside the virtual hard disk folder, so a game cannot
  // remove other files of the PC through this call. The class is tested first, which spares the
  // other classes the two path queries.
  if (info_class == kFileDispositionInformation && RawVolumePartition(handle) < 0 &&
      InsideVirtualHardDisk(handle)) {
    LogLine("%sNtSetInformationFile: delete on the virtual hard disk (handle 0x%08X)",
            kDetailPrefix, handle);
    allowed = true;
  }
  if (!allowed) {
    LogLine("%sNtSetInformationFile: class %u not allowed", kDetailPrefix, info_class);
    SetIoStatus(io_status, kStatusNotImplemented, 0, true);
    return kStatusNotImplemented;
  }
  // The buffer length is not checked here but handed on with the class, and the host call gets the
  // game's status block directly, or null if there is none.
  return plat::SetHostFileInformation(handle, IoStatusWords(io_status), At<void>(args[2]), args[3],
                                      info_class);
}

// (handle, event, APC routine, APC context, I/O status, information, length, class, mask,
//  restart scan)
uint64_t NtQueryDirectoryFile(uint32_t* args) {
  // Returns one folder entry per call and keeps the host search in the handle's directory entry
  // between calls. The file lock is taken twice: first to copy the path and decide whether to
  // start over, then, after the path is mapped, to advance the search.
  const uint32_t handle = args[0], io_status = args[4], length = args[6], info_class = args[7];
  // Only the low byte carries the flag; the upper bits of the argument word are ignored, so 0x100
  // counts as no restart.
  const bool restart = (args[9] & 0xFF) != 0;
  char mask[kMaskCapacity] = "*";
  if (args[8] != 0) {
    const bool fits = CountedString(args[8], mask, sizeof mask);
    if (!fits || !MaskAllowed(mask)) {
      LogLine("%sNtQueryDirectoryFile: mask '%s' not allowed", kDetailPrefix, mask);
      SetIoStatus(io_status, kStatusInvalidParameter, 0, true);
      return kStatusInvalidParameter;
    }
  }
  // At least one byte of name must fit, so 65 is the smallest length accepted. FillDirectoryEntry
  // relies on this.
  if (info_class != kFileDirectoryInformation || length <= kDirectoryEntryFixedPart) {
    LogLine("%sNtQueryDirectoryFile: class %u / size %u not supported", kDetailPrefix, info_class,
            length);
    SetIoStatus(io_status, kStatusInvalidParameter, 0, true);
    return kStatusInvalidParameter;
  }

  // The folder's path is mapped outside the file lock, which link resolution takes itself.
  std::string object_path;
  FileLock().Enter();
  DirectoryEntry* entry = FindDirectoryEntry(handle);
  const bool start = entry != nullptr && (restart || entry->state == FindState::kNotStarted);
  // A copy is needed because the entry may be released once the lock is left.
  if (entry != nullptr) object_path = entry->object_path;
  FileLock().Leave();
  if (entry == nullptr) {
    SetIoStatus(io_status, kStatusInvalidHandle, 0, true);
    return kStatusInvalidHandle;
  }
  PathMapping mapping{};
  if (start) mapping = ResolveAndMap(object_path.c_str());

  plat::HostFindEntry found;
  bool have = false;
  FileLock().Enter();
  // The handle may have been closed while the lock was free, so the entry is looked up again; the
  // earlier pointer could now lead to a free entry or to another folder's.
  entry = FindDirectoryEntry(handle);
  if (entry == nullptr) {
    FileLock().Leave();
    SetIoStatus(io_status, kStatusInvalidHandle, 0, true);
    return kStatusInvalidHandle;
  }
  if (start) {
    if (entry->find != nullptr) plat::EndHostFind(entry->find);
    entry->find = nullptr;
    entry->returned = 0;
    // The enumeration counts as ended until a host search has really started. A folder that maps
    // to no host file therefore looks empty.
    entry->state = FindState::kEnded;
    if (mapping.kind == MappingKind::kFile) {
      entry->find = plat::StartHostFind(mapping.host_path, mask, &found);
      if (entry->find != nullptr) {
        entry->state = FindState::kActive;
        // Starting the search has already delivered the first match in found, so it is returned by
        // this call and must not be skipped by asking for the next one.
        have = true;
      }
    }
  } else if (entry->state == FindState::kActive) {
    // In the ended state neither branch runs and have stays false, so further calls repeat the end
    // status until the game asks for a restart.
    have = plat::NextHostFind(entry->find, &found);
  }
  while (have && IsDotEntry(found)) have = plat::NextHostFind(entry->find, &found);
  uint32_t status, information = 0;
  if (have) {
    FillDirectoryEntry(found, At<uint8_t>(args[5]), length, &information);
    ++entry->returned;
    status = kStatusSuccess;
  } else {
    // The search is closed as soon as it runs dry, not only when the handle is closed. The pointer
    // is cleared so that closing the handle does not end it a second time.
    if (entry->find != nullptr) plat::EndHostFind(entry->find);
    entry->find = nullptr;
    entry->state = FindState::kEnded;
    // A folder with two matches answers success, success, then no more files. With no match at
    // all, the first call already answers no such file, and so do later ones, because the returned
    // count stays 0.
    status = entry->returned != 0 ? kStatusNoMoreFiles : kStatusNoSuchFile;
  }
  FileLock().Leave();
  SetIoStatus(io_status, status, information, true);
  // Signalled only after the status block is written, so a thread woken by the event finds the
  // result in place.
  SignalIoEvent(args[1]);
  return status;
}

namespace {

// A service must be listed here to get its slot in the export table; otherwise its ordinal counts
// as having no implementation.
const KernelRegistration kFileInformationRegistrations[] = {
    {kOrdNtQueryDirectoryFile, NtQueryDirectoryFile},
    {kOrdNtQueryFullAttributesFile, NtQueryFullAttributesFile},
    {kOrdNtQueryInformationFile, NtQueryInformationFile},
    {kOrdNtQueryVolumeInformationFile, NtQueryVolumeInformationFile},
    {kOrdNtSetInformationFile, NtSetInformationFile},
};

}  // namespace

const KernelFamily kFileInformationServices = {
    kFileInformationRegistrations,
    static_cast<int>(sizeof kFileInformationRegistrations / sizeof *kFileInformationRegistrations)};

}  // namespace orv
