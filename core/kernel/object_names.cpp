// Xbox object names: roots, component check, safe join, symbolic links and path mapping.
#include "core/kernel/object_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/runs_folder.h"
#include "platform/nt_files.h"

namespace orv {
namespace {

// Turns object paths from the game into PC paths and keeps the table of symbolic links. A path
// first has its leading link names replaced by their targets, then its device prefix selects the
// game folder or a partition folder, and the remainder is checked component by component and
// joined to that folder. The link table is shared and is read and written under FileLock, whereas
// the roots are set up once and then read without it. Creating a link runs its target through the
// same resolution and mapping, so a target that maps to nothing is refused.
constexpr char kCdRomDevice[] = "\\Device\\CdRom0";
constexpr char kPartitionPrefix[] = "\\Device\\Harddisk0\\Partition";
constexpr uint32_t kStatusInsufficientResources = 0xC000009A;
constexpr uint32_t kStatusNameTooLong = 0xC0000106;

// Entries have static storage and so start zeroed, which makes the whole table free at first. An
// entry's index stays the same until it is freed, and a freed one may be reused by a later link.
struct SymbolicLink {
  char name[kLinkNameCapacity];  // empty: a free entry
  char target[kLinkTargetCapacity];
};

SymbolicLink g_links[kLinkCount];
FileRoots g_roots;
std::once_flag g_roots_once;
// Set by SetFileServiceRoots so that a later first use does not overwrite the given roots with the
// default ones.
bool g_roots_set;

char Lower(char c) {
  return static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

std::string FolderOf(const std::string& path) {
  // Scans back to just after the last separator: "games/a.xbe" gives "games", a bare "a.xbe" gives
  // ".", and "/a.xbe" gives "/", since the folder would otherwise be empty.
  size_t cut = path.size();
  while (cut > 0 && !plat::IsPathSeparator(path[cut - 1])) --cut;
  if (cut == 0) return ".";
  std::string folder = path.substr(0, cut - 1);
  return folder.empty() ? path.substr(0, 1) : folder;
}

// The full path of path with "." and ".." taken out and separators made single, so that the
// prefix test below compares like with like on both systems.
bool NormalFullPath(const std::string& path, std::string* out) {
  char full[kFullPathCapacity];
  if (!plat::FullPath(path.c_str(), full, sizeof full)) return false;
  const size_t root_length = plat::PathRootLength(full);
  std::string normal(full, root_length);
  const char separator = plat::PathSeparator();
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = full + root_length;; ++p) {
    // The terminator is handled like a separator so that the last component is stored too. Empty
    // components vanish here, which makes doubled separators single.
    if (*p == 0 || plat::IsPathSeparator(*p)) {
      if (part == "..") {
        // A ".." at the root has nothing to remove and is dropped, so the result cannot climb
        // above the root.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) normal += separator;
    normal += parts[i];
  }
  if (normal.size() >= kFullPathCapacity) return false;
  *out = normal;
  return true;
}

void SetUpRoots() {
  if (g_roots_set) return;
  std::string game;
  if (!NormalFullPath(FolderOf(g_options.xbe_path), &game)) game = FolderOf(g_options.xbe_path);
  g_roots.game_folder = game;
  const std::string runs = DefaultRunsFolder();
  if (runs.empty()) {
    g_roots.hdd_folder.clear();
    LogLine("%sfile: no ORV_DATA or USERPROFILE: the virtual hard disk is disabled", kDetailPrefix);
  } else {
    g_roots.hdd_folder = runs + plat::PathSeparator() + "hdd";
  }
}

// Names of the reserved DOS devices, which Windows opens wherever they appear in a path.
bool IsReservedDeviceName(const std::string& component) {
  std::string stem;
  for (char c : component) {
    // The extension is cut off because Windows also opens the device for names such as "nul.txt".
    // Spaces before the dot are then trimmed, so "aux .txt" is matched as "AUX".
    if (c == '.') break;
    stem += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* name : kNames)
    if (stem == name) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// component must not be empty, because back() is read below; ComponentsAllowed skips empty ones.
bool ComponentAllowed(const std::string& component) {
  if (component == "." || component == "..") return false;
  for (char c : component) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (strchr("/:*?\"<>|", c) != nullptr) return false;
  }
  // Windows drops trailing dots and spaces, so "save." would open "save", a different name from
  // the one checked.
  if (component.back() == '.' || component.back() == ' ') return false;
  return !IsReservedDeviceName(component);
}

// Creates every folder from the virtual hard disk folder's topmost missing level down to path.
bool MakeFolderChain(const std::string& path) {
  const size_t root = plat::PathRootLength(path.c_str());
  // Each separator after the root ends one level, and the end of the path ends the last: "/a/b"
  // makes "/a", then "/a/b". The first failure stops the chain.
  for (size_t i = root; i <= path.size(); ++i) {
    if (i != path.size() && !plat::IsPathSeparator(path[i])) continue;
    if (i == root) continue;
    const std::string level = path.substr(0, i);
    if (!plat::MakeHostFolder(level.c_str())) return false;
  }
  return true;
}

}  // namespace

plat::Lock& FileLock() {
  // A function-local static is constructed on first use, so the lock is ready even for a caller
  // that runs during static initialization.
  static plat::Lock lock;
  return lock;
}

const FileRoots& FileServiceRoots() {
  std::call_once(g_roots_once, SetUpRoots);
  return g_roots;
}

// Writes the roots without a lock, while FileServiceRoots hands out a reference to them, so call
// it before other threads use the file services.
void SetFileServiceRoots(const std::string& game_folder, const std::string& hdd_folder) {
  std::string game;
  g_roots.game_folder = NormalFullPath(game_folder, &game) ? game : game_folder;
  g_roots.hdd_folder = hdd_folder;
  g_roots_set = true;
}

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix; ++prefix, ++text)
    if (*text == 0 || Lower(*text) != Lower(*prefix)) return false;
  return true;
}

bool EqualIgnoringCase(const char* a, const char* b) {
  return StartsWithIgnoringCase(a, b) && strlen(a) == strlen(b);
}

bool ComponentsAllowed(const char* rest) {
  if (*rest == 0) return true;
  // Requiring the backslash also ends the device name properly: for "\Device\CdRom0x" the rest is
  // "x", which is refused.
  if (*rest != '\\') return false;
  std::string component;
  for (const char* p = rest;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!component.empty() && !ComponentAllowed(component)) return false;
      component.clear();
      if (*p == 0) return true;
    } else {
      component += *p;
    }
  }
}

