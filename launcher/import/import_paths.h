// Paths of the import: joining disc paths under a folder, creating folders with their parents,
// and deleting a folder tree without following links.
#pragma once

#include <cstddef>
#include <string>

namespace orv {

// Number of characters (not bytes) of a UTF-8 string.
size_t CharacterCount(const char* utf8);

// folder, a separator and relative, whose '\' separators become the system's own.
std::string JoinUnder(const char* folder, const char* relative);

// Creates path and its missing parents. Failures are ignored: they show when the folder is used.
void CreateFolderWithParents(const char* path);

// Removes path and everything below it. Links inside (symbolic links, junctions) are removed
// themselves and never followed; files lose their read-only attribute first. Failures are
// ignored; paths longer than the output path limit are left alone.
void DeleteFolderTree(const char* path);

}  // namespace orv
