/*
 * Whole-file reads and writes, path splitting and folder handling, built on the platform layer so
 * that separators and roots follow its rules. Files pass through memory in one piece, and the text
 * and copy helpers rest on ReadWholeFile. MakeFolders climbs a path with FolderOf until it meets a
 * folder that exists. Failures come back as false, except in RemoveFolderFiles, which reports
 * nothing.
 */
#include "tools/regress/files.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/storage.h"

namespace regress {

// If the file cannot be opened, bytes keeps its old content; after a read error it holds the part
// read so far and the result is false.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bool not_regular = false;
  std::FILE* stream = plat::OpenRegularFileForReading(path.c_str(), &not_regular);
  if (stream == nullptr) return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  // fread returns 0 both at the end and on an error, so only ferror tells a complete read from a
  // broken one.
  const bool ok = !std::ferror(stream);
  std::fclose(stream);
  return ok;
}

bool ReadTextFile(const std::string& path, std::string* text) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  text->assign(bytes.begin(), bytes.end());
  return true;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  return plat::ReplaceFileContents(path.c_str(), data, size);
}

bool CopyWholeFile(const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes;
  // The target is not touched unless the source was read completely.
  return ReadWholeFile(from, &bytes) && WriteWholeFile(to, bytes.data(), bytes.size());
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (plat::IsPathSeparator(folder.back())) return folder + name;
  return folder + plat::PathSeparator() + name;
}

// Cuts the last name, then the separators before it: "a/b//c.png" is first cut to "a/b//" and then
// to "a/b".
std::string FolderOf(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && !plat::IsPathSeparator(path[end - 1])) --end;
  if (end == 0) return "";
  const size_t root = plat::PathRootLength(path.c_str());
  // Keep the root's own separator ("/game.xbe" lies in "/").
  while (end > root && end > 1 && plat::IsPathSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

bool IsAbsolutePath(const std::string& path) {
  return plat::PathRootLength(path.c_str()) > 0;
}

bool MakeFolders(const std::string& path) {
  if (path.empty() || plat::KindOfEntry(path.c_str()) == plat::EntryKind::Folder) return true;
  const std::string parent = FolderOf(path);
  // The root is its own parent, so the comparison with path ends the recursion there.
  if (!parent.empty() && parent != path && !MakeFolders(parent)) return false;
  return plat::MakeFolder(path.c_str()) == plat::StorageResult::Ok;
}

bool MakeUniqueFolder(const std::string& parent, const std::string& prefix, std::string* out) {
  // The counter only gives a varying start; a taken name moves on to the next number, up to 100
  // tries, and out is set only on success.
  const uint64_t seed = plat::PerfCounter();
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    const std::string path =
        JoinPath(parent, prefix + std::to_string(static_cast<uint32_t>(seed) + attempt));
    // CreateFolder fails where anything exists already, so the folder is ours alone.
    if (plat::CreateFolder(path.c_str())) {
      *out = path;
      return true;
    }
  }
  return false;
}

void RemoveFolderFiles(const std::string& folder) {
  std::vector<plat::StorageEntry> entries;
  if (!plat::ListEntries(folder.c_str(), &entries)) return;
  for (const plat::StorageEntry& entry : entries)
    if (entry.kind == plat::EntryKind::File) plat::RemoveFile(JoinPath(folder, entry.name).c_str());
  plat::RemoveEmptyFolder(folder.c_str());
}

// A line end at the very end adds no empty line, but empty lines in between are kept: "a\r\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace regress
