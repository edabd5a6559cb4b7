// What the updater asks of the system: an HTTP(S) GET, SHA-256, files written and renamed with
// the system's error codes, a program run and waited for, the unpacked tree's kinds of entries,
// and a lock between launchers. WinHTTP, BCrypt and Win32 files on Windows; libcurl, OpenSSL and
// POSIX files on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lplat {

// The three program files in install order, and the end of this system's release archive names.
const std::vector<std::string>& ProgramFileNames();
const char* ReleaseArchiveSuffix();
// The system's tar by absolute path ("<system folder>\tar.exe", "/usr/bin/tar").
std::string SystemTarPath();

using ChunkConsumer = std::function<bool(const uint8_t* data, size_t size)>;
struct HttpRequest {
  bool secure;
  std::string host;
  int port;
  std::string path;
  std::string agent;
};
// GET with the system's proxy settings and time-outs (resolve and connect 10 s, send 15 s,
// receive 30 s); the status must be 200; the body goes to the consumer chunk by chunk. False when
// any step fails or the consumer refuses a chunk.
bool HttpGet(const HttpRequest& request, const ChunkConsumer& consumer);

struct Sha256;
Sha256* StartSha256();
void AddToSha256(Sha256* hash, const uint8_t* data, size_t size);
// Writes the 32-byte digest and releases the hash; false when it could not be computed.
bool FinishSha256(Sha256* hash, uint8_t digest[32]);

// A file created for writing, not shared, replacing any old one.
struct OutputFile;
OutputFile* CreateOutputFile(const std::string& path, uint32_t* error);
bool WriteOutput(OutputFile* file, const uint8_t* data, size_t size);
// Flushes to the disk (when flush is set) and closes; false when either fails.
bool CloseOutputFile(OutputFile* file, bool flush, uint32_t* error);
// Reads a whole file in chunks into the consumer; false when it cannot be opened or read.
bool ReadFileChunks(const std::string& path, size_t chunk, const ChunkConsumer& consumer);

// Renames a file or folder, replacing a file at the new name. 0 or the system's error code.
uint32_t RenameEntry(const std::string& from, const std::string& to);
// Deletes a file; 0 when it is gone (or never was), else the system's error code.
uint32_t DeleteEntry(const std::string& path);
bool IsRegularFile(const std::string& path);
// Marks a program file as one the system may run (the executable bits on Linux).
void MakeRunnable(const std::string& path);

// Runs args[0] (an absolute path) with the argument vector, no console window, and waits up to
// timeout_ms (then ends it with exit code 1). Its standard output and error together go to
// *output (the first max_output bytes). Returns the exit code, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& args, uint32_t timeout_ms, size_t max_output,
               std::string* output);

// Whether everything under folder is a plain file with one name or a folder: no symbolic link,
// junction or other reparse point, hard-linked file, device or pipe.
bool TreeHoldsOnlyPlainEntries(const std::string& folder);

// An exclusive hold on the lock file, released by ReleaseUpdateLock or the process's end. Null
// when another process holds it or it cannot be created.
struct UpdateLock;
UpdateLock* TakeUpdateLock(const std::string& path);
void ReleaseUpdateLock(UpdateLock* lock);

}  // namespace lplat