bool SafeJoin(const std::string& base, const char* rest, char* out, size_t cap) {
  if (!ComponentsAllowed(rest)) return false;
  std::string base_full;
  if (!NormalFullPath(base, &base_full)) return false;
  const size_t root_length = plat::PathRootLength(base_full.c_str());
  while (base_full.size() > std::max<size_t>(root_length, 3) &&
         plat::IsPathSeparator(base_full.back()))
    base_full.pop_back();
  std::string joined = base_full;
  for (const char* p = rest; *p; ++p) {
    if (*p == '\\') {
      // Skips a separator when one is already there, as with repeated backslashes or a base that
      // is itself a drive root.
      if (!joined.empty() && plat::IsPathSeparator(joined.back())) continue;
      joined += plat::PathSeparator();
    } else {
      joined += *p;
    }
  }
  std::string joined_full;
  if (joined.size() >= kFullPathCapacity || !NormalFullPath(joined, &joined_full)) return false;
  if (!StartsWithIgnoringCase(joined_full.c_str(), base_full.c_str())) return false;
  // A matching prefix is not enough: "/game2/x" begins with "/game" but lies outside it. The next
  // character must end the path or be a separator, unless the base already ends in one.
  const char next = joined_full[base_full.size()];
  if (next != 0 && !plat::IsPathSeparator(next) && !plat::IsPathSeparator(base_full.back()))
    return false;
  if (joined_full.size() + 1 > cap) return false;
  memcpy(out, joined_full.c_str(), joined_full.size() + 1);
  return true;
}

