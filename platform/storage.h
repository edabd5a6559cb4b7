// Files and folders for bulk copying: large-offset reads, creating and writing files with the
// reason of a failure, folder creation, renaming, listing with links told apart, free space.
// Paths are UTF-8; Windows converts them to UTF-16 for the wide API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Outcome of a create or write: the import tells a full volume apart from other failures.
enum class StorageResult { Ok, DiskFull, Failed };

struct StorageFile;  // an open file, owned by the caller until CloseStorageFile

// Opens an existing file for reading, sharing read, write and delete (a running game may go on
// writing, or remove, a log being read), with the sequential-scan hint.
// Returns nullptr when it cannot be opened.
StorageFile* OpenFileForReading(const char* path);
// Creates a file for writing, not shared, replacing any existing file.
StorageFile* CreateFileForWriting(const char* path, StorageResult* result);
void CloseStorageFile(StorageFile* file);

bool StorageFileSize(StorageFile* file, uint64_t* size);
// Reads up to length bytes at offset; *got is 0 at the end of the file. False on an error.
bool ReadFileAt(StorageFile* file, uint64_t offset, void* buffer, uint32_t length, uint32_t* got);
// Writes all of the bytes at the current position; a short write is a failure.
StorageResult WriteToFile(StorageFile* file, const void* data, uint32_t length);

// Kinds of folder entries. A link (symbolic link, junction or other reparse point) is never
// followed: it is removed as itself.
enum class EntryKind { Missing, File, Folder, Link };
EntryKind KindOfEntry(const char* path);
bool SizeOfFile(const char* path, uint64_t* size);

struct StorageEntry {
  std::string name;
  EntryKind kind;
};
// Every entry of folder except "." and "..". False when the folder cannot be read.
bool ListEntries(const char* folder, std::vector<StorageEntry>* out);

// Creates one folder level. Ok also when a folder already exists there.
StorageResult MakeFolder(const char* path);
// Removes a file (its read-only attribute cleared first), an empty folder, or a link itself.
bool RemoveFile(const char* path);
bool RemoveEmptyFolder(const char* path);
bool RemoveLink(const char* path);
// Renames a file or folder within one volume; the change reaches the disk before returning.
// Fails when the target exists.
bool RenameEntry(const char* from, const char* to);

// The last write time of a file in nanoseconds since the system's epoch; false when unknown.
bool LastWriteTime(const char* path, uint64_t* nanoseconds);

// Replaces path with the bytes as a whole: they are written to path + ".tmp", flushed to the
// disk and renamed over path, so a crash at any moment leaves either the old or the new file.
bool ReplaceFileContents(const char* path, const void* data, size_t size);

// Bytes free for the current user on the volume holding path. False when it cannot be read.
bool FreeSpaceAt(const char* path, uint64_t* bytes);

}  // namespace plat
