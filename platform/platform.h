// The host boundary. Everything the core and the launcher need from the operating system goes
// through these functions; win32/ implements them with the Windows API, posix/ with Linux.
// Nothing above this folder includes an operating-system header or tests _WIN32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plat {

// ---- process ----------------------------------------------------------------------------------

// The process's arguments, program name first, converted to 8-bit strings (the active code page on
// Windows, the bytes as given on Linux). Returns false when an argument cannot be converted.
bool CommandLineArguments(std::vector<std::string>* out);

// Copies the environment variable into out (cap bytes with terminator). False when it is unset
// or does not fit.
bool GetEnv(const char* name, char* out, size_t cap);
bool HasEnv(const char* name);
// Sets (or, with a null value, removes) an environment variable of this process.
bool SetEnv(const char* name, const char* value);
// The variable that names the user's profile folder ("USERPROFILE", "HOME").
const char* UserProfileVariable();
// The variable that names the user's local application data folder ("LOCALAPPDATA"), or null
// where the system has none (Linux keeps the data under the profile folder).
const char* LocalAppDataVariable();

// Writes bytes to standard error, unbuffered.
void WriteStderr(const char* text, size_t size);

// Orderly end (standard streams flushed) and immediate end (nothing runs afterwards).
[[noreturn]] void ExitProcess(uint32_t code);
[[noreturn]] void TerminateProcess(uint32_t code);
// A deadline for the rest of the process: after ms milliseconds, whatever its threads are doing,
// the text is written to standard error and the process ends with code (as TerminateProcess).
// One deadline per process; the text is copied (up to 1023 bytes).
void EndProcessAfter(uint32_t ms, uint32_t code, const char* text, size_t size);

// Asks for 1 ms timer resolution (a no-op where the system timer is already fine-grained).
void RequestFineTimer();
// Opts the process out of power throttling. Returns 0, or the system's error code.
uint32_t OptOutOfPowerThrottling();
// Pins the calling thread to the first processor. Returns false when the system refuses.
bool PinCurrentThreadToFirstProcessor();
// Switches data-execution prevention off for the process (ignored where it does not apply).
void DisableDataExecutionPrevention();

// Name of the core library as it lies beside the loader ("orv-core.dll", "liborv-core.so").
const char* CoreLibraryName();
// The file name ending of programs (".exe", "").
const char* ProgramSuffix();
// The absolute path of this process's program file (in the encoding of CommandLineArguments).
bool ProgramPath(std::string* out);

// ---- clocks -----------------------------------------------------------------------------------

uint64_t PerfCounter();
uint64_t PerfFrequency();
uint32_t TickCountMs();  // milliseconds, wrapping at 2^32
void SleepMs(uint32_t ms);

struct LocalTime {
  unsigned year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

// ---- files and folders ------------------------------------------------------------------------

char PathSeparator();                 // '\\' or '/'
bool IsPathSeparator(char c);         // Windows accepts both separators
bool PathExists(const char* path);    // any kind of entry
bool CreateFolder(const char* path);  // the last level only
bool DeleteFileAt(const char* path);
// Renames a file, replacing an existing file at the new name.
bool ReplaceFileWith(const char* from, const char* to);
// Absolute form of path in out. False when it does not fit.
bool FullPath(const char* path, char* out, size_t cap);
// Root of the absolute path (e.g. "C:\" or "/"): the number of leading characters that form it.
size_t PathRootLength(const char* full_path);

// Opens a regular file for binary reading. A FIFO, a device or a folder is refused without being
// read or waited on (*not_regular set). Null when the file cannot be opened or is refused.
std::FILE* OpenRegularFileForReading(const char* path, bool* not_regular);

// What names one file however it is spelled: through hard links, symbolic links, relative paths.
struct FileIdentity {
  uint64_t volume;
  uint64_t file;
};
// The identity of an existing file or folder; false when it cannot be had (no such file).
bool IdentifyFile(const char* path, FileIdentity* out);
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file;
}

// Absolute form of path, of any length, with symbolic links resolved as far as the path exists
// (the part that does not exist yet is appended as given). False when it cannot be resolved, for
// example through a link that points nowhere.
bool ResolvePath(const char* path, std::string* out);

struct FolderEntry {
  std::string name;
  bool is_folder;
};
// Entries of folder whose names match pattern ('?' one character, '*' any run), as the system's
// wildcard listing gives them ("." and ".." never). Returns false when the folder cannot be read.
bool ListFolder(const char* folder, const char* pattern, std::vector<FolderEntry>* out);

// ---- synchronisation --------------------------------------------------------------------------

// A non-recursive lock for short critical sections.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Enter();
  bool TryEnter();
  void Leave();

 private:
  alignas(8) unsigned char storage_[48];
};

}  // namespace plat
