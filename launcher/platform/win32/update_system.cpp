// The updater's system side on Windows: WinHTTP, BCrypt's SHA-256, Win32 files, the system's
// tar.exe run with a command line quoted from the argument vector.
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>

#include "launcher/platform/update_system.h"
#include "platform/win32/utf16.h"

using win32_text::Wide;

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
// Supplied only when the SDK headers lack it, so that HttpGet compiles either way; it makes
// WinHTTP follow the system's proxy settings.
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace lplat {

namespace {

// These limits apply to the separate phases of a request, not to the download as a whole, so a
// long transfer that keeps delivering data is not cut off.
constexpr int kResolveTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 15000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr DWORD kReadChunk = 65536;

// One argument of a command line as Windows programs split it: quoted when it holds a space,
// tab or quote or is empty; backslashes before a quote (or the closing one) doubled.
std::wstring QuoteForCommandLine(const std::wstring& arg) {
  // Plain arguments pass through unchanged, while an empty one falls through and becomes a pair of
  // quotes, since it would otherwise vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote, one
    // backslash becomes 1 * 2 + 1 = 3, two for itself and one to escape the quote; before any
    // other character the count stays as it was.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

// Closes its handle on every way out of HttpGet. Locals are destroyed in reverse order of
// declaration, so the request closes before the connection, and the connection before the session.
struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

}  // namespace

const std::vector<std::string>& ProgramFileNames() {
  static const std::vector<std::string> names = {"orv-launcher.exe", "orv-loader.exe",
                                                 "orv-core.dll"};
  return names;
}

const char* ReleaseArchiveSuffix() {
  return "-win32.zip";
}

// Gives the full path in the system directory, so no search through PATH is involved; an empty
// string means that the directory could not be obtained.
std::string SystemTarPath() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::string();
  return win32_text::Narrow(folder) + "\\tar.exe";
}

// Runs synchronously and hands the body over piece by piece. True means status 200 and a body read
// to its end; after false the consumer may already have received some pieces, so the caller must
// discard them.
bool HttpGet(const HttpRequest& request, const ChunkConsumer& consumer) {
  InternetHandle session, connection, call;
  session.h = WinHttpOpen(Wide(request.agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return false;
  if (!WinHttpSetTimeouts(session.h, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                          kReceiveTimeoutMs))
    return false;
  connection.h = WinHttpConnect(session.h, Wide(request.host).c_str(),
                                static_cast<INTERNET_PORT>(request.port), 0);
  if (!connection.h) return false;
  call.h = WinHttpOpenRequest(connection.h, L"GET", Wide(request.path).c_str(), nullptr,
                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                              request.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!call.h) return false;
  // Never follow a redirection: the archive comes from where the manifest said.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // With redirections off, a 301 or 302 shows up as the status itself and fails the check for 200
  // below.
  WinHttpSetOption(call.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  if (!WinHttpSendRequest(call.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0) ||
      !WinHttpReceiveResponse(call.h, nullptr))
    return false;
  DWORD status = 0, size = sizeof status;
  // The number flag makes WinHTTP store the status as a DWORD instead of text.
  if (!WinHttpQueryHeaders(call.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status != 200)
    return false;
  std::vector<uint8_t> buffer(kReadChunk);
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(call.h, buffer.data(), kReadChunk, &read)) return false;
    // A successful read of zero bytes marks the end of the body.
    if (read == 0) return true;
    if (!consumer(buffer.data(), read)) return false;
  }
}

// Lives from StartSha256 through any number of AddToSha256 calls to FinishSha256, which frees it.
// Once failed is set it stays set, so errors need checking only at the end.
struct Sha256 {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
  bool failed;
};

Sha256* StartSha256() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
    return nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // With no buffer passed for the hash object, BCrypt allocates and frees that memory itself.
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return nullptr;
  }
  return new Sha256{algorithm, hash, false};
}

void AddToSha256(Sha256* hash, const uint8_t* data, size_t size) {
  // A null hash is skipped quietly, so a failed StartSha256 comes to light when FinishSha256
  // returns false.
  while (hash && size && !hash->failed) {
    // BCrypt takes a 32-bit length, so large input goes in parts of at most 1 GiB: 2.5 GiB is
    // hashed as 1, 1 and 0.5.
    ULONG part = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (BCryptHashData(hash->hash, const_cast<PUCHAR>(data), part, 0) != 0) hash->failed = true;
    data += part;
    size -= part;
  }
}

// Releases the object on success and on failure alike, so the pointer is dead afterwards; the
// digest is meaningful only when this returns true.
bool FinishSha256(Sha256* hash, uint8_t digest[32]) {
  if (!hash) return false;
  bool ok = !hash->failed && BCryptFinishHash(hash->hash, digest, 32, 0) == 0;
  BCryptDestroyHash(hash->hash);
  BCryptCloseAlgorithmProvider(hash->algorithm, 0);
  delete hash;
  return ok;
}

// One failed write marks the file for good: later writes are skipped and CloseOutputFile reports
// the error.
struct OutputFile {
  HANDLE handle;
  bool failed;
};

OutputFile* CreateOutputFile(const std::string& path, uint32_t* error) {
  // CREATE_ALWAYS empties an existing file, and a share mode of 0 keeps others from opening it
  // until it is closed.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  return new OutputFile{h, false};
}

bool WriteOutput(OutputFile* file, const uint8_t* data, size_t size) {
  while (size && !file->failed) {
    DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), written = 0;
    // A short write counts as a failure too, even when WriteFile itself reports success.
    if (!WriteFile(file->handle, data, part, &written, nullptr) || written != part)
      file->failed = true;
    data += part;
    size -= part;
  }
  return !file->failed;
}

