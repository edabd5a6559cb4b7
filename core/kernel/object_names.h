// Xbox object names on the PC: the game folder and the virtual hard disk as the two roots, the
// symbolic links the game creates, and the mapping of a resolved object path to a PC path. A path
// from the game never leaves its root: every component is checked and every join is verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace orv {

constexpr size_t kObjectPathCapacity = 512;  // object paths of up to 511 characters
constexpr size_t kHostPathCapacity = 260;    // PC paths that the services open
constexpr size_t kFullPathCapacity = 1024;   // full paths while joining
constexpr int kLinkCount = 64;
constexpr size_t kLinkNameCapacity = 64;     // up to 63 characters
constexpr size_t kLinkTargetCapacity = 512;  // up to 511 characters
constexpr int kLinkRounds = 4;
constexpr uint32_t kLinkHandleBase = 0x4C4E0000;
constexpr uint32_t kDosDevicesRoot = 0xFFFFFFFD;  // the root directory handle of "\??"

// The two roots: the folder of the XBE and the virtual hard disk folder (empty when disabled).
struct FileRoots {
  std::string game_folder;
  std::string hdd_folder;
};

// The roots, set up once on first use of any file service: the game folder from the run
// options, the virtual hard disk under the runs folder (or disabled, with a log line).
const FileRoots& FileServiceRoots();
// Sets the roots directly (tests and benchmarks), instead of the first-use set-up.
void SetFileServiceRoots(const std::string& game_folder, const std::string& hdd_folder);

// The file lock: guards the link, directory and raw volume tables.
plat::Lock& FileLock();

// Whether every component of a relative path (empty, or beginning with a backslash) is allowed.
bool ComponentsAllowed(const char* rest);

// Joins rest to base when the components are allowed and the full result stays inside base and
// fits cap characters with its terminator. False otherwise.
bool SafeJoin(const std::string& base, const char* rest, char* out, size_t cap);

enum class MappingKind { kNone, kFile, kRawVolume };
struct PathMapping {
  MappingKind kind;
  bool from_disc;
  int partition;  // of a path on the virtual hard disk, else -1
  char host_path[kHostPathCapacity];
};

// Maps a resolved object path to the PC: the disc onto the game folder, the hard disk partitions
// onto the virtual hard disk (creating the folders on the way), anything else to no mapping.
PathMapping MapObjectPath(const char* resolved);

// Replaces link names at the start of path by their targets, for up to four rounds. False when
// the result would not fit.
bool ResolveLinks(const char* path, char* out, size_t cap);

// Resolves and maps in one step; no mapping when the resolution fails.
PathMapping ResolveAndMap(const char* object_path);

// The link table. Each returns an NT status.
uint32_t CreateSymbolicLink(const char* name, const char* target);
void DeleteSymbolicLink(const char* name);
// The index of the link whose name equals name, or -1.
int FindSymbolicLink(const char* name);
// Copies the target of link index (0 to 63) into out; false for a free entry.
bool SymbolicLinkTarget(int index, std::string* out);
// The same for the link's name.
bool SymbolicLinkName(int index, std::string* out);
// Frees every link (tests).
void ClearSymbolicLinks();

// Case-insensitive comparison of ASCII letters, as the Xbox compares object names.
bool StartsWithIgnoringCase(const char* text, const char* prefix);
bool EqualIgnoringCase(const char* a, const char* b);

}  // namespace orv
