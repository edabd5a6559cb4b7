// Kernel services for files and devices: opening through the object-name mapping, reading and
// writing (raw volumes read as zeros past their file), flushing, the disk IOCTLs, file-system
// controls, symbolic links and device objects.
#include "core/kernel/file_services.h"
#include "core/kernel/guest_address.h"

#include <cinttypes>
#include <cstring>

#include "core/kernel/file_handles.h"
#include "core/kernel/hdd.h"
#include "core/kernel/kernel.h"
#include "core/kernel/object_directories.h"
#include "core/kernel/object_names.h"
#include "core/kernel/objects.h"
#include "core/runtime/log.h"
#include "platform/memory.h"
#include "platform/nt_files.h"

namespace orv {
namespace {

// Status values of this family besides the shared ones.
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;
constexpr uint32_t kStatusEndOfFile = 0xC0000011;
constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010;
constexpr uint32_t kStatusNameTooLong = 0xC0000106;

// Open requests.
constexpr uint32_t kFileOpened = 1;             // I/O status information of a successful open
constexpr uint32_t kFileDirectoryOption = 0x1;  // FILE_DIRECTORY_FILE
// Bits outside this mask are dropped before the game's attributes are merged with the host's open
// flags: 0x1A7 is 0x01 + 0x02 + 0x04 + 0x20 + 0x80 + 0x100.
constexpr uint32_t kKeptAttributes =
    0x1A7;  // read-only, hidden, system, archive, normal, temporary
constexpr uint32_t kReadAccessBits = 0x80000001;   // GENERIC_READ, FILE_READ_DATA
// One matching bit is enough. DELETE counts as writing, so a request for 0x00010000 alone opens a
// file that is not on the disc for writing as well as for deletion.
constexpr uint32_t kWriteAccessBits = 0x40010006;  // GENERIC_WRITE, DELETE, write and append data
constexpr uint32_t kDeleteAccess = 0x00010000;
// These are the NT values 0 to 5 in order, and they index kHostDisposition, so the enum and the
// table must change together.
enum Disposition : uint32_t { kSupersede, kOpen, kCreate, kOpenIf, kOverwrite, kOverwriteIf };
// CreateFile's disposition for each NT disposition.
constexpr uint32_t kHostDisposition[] = {plat::kCreateAlways,     plat::kOpenExisting,
                                         plat::kCreateNew,        plat::kOpenAlways,
                                         plat::kTruncateExisting, plat::kCreateAlways};

// A byte offset that stands for the current position (FILE_USE_FILE_POINTER_POSITION).
constexpr int64_t kUseFilePointerPosition = -2;

// Xbox device object.
constexpr uint32_t kDeviceObjectBytes = 80;
constexpr uint16_t kDeviceObjectType = 3;
constexpr uint16_t kDeviceObjectSize = 0x48;
constexpr uint32_t kDoDirectIo = 0x80;

// The offset of a read or write: null for the current position. False for a negative offset
// other than the current-position value.
bool OffsetOf(uint32_t address, uint64_t* storage, const uint64_t** offset) {
  *offset = nullptr;
  if (address == 0) return true;
  const int64_t value = *At<int64_t>(address);
  if (value == kUseFilePointerPosition) return true;
  // Refused before the cast, which would turn -1 into an enormous unsigned offset.
  if (value < 0) return false;
  *storage = static_cast<uint64_t>(value);
  *offset = storage;
  // The result points into the caller's storage, so that variable has to live until the read or
  // write is done.
  return true;
}

// Shared by NtCreateFile and NtOpenFile. The object path is mapped first, and the kind of mapping
// picks one of three ways: a raw volume opens its backing file, an unmapped path fails, and the
// rest is translated into a host open. The host handle itself becomes the game's handle, with raw
// volumes and folders recorded beside it for the other services.
uint64_t OpenFile(uint32_t handle_out, uint32_t access, uint32_t attributes, uint32_t io_status,
                  uint32_t file_attributes, uint32_t disposition, uint32_t options) {
  // Runs on each open, so the registration has to tolerate being repeated.
  RegisterFileHandleCloser();
  char object_path[kObjectPathCapacity];
  // A missing or overlong name leaves object_path empty, so the log lines below still have a
  // terminated string to print.
  const bool named = ObjectPathOfAttributes(attributes, object_path, sizeof object_path);
  const PathMapping mapping = named ? ResolveAndMap(object_path) : PathMapping{};
  // The requested access, disposition and options are ignored here: the backing file is opened for
  // reading and writing and is created when absent.
  if (mapping.kind == MappingKind::kRawVolume) {
    uint32_t error = 0;
    const uint32_t handle =
        plat::OpenHostFile(mapping.host_path, plat::kAccessGenericRead | plat::kAccessGenericWrite,
                           plat::kOpenAlways, plat::kAttributeNormal, &error);
    if (handle == 0) {
      // Only the status word is written; the information word keeps what the game had there.
      SetIoStatus(io_status, kStatusUnsuccessful, 0, false);
      return kStatusUnsuccessful;
    }
    // Reads, writes and disk IOCTLs recognise a raw volume by this record alone, so it has to
    // exist before the game receives the handle.
    RecordRawVolume(handle, mapping.partition);
    LogLine("%sraw volume: '%s' -> '%s' handle 0x%08X", kDetailPrefix, object_path,
            mapping.host_path, handle);
    if (handle_out != 0) *At<uint32_t>(handle_out) = handle;
    SetIoStatus(io_status, kStatusSuccess, kFileOpened, true);
    return kStatusSuccess;
  }
  if (mapping.kind == MappingKind::kNone) {
    LogLine("%sfile: '%s' has no mapping on the PC", kDetailPrefix, object_path);
    SetIoStatus(io_status, kStatusPathNotFound, 0, true);
    return kStatusPathNotFound;
  }

  const uint32_t kept_attributes = file_attributes & kKeptAttributes;
  bool read = (access & kReadAccessBits) != 0;
  bool write = (access & kWriteAccessBits) != 0;
  const bool remove = (access & kDeleteAccess) != 0 && !mapping.from_disc;
  // Values above 5 are treated as a plain open. This must come before kHostDisposition is indexed,
  // since the table has just six entries.
  if (disposition > kOverwriteIf) disposition = kOpen;
  // Disc files are read-only. Opening an existing file is accepted, including through open-if,
  // while the dispositions that would create or replace one are denied.
  if (mapping.from_disc) {
    if (disposition != kOpen && disposition != kOpenIf) {
      LogLine("%sfile: '%s' (D:) asks to create/write: denied", kDetailPrefix, object_path);
      SetIoStatus(io_status, kStatusAccessDenied, 0, false);
      return kStatusAccessDenied;
    }
    // Write access is swapped for read access instead of being refused: a request for 0x40000000
    // alone ends as a generic read, not as an attributes-only open.
    if (write) read = true;
    write = false;
  }
  uint32_t host_access = (read ? plat::kAccessGenericRead : 0) |
                         (write ? plat::kAccessGenericWrite : 0) | (remove ? kDeleteAccess : 0);
  // A request with none of the known bits, such as SYNCHRONIZE (0x00100000) alone, still gets a
  // handle, one that can query attributes.
  if (host_access == 0) host_access = plat::kAccessReadAttributes;

  uint32_t host_disposition;
  uint32_t flags;
  // CreateFile cannot create a folder, so a missing one is made first unless the game asked only
  // to open it. The open that follows then uses open-existing in either case, and it is also where
  // a folder that could not be made shows up as an error.
  if (options & kFileDirectoryOption) {
    std::string existing;
    if (!plat::FinalPathOf(mapping.host_path, &existing) && !mapping.from_disc &&
        disposition != kOpen)
      plat::MakeHostFolder(mapping.host_path);
    host_disposition = plat::kOpenExisting;
    flags = plat::kFlagBackupSemantics;
  } else {
    // For the disc, open-if becomes open-existing, so a missing file fails instead of being
    // created in the disc's folder.
    host_disposition = mapping.from_disc ? plat::kOpenExisting : kHostDisposition[disposition];
    // Windows hands out folder handles only with backup semantics. The flag is set here too
    // because a game can open a folder without passing the directory option.
    flags = (kept_attributes != 0 ? kept_attributes : plat::kAttributeNormal) |
            plat::kFlagBackupSemantics;
  }

  uint32_t error = 0;
  const uint32_t handle =
      plat::OpenHostFile(mapping.host_path, host_access, host_disposition, flags, &error);
  if (handle == 0) {
    const uint32_t status = StatusOfOpenError(error);
    LogLine("%sfile: '%s' -> '%s' failed (%lu)", kDetailPrefix, object_path, mapping.host_path,
            static_cast<unsigned long>(error));
    SetIoStatus(io_status, status, 0, true);
    return status;
  }
  // The object path is stored, not the host path, because ObjectPathOfAttributes joins it with
  // names that are opened relative to this handle, and the result goes through the mapping again.
  if (plat::IsHostFolder(handle)) RecordDirectory(handle, object_path);
  LogLine("%sfile: '%s' -> '%s' handle 0x%08X%s", kDetailPrefix, object_path, mapping.host_path,
          handle, mapping.from_disc ? " (D:, read)" : "");
  if (handle_out != 0) *At<uint32_t>(handle_out) = handle;
  SetIoStatus(io_status, kStatusSuccess, kFileOpened, true);
  return kStatusSuccess;
}

}  // namespace

// Turns the host's error into the status the game can test. Both host codes for an existing file
// give one name collision, and codes without a case become the general failure.
uint32_t StatusOfOpenError(uint32_t error) {
  switch (error) {
    case plat::kErrorFileNotFound:
      return kStatusNameNotFound;
    case plat::kErrorPathNotFound:
      return kStatusPathNotFound;
    case plat::kErrorAccessDenied:
      return kStatusAccessDenied;
    case plat::kErrorFileExists:
    case plat::kErrorAlreadyExists:
      return kStatusNameCollision;
    default:
      return kStatusUnsuccessful;
  }
}

bool CountedString(uint32_t address, char* out, size_t cap) {
  // Cleared first, so that after a failure the caller holds an empty string instead of stale
  // bytes.
  out[0] = 0;
  if (address == 0) return false;
  const uint16_t length = *At<uint16_t>(address);
  const uint32_t buffer = *At<uint32_t>(address + 4);
  // One byte is kept for the terminator: a cap of 8 accepts up to 7 characters. A zero length with
  // a null buffer is valid and gives an empty string; a null buffer with a length is not.
  if (length + 1u > cap || (length != 0 && buffer == 0)) return false;
  if (length != 0) memcpy(out, At<char>(buffer), length);
  out[length] = 0;
  return true;
}

void SignalIoEvent(uint32_t event) {
  if (event != 0) SignalEventHandle(event);
}

void SetIoStatus(uint32_t io_status, uint32_t status, uint32_t information, bool with_information) {
  if (io_status == 0) return;
  At<uint32_t>(io_status)[0] = status;
  if (with_information) At<uint32_t>(io_status)[1] = information;
}

// Reads the root handle and the name, then tests the root from the most specific kind to the
// least: the DOS-devices constant, an object directory, an open folder. The joined path is checked
// against cap only at the end, and out stays empty on each failure.
bool ObjectPathOfAttributes(uint32_t attributes, char* out, size_t cap) {
  out[0] = 0;
  if (attributes == 0) return false;
  const uint32_t root = At<uint32_t>(attributes)[0];
  char name[kObjectPathCapacity];
  if (!CountedString(At<uint32_t>(attributes)[1], name, sizeof name)) return false;
  std::string path;
  std::string folder;
  const char* directory = ObjectDirectoryPath(root);
  if (root == kDosDevicesRoot) {
    path = std::string("\\??\\") + name;
  } else if (directory != nullptr) {
    // Under an object directory the game opened: "\" + name at the root.
    path = std::string(directory) + (directory[1] != 0 ? "\\" : "") + name;
  } else if (root != 0 && DirectoryObjectPath(root, &folder)) {
    path = folder + "\\" + name;
  } else {
    // No root, or one that none of the tests recognises: the name is taken as a full path.
    path = name;
  }
  // A name cut to fit could name another file: an overlong one names none.
  if (path.size() + 1 > cap) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// (handle out, access, attributes, I/O status, allocation size, file attributes, share,
//  disposition, options)
uint64_t NtCreateFile(uint32_t* args) {
  return OpenFile(args[0], args[1], args[2], args[3], args[5], args[7], args[8]);
}

// (handle out, access, attributes, I/O status, share, options)
uint64_t NtOpenFile(uint32_t* args) {
  // An open with no attributes and the plain open disposition, so a missing file or folder is an
  // error and is not created.
  return OpenFile(args[0], args[1], args[2], args[3], 0, kOpen, args[5]);
}

// (handle, event, APC routine, APC context, I/O status, buffer, length, offset)
uint64_t NtReadFile(uint32_t* args) {
  const uint32_t handle = args[0], io_status = args[4], buffer = args[5], length = args[6];
  uint64_t storage = 0;
  const uint64_t* offset = nullptr;
  // The handle is looked up once, by the read itself: every lookup costs on each chunk.
  if (!OffsetOf(args[7], &storage, &offset)) {
    // A bad handle takes precedence over a bad offset, and in that case the status block is left
    // alone.
    if (!plat::IsHostFile(handle)) return kStatusInvalidHandle;
    SetIoStatus(io_status, kStatusInvalidParameter, 0, true);
    return kStatusInvalidParameter;
  }
  uint32_t done = 0;
  if (RawVolumePartition(handle) >= 0) {
    // A raw file shorter than its partition reads as zeros.
    plat::ReadHostFile(handle, offset, At<void>(buffer), length, &done);
    // Whatever the host did not deliver is cleared. With a length of 4096 and 512 bytes read, the
    // last 3584 become zero and the game is told 4096. A read wholly past the end gives a buffer
    // of zeros, not an end-of-file status.
    if (done < length) memset(At<uint8_t>(buffer) + done, 0, length - done);
    LogLine("%sraw read of %u B at 0x%llX", kDetailPrefix, length,
            static_cast<unsigned long long>(offset ? *offset : 0));
    SetIoStatus(io_status, kStatusSuccess, length, true);
    SignalIoEvent(args[1]);
    return kStatusSuccess;
  }
  const plat::HostIo result = plat::ReadHostFile(handle, offset, At<void>(buffer), length, &done);
  // Returns before the status block or the event is touched.
  if (result == plat::HostIo::kNotAFile) return kStatusInvalidHandle;
  if (args[2] != 0)
    LogLine("%sNtReadFile with APC routine 0x%08X: not called", kDetailPrefix, args[2]);
  uint32_t status = kStatusSuccess;
  // Zero bytes count as the end of the file only if some were asked for; an empty read succeeds. A
  // short read succeeds as well: asking for 100 bytes with 40 left reports success and 40.
  if (result == plat::HostIo::kFailed) {
    status = kStatusUnsuccessful;
  } else if (done == 0 && length != 0) {
    status = kStatusEndOfFile;
  }
  SetIoStatus(io_status, status, status == kStatusSuccess ? done : 0, true);
  // Signalled after the status block is filled, because a thread woken by the event may read the
  // block at once.
  SignalIoEvent(args[1]);
  return status;
}

// (handle, event, APC routine, APC context, I/O status, buffer, length, offset)
uint64_t NtWriteFile(uint32_t* args) {
  const uint32_t handle = args[0], io_status = args[4], buffer = args[5], length = args[6];
  uint64_t storage = 0;
  const uint64_t* offset = nullptr;
  // Checked up front, unlike in NtReadFile, because the write below reports each host failure with
  // the same status.
  if (!plat::IsHostFile(handle)) return kStatusInvalidHandle;
  if (!OffsetOf(args[7], &storage, &offset)) {
    SetIoStatus(io_status, kStatusInvalidParameter, 0, true);
    return kStatusInvalidParameter;
  }
  if (RawVolumePartition(handle) >= 0)
    LogLine("%sraw write of %u B at 0x%llX", kDetailPrefix, length,
            static_cast<unsigned long long>(offset ? *offset : 0));
  uint32_t done = 0;
  // Every result but success becomes access denied, which is what a write through a read-only disc
  // handle should look like to the game. The request still counts as completed, so its event is
  // signalled.
  if (plat::WriteHostFile(handle, offset, At<void>(buffer), length, &done) != plat::HostIo::kOk) {
    SetIoStatus(io_status, kStatusAccessDenied, 0, true);
    SignalIoEvent(args[1]);
    return kStatusAccessDenied;
  }
  SetIoStatus(io_status, kStatusSuccess, done, true);
  SignalIoEvent(args[1]);
  return kStatusSuccess;
}

// (handle, I/O status)
uint64_t NtFlushBuffersFile(uint32_t* args) {
  if (!plat::IsHostFile(args[0])) return kStatusInvalidHandle;
  plat::FlushHostFile(args[0]);
  SetIoStatus(args[1], kStatusSuccess, 0, true);
  return kStatusSuccess;
}

// (handle, event, APC routine, APC context, I/O status, code, input, input length, output,
//  output length)
uint64_t NtDeviceIoControlFile(uint32_t* args) {
  const uint32_t handle = args[0], io_status = args[4], code = args[5];
  if (!plat::IsHostFile(handle)) return kStatusInvalidHandle;
  const int partition = RawVolumePartition(handle);
  uint32_t information = 0;
  // The partition test comes first, so AnswerDiskIoctl is asked only about handles recorded as raw
  // volumes. An ordinary file gets the invalid-request status for any code.
  if (partition < 0 ||
      !AnswerDiskIoctl(partition, code, At<uint8_t>(args[8]), args[9], &information)) {
    LogLine("%sNtDeviceIoControlFile: IOCTL 0x%08X (partition %d) not supported", kDetailPrefix,
            code, partition);
    SetIoStatus(io_status, kStatusInvalidDeviceRequest, 0, true);
    return kStatusInvalidDeviceRequest;
  }
  // The partition is known to be 0 or more here, so it can index the geometry table. Shifting by
  // 20 turns bytes into megabytes.
  LogLine("%sNtDeviceIoControlFile: IOCTL 0x%08X partition %d (%llu MB)", kDetailPrefix, code,
          partition, static_cast<unsigned long long>(kPartitionGeometry[partition].length >> 20));
  SetIoStatus(io_status, kStatusSuccess, information, true);
  SignalIoEvent(args[1]);
  return kStatusSuccess;
}

// (handle, event, APC routine, APC context, I/O status, code, input, input length, output,
//  output length)
uint64_t NtFsControlFile(uint32_t* args) {
  LogLine("%sNtFsControlFile: FSCTL 0x%08X (accepted without doing anything)", kDetailPrefix,
          args[5]);
  // No output is produced, which the information count of 0 tells the caller.
  SetIoStatus(args[4], kStatusSuccess, 0, true);
  SignalIoEvent(args[1]);
  return kStatusSuccess;
}

// (link name, device name)
uint64_t IoCreateSymbolicLink(uint32_t* args) {
  char name[kObjectPathCapacity], target[kObjectPathCapacity + 1];
  // A string longer than either buffer is refused by the length rule as well.
  const bool name_ok = CountedString(args[0], name, sizeof name);
  const bool target_ok = CountedString(args[1], target, sizeof target);
  if (!name_ok || !target_ok) {
    LogLine("%slink: name or target too long (max. %u/%u B): rejected", kDetailPrefix,
            static_cast<unsigned>(kLinkNameCapacity - 1),
            static_cast<unsigned>(kLinkTargetCapacity - 1));
    return kStatusNameTooLong;
  }
  return CreateSymbolicLink(name, target);
}

// (link name)
uint64_t IoDeleteSymbolicLink(uint32_t* args) {
  // Sized to the longest name a link can have. A longer name cannot belong to a link, so it is
  // passed over and the call still reports success.
  char name[kLinkNameCapacity];
  if (CountedString(args[0], name, sizeof name)) DeleteSymbolicLink(name);
  return kStatusSuccess;
}

// (handle out, attributes)
uint64_t NtOpenSymbolicLinkObject(uint32_t* args) {
  RegisterFileHandleCloser();
  char object_path[kObjectPathCapacity];
  // The result is not tested: on failure object_path is empty, so the lookup and the log line
  // still receive a terminated string.
  ObjectPathOfAttributes(args[1], object_path, sizeof object_path);
  const int index = FindSymbolicLink(object_path);
  if (index < 0) {
    LogLine("%slink '%s' does not exist", kDetailPrefix, object_path);
    return kStatusNameNotFound;
  }
  // The handle is the link's index added to a fixed base; NtQuerySymbolicLinkObject subtracts the
  // base to find the link again.
  if (args[0] != 0) *At<uint32_t>(args[0]) = kLinkHandleBase + static_cast<uint32_t>(index);
  return kStatusSuccess;
}

// (handle, target out, length out)
uint64_t NtQuerySymbolicLinkObject(uint32_t* args) {
  const uint32_t handle = args[0], target_out = args[1], length_out = args[2];
  std::string target;
  // The range test has to come first, since the subtraction gives a meaningful index only for a
  // link handle.
  if (!IsLinkHandle(handle) ||
      !SymbolicLinkTarget(static_cast<int>(handle - kLinkHandleBase), &target))
    return kStatusInvalidHandle;
  const uint32_t length = static_cast<uint32_t>(target.size());
  // Written before the capacity check, so a caller whose buffer is too small still learns the size
  // it needs. A 30-byte target with room for 20 stores 30 here and then returns the buffer status.
  if (length_out != 0) *At<uint32_t>(length_out) = length;
  // The word at offset 2 is the string's maximum length. A target of exactly that length fits,
  // because counted strings need no terminator and none is written.
  if (target_out == 0 || *At<uint16_t>(target_out + 2) < length) return kStatusBufferTooSmall;
  memcpy(At<char>(*At<uint32_t>(target_out + 4)), target.data(), length);
  *At<uint16_t>(target_out) = static_cast<uint16_t>(length);
  return kStatusSuccess;
}

// (driver, extension size, name, type, exclusive, device out)
uint64_t IoCreateDevice(uint32_t* args) {
  const uint32_t extension_size = args[1];
  char name[kObjectPathCapacity];
  // The name is used for the log line alone; a device without one is created all the same.
  const bool named = CountedString(args[2], name, sizeof name) && name[0] != 0;
  // Rounded up to a multiple of 16: 20 bytes become 32, and 0 stays 0.
  const uint32_t extension_bytes = (extension_size + 15) & ~15u;
  if (extension_bytes < extension_size) return kStatusNoMemory;
  uint8_t* device =
      static_cast<uint8_t*>(plat::AllocateReadWrite(kDeviceObjectBytes + extension_bytes));
  if (device == nullptr) return kStatusNoMemory;
  memset(device, 0, kDeviceObjectBytes + extension_bytes);
  const uint32_t self = Address(device);
  auto put16 = [device](uint32_t offset, uint16_t value) { memcpy(device + offset, &value, 2); };
  auto put32 = [device](uint32_t offset, uint32_t value) { memcpy(device + offset, &value, 4); };
  put16(0x00, kDeviceObjectType);
  put16(0x02, kDeviceObjectSize);
  put32(0x04, 1);        // reference count
  put32(0x08, args[0]);  // driver object
  put32(0x0C, self);     // mounted device: itself
  put32(0x14, kDoDirectIo);
  // The extension starts right behind the 80 bytes of the object. The pointer is null when the
  // driver asked for no extension.
  put32(0x18, extension_size != 0 ? self + kDeviceObjectBytes : 0);
  device[0x1C] = static_cast<uint8_t>(args[3]);  // device type
  device[0x1E] = 1;                              // stack size
  // Device queue: an empty list head.
  put32(0x2C, self + 0x2C);
  // Both links hold the address of the head itself, which is how NT marks an empty list. Left at
  // zero, they would lead a list walk to address 0.
  put32(0x30, self + 0x2C);
  // Device lock: a synchronization event of 4 words, signalled, with an empty wait list.
  device[0x3C] = 1;
  device[0x3E] = 4;
  put32(0x40, 1);
  put32(0x44, self + 0x44);
  put32(0x48, self + 0x44);
  LogLine("%sIoCreateDevice '%s' type 0x%X extension %u -> 0x%08X", kDetailPrefix,
          named ? name : "(no name)", args[3], extension_size, self);
  if (args[5] != 0) *At<uint32_t>(args[5]) = self;
  return kStatusSuccess;
}

namespace {

// Pairs each kernel ordinal with its function. A service added above also needs a row here to be
// registered with this family.
const KernelRegistration kFileRegistrations[] = {
    {kOrdIoCreateDevice, IoCreateDevice},
    {kOrdIoCreateSymbolicLink, IoCreateSymbolicLink},
    {kOrdIoDeleteSymbolicLink, IoDeleteSymbolicLink},
    {kOrdNtCreateFile, NtCreateFile},
    {kOrdNtDeviceIoControlFile, NtDeviceIoControlFile},
    {kOrdNtFlushBuffersFile, NtFlushBuffersFile},
    {kOrdNtFsControlFile, NtFsControlFile},
    {kOrdNtOpenFile, NtOpenFile},
    {kOrdNtOpenSymbolicLinkObject, NtOpenSymbolicLinkObject},
    {kOrdNtQuerySymbolicLinkObject, NtQuerySymbolicLinkObject},
    {kOrdNtReadFile, NtReadFile},
    {kOrdNtWriteFile, NtWriteFile},
};

}  // namespace

// The count is computed from the array, so adding a row needs no change here.
const KernelFamily kFileServices = {
    kFileRegistrations, static_cast<int>(sizeof kFileRegistrations / sizeof *kFileRegistrations)};

}  // namespace orv
