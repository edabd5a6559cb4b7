// The object namespace's directories as the game can list them: the root, "\??" with the drive
// letters and other links the game made, and "\Device" with the disc and the hard disk. Each
// directory has one fixed handle value, valid for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

constexpr uint32_t kObjectDirectoryHandleBase = 0x4F440000;
constexpr uint32_t kObjectDirectoryCount = 3;
constexpr uint32_t kStatusNoMoreEntries = 0x8000001A;

// OBJECT_DIRECTORY_INFORMATION: the entry's name as a counted string, the pool tag of its type,
// then the name's text (terminated) in the same buffer.
constexpr uint32_t kDirectoryInformationFixedPart = 12;

struct ObjectDirectoryEntry {
  std::string name;
  const char* type_tag;  // four characters: "Dire", "Symb" or "Devi"
};

// The handle of a directory's object path ("\", "\??", "\Device", any case, a trailing backslash
// allowed), or 0 when no directory has that path.
uint32_t ObjectDirectoryHandle(const char* path);
bool IsObjectDirectoryHandle(uint32_t handle);
// The object path of a directory's handle ("\", "\??" or "\Device"); null for any other value.
const char* ObjectDirectoryPath(uint32_t handle);

// The directory's entries now, in listing order; false for a handle that is no directory.
bool ListObjectDirectory(uint32_t handle, std::vector<ObjectDirectoryEntry>* out);

}  // namespace orv
