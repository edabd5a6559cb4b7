// Files and paths for the runner, over the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regress {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);
bool ReadTextFile(const std::string& path, std::string* text);
// Replaces the file as a whole (a run cut short leaves the old file or the new one).
bool WriteWholeFile(const std::string& path, const void* data, size_t size);
bool CopyWholeFile(const std::string& from, const std::string& to);

std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path ("" for a bare name, which means the current folder).
std::string FolderOf(const std::string& path);
bool IsAbsolutePath(const std::string& path);
// Creates the folder and the missing folders above it; true when it exists afterwards.
bool MakeFolders(const std::string& path);
// A new empty folder under parent, named after prefix.
bool MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* out);
// Deletes the files of the folder (not below it), then the folder when it is left empty.
void RemoveFolderFiles(const std::string& folder);

// The text's lines without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace regress