PathMapping MapObjectPath(const char* resolved) {
  PathMapping mapping;
  // Every early return leaves kNone in place, and host_path has meaning only when kind is
  // something else.
  mapping.kind = MappingKind::kNone;
  mapping.from_disc = false;
  mapping.partition = -1;
  mapping.host_path[0] = 0;
  const FileRoots& roots = FileServiceRoots();
  if (StartsWithIgnoringCase(resolved, kCdRomDevice)) {
    if (SafeJoin(roots.game_folder, resolved + strlen(kCdRomDevice), mapping.host_path,
                 sizeof mapping.host_path)) {
      mapping.kind = MappingKind::kFile;
      mapping.from_disc = true;
    }
    return mapping;
  }
  if (!StartsWithIgnoringCase(resolved, kPartitionPrefix)) return mapping;
  // Only one digit is accepted. "Partition10" leaves the rest "0", which does not begin with a
  // backslash, so it maps to nothing.
  const char digit = resolved[strlen(kPartitionPrefix)];
  if (digit < '0' || digit > '9') return mapping;
  const char* rest = resolved + strlen(kPartitionPrefix) + 1;
  if ((*rest != 0 && *rest != '\\') || roots.hdd_folder.empty() || !ComponentsAllowed(rest))
    return mapping;
  char partition_folder[kHostPathCapacity];
  snprintf(partition_folder, sizeof partition_folder, "%s%cpartition%c", roots.hdd_folder.c_str(),
           plat::PathSeparator(), digit);
  // A trailing backslash decides the kind: "Partition1\" is the root folder of the partition,
  // while "Partition1" alone is the raw volume, kept in "partition1.raw" beside that folder.
  if (*rest != 0) {
    if (!SafeJoin(partition_folder, rest, mapping.host_path, sizeof mapping.host_path))
      return mapping;
    // A formatted partition always has its root folder, even before anything is written to it.
    MakeFolderChain(partition_folder);
    // Creates the parent folders but not the last component: for "\a\b.sav" the folder "a" is made
    // and "b.sav" is left to the caller.
    MakeFolderChain(FolderOf(mapping.host_path));
    mapping.kind = MappingKind::kFile;
    mapping.partition = digit - '0';
    return mapping;
  }
  const int n = snprintf(mapping.host_path, sizeof mapping.host_path, "%s.raw", partition_folder);
  if (n < 0 || static_cast<size_t>(n) >= sizeof mapping.host_path) return mapping;
  MakeFolderChain(roots.hdd_folder);
  mapping.kind = MappingKind::kRawVolume;
  mapping.partition = digit - '0';
  return mapping;
}

bool ResolveLinks(const char* path, char* out, size_t cap) {
  std::string current(path);
  plat::Lock& lock = FileLock();
  lock.Enter();
  // The limit on rounds ends the loop even when links point at each other. Within a round, later
  // entries already see the path as changed by earlier ones.
  for (int round = 0; round < kLinkRounds; ++round) {
    bool matched = false;
    for (const SymbolicLink& link : g_links) {
      if (link.name[0] == 0) continue;
      const size_t length = strlen(link.name);
      if (!StartsWithIgnoringCase(current.c_str(), link.name)) continue;
      if (current[length] != 0 && current[length] != '\\') continue;
      current = link.target + current.substr(length);
      matched = true;
    }
    if (!matched) break;
  }
  lock.Leave();
  if (current.size() + 1 > cap) return false;
  memcpy(out, current.c_str(), current.size() + 1);
  return true;
}

PathMapping ResolveAndMap(const char* object_path) {
  char resolved[kObjectPathCapacity];
  if (!ResolveLinks(object_path, resolved, sizeof resolved)) {
    PathMapping none;
    none.kind = MappingKind::kNone;
    none.from_disc = false;
    none.partition = -1;
    none.host_path[0] = 0;
    return none;
  }
  return MapObjectPath(resolved);
}