// The first error wins. A failed write is reported as ERROR_WRITE_FAULT because its own code was
// not kept, and it makes flushing pointless. The object is freed whatever the outcome.
bool CloseOutputFile(OutputFile* file, bool flush, uint32_t* error) {
  DWORD err = file->failed ? ERROR_WRITE_FAULT : 0;
  if (!err && flush && !FlushFileBuffers(file->handle)) err = GetLastError();
  if (!CloseHandle(file->handle) && !err) err = GetLastError();
  delete file;
  if (error) *error = err;
  return err == 0;
}

// Returns false if the file can't be opened, a read fails or the consumer refuses a piece; an
// empty file succeeds without a call to the consumer.
bool ReadFileChunks(const std::string& path, size_t chunk, const ChunkConsumer& consumer) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> buffer(chunk);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(h, buffer.data(), static_cast<DWORD>(chunk), &read, nullptr)) ok = false;
    if (!ok || read == 0) break;
    if (!consumer(buffer.data(), read)) {
      ok = false;
      break;
    }
  }
  CloseHandle(h);
  return ok;
}

uint32_t RenameEntry(const std::string& from, const std::string& to) {
  // An existing target file is replaced. Copying is not allowed as a fallback, so moving a file to
  // another volume fails with an error code.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return GetLastError();
}

uint32_t DeleteEntry(const std::string& path) {
  std::wstring w = Wide(path);
  if (DeleteFileW(w.c_str())) return 0;
  DWORD err = GetLastError();
  // An entry that is already gone counts as deleted, so the call can be repeated.
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? 0 : err;
}

bool IsRegularFile(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  // Links carry the reparse attribute and are therefore not regular files here, whatever they
  // point to.
  return a != INVALID_FILE_ATTRIBUTES &&
         !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// Windows has no executable permission bit to set, so there is nothing to do.
void MakeRunnable(const std::string&) {}

// Returns -1 if the program could not be started, otherwise its exit code. Standard output and
// standard error share one pipe and are appended to output, whose total length is capped at
// max_output.
int RunProgram(const std::vector<std::string>& args, uint32_t timeout_ms, size_t max_output,
               std::string* output) {
  if (args.empty()) return -1;
  std::wstring application = Wide(args[0]);
  std::wstring line;
  for (const std::string& a : args)
    line += (line.empty() ? L"" : L" ") + QuoteForCommandLine(Wide(a));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  // The pipe was created with both ends inheritable; the child needs only the write end, so the
  // read end is withdrawn.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  // The child has its own copy by now. If this one stayed open, the pipe would never break and the
  // loop below could not see that the output has ended.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return -1;
  }
  CloseHandle(info.hThread);
  DWORD start = GetTickCount();
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking, so the timeout can be checked while the program
    // is silent.
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) break;  // all written
    if (available) {
      DWORD n = 0;
      if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr))
        break;
      // Output beyond the cap is still read but dropped, because a full pipe would block the
      // child. With a cap of 100, 90 stored and 50 read, room is 10.
      size_t room = max_output > output->size() ? max_output - output->size() : 0;
      output->append(buffer, std::min<size_t>(room, n));
      continue;
    }
    // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (GetTickCount() - start >= timeout_ms) {
      timed_out = true;
      break;
    }
    Sleep(10);
  }
  CloseHandle(read_end);
  // A program can close its output before it exits, so it gets the rest of its time: 4000 of 10000
  // ms used leaves 6000. The inner min keeps an overrun from wrapping to a huge wait.
  DWORD left = timed_out ? 0 : timeout_ms - std::min<DWORD>(GetTickCount() - start, timeout_ms);
  if (WaitForSingleObject(info.hProcess, left) != WAIT_OBJECT_0) {
    // A program killed here reports exit code 1, so the caller can't tell it from one that
    // returned 1 itself.
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 5000);
  }
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

// Walks the tree depth first and stops at the first entry that is not a plain folder or a file
// with a single name. A folder that can't be listed also gives false.
bool TreeHoldsOnlyPlainEntries(const std::string& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool plain = true;
  do {
    std::wstring name = found.cFileName;
    // In a do loop, continue jumps to the condition, so the search still advances.
    if (name == L"." || name == L"..") continue;
    std::string path = folder + "\\" + win32_text::Narrow(name.c_str());
    // Tested before the directory flag, because a junction carries both; this way the walk does
    // not follow it out of the tree or round in a loop.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      plain = false;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      plain = TreeHoldsOnlyPlainEntries(path);
    } else {
      // Only attributes are requested, and the flag opens a link itself rather than its target. A
      // link count above 1 means that the same data has another name elsewhere; a file that can't
      // be opened counts as not plain.
      HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      BY_HANDLE_FILE_INFORMATION info{};
      plain = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
              info.nNumberOfLinks == 1;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  } while (plain && FindNextFileW(find, &found));
  FindClose(find);
  return plain;
}

struct UpdateLock {
  HANDLE handle;
};

// Holding the file open with a share mode of 0 is the lock: a second attempt fails to open it and
// gets null. The file disappears when the handle closes, even if the process dies, and OPEN_ALWAYS
// accepts one left behind.
UpdateLock* TakeUpdateLock(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return new UpdateLock{h};
}

void ReleaseUpdateLock(UpdateLock* lock) {
  if (!lock) return;
  CloseHandle(lock->handle);
  delete lock;
}

}  // namespace lplat
