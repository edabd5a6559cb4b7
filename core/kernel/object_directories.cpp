// Directory objects of the object namespace: opened by name, listed one entry per call. The
// links of "\??" come from the link table the file services keep, so a drive the game mounts is
// listed at once.
#include "core/kernel/object_directories.h"

#include <cstring>

#include "core/kernel/file_handles.h"
#include "core/kernel/file_services.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/kernel.h"
#include "core/kernel/object_names.h"
#include "core/runtime/log.h"

namespace orv {
namespace {

constexpr const char* kDirectoryPaths[kObjectDirectoryCount] = {"\\", "\\??", "\\Device"};
constexpr uint32_t kRootDirectory = 0, kDosDevicesDirectory = 1, kDeviceDirectory = 2;
constexpr char kDosDevicesPrefix[] = "\\??\\";
constexpr char kDirectoryTag[] = "Dire";
constexpr char kLinkTag[] = "Symb";
constexpr char kDeviceTag[] = "Devi";

uint32_t IndexOf(uint32_t handle) {
  return (handle - kObjectDirectoryHandleBase) / 4;
}

}  // namespace

uint32_t ObjectDirectoryHandle(const char* path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '\\') trimmed.pop_back();
  for (uint32_t i = 0; i < kObjectDirectoryCount; ++i)
    if (EqualIgnoringCase(trimmed.c_str(), kDirectoryPaths[i]))
      return kObjectDirectoryHandleBase + 4 * i;
  return 0;
}

bool IsObjectDirectoryHandle(uint32_t handle) {
  // The low-bit test is needed because IndexOf drops the remainder of its division: 0x4F440005
  // would otherwise pass as index 1.
  return handle >= kObjectDirectoryHandleBase && (handle & 3) == 0 &&
         IndexOf(handle) < kObjectDirectoryCount;
}

const char* ObjectDirectoryPath(uint32_t handle) {
  return IsObjectDirectoryHandle(handle) ? kDirectoryPaths[IndexOf(handle)] : nullptr;
}

bool ListObjectDirectory(uint32_t handle, std::vector<ObjectDirectoryEntry>* out) {
  out->clear();
  if (!IsObjectDirectoryHandle(handle)) return false;
  switch (IndexOf(handle)) {
    case kRootDirectory:
      out->push_back({"??", kDirectoryTag});
      out->push_back({"Device", kDirectoryTag});
      break;
    case kDosDevicesDirectory:
      for (int i = 0; i < kLinkCount; ++i) {
        std::string name;
        if (!SymbolicLinkName(i, &name) || !StartsWithIgnoringCase(name.c_str(), kDosDevicesPrefix))
          continue;
        const std::string leaf = name.substr(strlen(kDosDevicesPrefix));
        if (!leaf.empty() && leaf.find('\\') == std::string::npos) out->push_back({leaf, kLinkTag});
      }
      break;
    case kDeviceDirectory:
      out->push_back({"CdRom0", kDeviceTag});
      out->push_back({"Harddisk0", kDeviceTag});
      break;
  }
  return true;
}

namespace {

// (handle out, object attributes)
uint64_t NtOpenDirectoryObject(uint32_t* args) {
  RegisterFileHandleCloser();
  char path[kObjectPathCapacity];
  if (!ObjectPathOfAttributes(args[1], path, sizeof path)) return kStatusNameNotFound;
  const uint32_t handle = ObjectDirectoryHandle(path);
  if (handle == 0) {
    const bool link = FindSymbolicLink(path) >= 0;
    LogLine("%sdirectory object '%s': %s", kDetailPrefix, path,
            link ? "a link, not a directory" : "does not exist");
    return link ? kStatusObjectTypeMismatch : kStatusNameNotFound;
  }
  if (args[0] != 0) AtomicStore32(args[0], handle);
  return kStatusSuccess;
}

// (handle, buffer, length, restart scan, context in/out, returned length out): one entry per call;
// the context counts the entries returned.
uint64_t NtQueryDirectoryObject(uint32_t* args) {
  const uint32_t buffer = args[1], length = args[2], context = args[4], returned = args[5];
  std::vector<ObjectDirectoryEntry> entries;
  if (!ListObjectDirectory(args[0], &entries)) return kStatusInvalidHandle;
  const bool restart = (args[3] & 0xFF) != 0;
  // With no context address the position is 0 and cannot advance, so such a caller gets the first
  // entry each time.
  const uint32_t index = restart || context == 0 ? 0 : AtomicLoad32(context);
  if (index >= entries.size()) return kStatusNoMoreEntries;
  const ObjectDirectoryEntry& entry = entries[index];
  const uint32_t name_length = static_cast<uint32_t>(entry.name.size());
  const uint32_t needed = kDirectoryInformationFixedPart + name_length + 1;
  // The size is stored before the length check, so a caller with too small a buffer learns what it
  // needs: 12 + 6 + 1 = 19 for "CdRom0". The context is not advanced in that case, so a retry
  // reads the same position.
  if (returned != 0) AtomicStore32(returned, needed);
  if (buffer == 0 || length < needed) return kStatusBufferTooSmall;
  uint8_t* out = At(buffer);
  Store16(out, static_cast<uint16_t>(name_length));
  Store16(out + 2, static_cast<uint16_t>(name_length + 1));
  // The game follows this pointer, so it is a guest address built from buffer, not from the host
  // pointer out.
  Store32(out + 4, buffer + kDirectoryInformationFixedPart);
  memcpy(out + 8, entry.type_tag, 4);
  memcpy(out + kDirectoryInformationFixedPart, entry.name.c_str(), name_length + 1);
  if (context != 0) AtomicStore32(context, index + 1);
  return kStatusSuccess;
}

const KernelRegistration kObjectDirectoryRegistrations[] = {
    {kOrdNtOpenDirectoryObject, NtOpenDirectoryObject},
    {kOrdNtQueryDirectoryObject, NtQueryDirectoryObject},
};

}  // namespace

const KernelFamily kObjectDirectoryServices = {
    kObjectDirectoryRegistrations,
    static_cast<int>(sizeof kObjectDirectoryRegistrations / sizeof *kObjectDirectoryRegistrations)};

}  // namespace orv
