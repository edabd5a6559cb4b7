// Paths of the import.
#include "launcher/import/import_paths.h"

#include <vector>

#include "launcher/import/disc_image.h"
#include "platform/platform.h"
#include "platform/storage.h"

namespace orv {

size_t CharacterCount(const char* utf8) {
  size_t count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
    if ((*p & 0xC0) != 0x80) ++count;  // continuation bytes belong to the character before
  }
  return count;
}

std::string JoinUnder(const char* folder, const char* relative) {
  std::string out = folder;
  out += plat::PathSeparator();
  for (const char* p = relative; *p; ++p) out += (*p == '\\') ? plat::PathSeparator() : *p;
  return out;
}

void CreateFolderWithParents(const char* path) {
  std::string full = path;
  // Prefixes from the second character on: a root such as "/" or "C:\" simply fails to be made.
  for (size_t i = 1; i < full.size(); ++i) {
    if (plat::IsPathSeparator(full[i]) && !plat::IsPathSeparator(full[i - 1])) {
      plat::MakeFolder(full.substr(0, i).c_str());
    }
  }
  plat::MakeFolder(full.c_str());
}

void DeleteFolderTree(const char* path) {
  if (CharacterCount(path) > kOutputPathLimit) return;
  plat::EntryKind kind = plat::KindOfEntry(path);
  if (kind == plat::EntryKind::Missing) return;
  if (kind != plat::EntryKind::Folder) {
    if (kind == plat::EntryKind::Link) {
      plat::RemoveLink(path);
    } else {
      plat::RemoveFile(path);
    }
    return;
  }
  std::vector<plat::StorageEntry> entries;
  plat::ListEntries(path, &entries);
  for (const plat::StorageEntry& entry : entries) {
    std::string child = std::string(path) + plat::PathSeparator() + entry.name;
    switch (entry.kind) {
      case plat::EntryKind::Folder:
        DeleteFolderTree(child.c_str());
        break;
      case plat::EntryKind::Link:
        plat::RemoveLink(child.c_str());
        break;
      case plat::EntryKind::File:
        plat::RemoveFile(child.c_str());
        break;
      case plat::EntryKind::Missing:
        break;
    }
  }
  plat::RemoveEmptyFolder(path);
}

}  // namespace orv