uint32_t CreateSymbolicLink(const char* name, const char* target) {
  if (strlen(name) >= kLinkNameCapacity || strlen(target) >= kLinkTargetCapacity) {
    LogLine("%slink: name or target too long (max. %u/%u B): rejected", kDetailPrefix,
            static_cast<unsigned>(kLinkNameCapacity - 1),
            static_cast<unsigned>(kLinkTargetCapacity - 1));
    return kStatusNameTooLong;
  }
  // Runs before the lock is taken, since ResolveLinks enters the same lock itself. The target may
  // go through an existing link, but must lead to the disc or the virtual hard disk.
  if (ResolveAndMap(target).kind == MappingKind::kNone) {
    LogLine("%slink '%s' -> '%s': target not allowed", kDetailPrefix, name, target);
    return kStatusInvalidParameter;
  }
  plat::Lock& lock = FileLock();
  lock.Enter();
  int free_entry = -1;
  for (int i = 0; i < kLinkCount; ++i) {
    if (g_links[i].name[0] == 0) {
      // The scan goes on after finding a free entry, because a link of the same name may sit
      // further along. A collision is therefore reported even when the table is full.
      if (free_entry < 0) free_entry = i;
    } else if (EqualIgnoringCase(g_links[i].name, name)) {
      lock.Leave();
      LogLine("%slink '%s' -> '%s'%s", kDetailPrefix, name, target, " (already existed)");
      return kStatusNameCollision;
    }
  }
  if (free_entry < 0) {
    lock.Leave();
    LogLine("%slink '%s' -> '%s': link table full (%d)", kDetailPrefix, name, target, kLinkCount);
    return kStatusInsufficientResources;
  }
  snprintf(g_links[free_entry].name, kLinkNameCapacity, "%s", name);
  snprintf(g_links[free_entry].target, kLinkTargetCapacity, "%s", target);
  lock.Leave();
  LogLine("%slink '%s' -> '%s'%s", kDetailPrefix, name, target, "");
  return kStatusSuccess;
}

void DeleteSymbolicLink(const char* name) {
  plat::Lock& lock = FileLock();
  lock.Enter();
  // Clearing the first character of the name is enough to free the entry, and the old target stays
  // until the entry is reused. An unknown name changes nothing.
  for (SymbolicLink& link : g_links)
    if (link.name[0] != 0 && EqualIgnoringCase(link.name, name)) link.name[0] = 0;
  lock.Leave();
}

int FindSymbolicLink(const char* name) {
  plat::Lock& lock = FileLock();
  lock.Enter();
  int found = -1;
  for (int i = 0; i < kLinkCount && found < 0; ++i)
    if (g_links[i].name[0] != 0 && EqualIgnoringCase(g_links[i].name, name)) found = i;
  lock.Leave();
  return found;
}

bool SymbolicLinkTarget(int index, std::string* out) {
  if (index < 0 || index >= kLinkCount) return false;
  plat::Lock& lock = FileLock();
  lock.Enter();
  const bool used = g_links[index].name[0] != 0;
  // Copied while the lock is held, so another thread cannot replace the text halfway through. For
  // a free entry out keeps its old value.
  if (used) *out = g_links[index].target;
  lock.Leave();
  return used;
}

bool SymbolicLinkName(int index, std::string* out) {
  if (index < 0 || index >= kLinkCount) return false;
  plat::Lock& lock = FileLock();
  lock.Enter();
  const bool used = g_links[index].name[0] != 0;
  if (used) *out = g_links[index].name;
  lock.Leave();
  return used;
}

void ClearSymbolicLinks() {
  plat::Lock& lock = FileLock();
  lock.Enter();
  for (SymbolicLink& link : g_links) link.name[0] = 0;
  lock.Leave();
}

}  // namespace orv
