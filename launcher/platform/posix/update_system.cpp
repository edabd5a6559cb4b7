// The updater's system side on Linux: libcurl, OpenSSL's SHA-256, POSIX files, posix_spawn.
#include <curl/curl.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "launcher/platform/posix/spawn_signals.h"
#include "launcher/platform/update_system.h"

// Downloads, hashes, writes, renames and unpacks for the updater. HttpGet and ReadFileChunks push
// bytes into a caller's ChunkConsumer and stop with false once it refuses a chunk. Hashes, output
// files and the lock are heap handles: the call that finishes, closes or releases one also frees
// it, so the pointer is dead afterwards. File errors travel as errno values, with 0 for success.
extern char** environ;

namespace lplat {

namespace {

constexpr long kConnectTimeoutMs = 10000;  // name resolution and connection together
constexpr long kReceiveStallSeconds = 30;

// Lives on HttpGet's stack and reaches ReceiveChunk as curl's context pointer; the consumer is
// borrowed for the length of that call.
struct CurlTransfer {
  CURL* curl;
  const ChunkConsumer* consumer;
  bool refused;
};

// Checks the status before passing anything on, so the body of an error page never reaches the
// consumer.
size_t ReceiveChunk(char* data, size_t size, size_t count, void* context) {
  CurlTransfer* t = static_cast<CurlTransfer*>(context);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  size_t bytes = size * count;
  if (status != 200 || !(*t->consumer)(reinterpret_cast<const uint8_t*>(data), bytes)) {
    t->refused = true;
    return 0;  // curl ends the transfer
  }
  return bytes;
}

// The static runs curl's global setup once, even with several threads calling, and remembers a
// failure: every later HttpGet then returns false.
bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

const std::vector<std::string>& ProgramFileNames() {
  static const std::vector<std::string> names = {"orv-launcher", "orv-loader", "liborv-core.so"};
  return names;
}

const char* ReleaseArchiveSuffix() {
  return "-linux-i386.tar.gz";
}

// The path is absolute because RunProgram refuses anything that does not start with a slash.
std::string SystemTarPath() {
  return access("/usr/bin/tar", X_OK) == 0 ? "/usr/bin/tar" : "/bin/tar";
}

bool HttpGet(const HttpRequest& request, const ChunkConsumer& consumer) {
  if (!CurlReady()) return false;
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  std::string url = std::string(request.secure ? "https://" : "http://") + request.host + ":" +
                    std::to_string(request.port) + request.path;
  CurlTransfer t{curl, &consumer, false};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.secure ? "https" : "http");
  // A redirect is not followed; its 3xx status makes the request fail.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Gives up when the transfer stays below 1 byte per second for 30 seconds. There is no limit on
  // the total time, so a slow but moving download can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kReceiveStallSeconds);
  // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");  // this machine is reached directly
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ReceiveChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The status is tested again because a response without a body never enters ReceiveChunk: an
  // empty 404 ends with CURLE_OK and refused still false.
  return rc == CURLE_OK && !t.refused && status == 200;
}

struct Sha256 {
  EVP_MD_CTX* context;
};

Sha256* StartSha256() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return nullptr;
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return new Sha256{context};
}

// Ignores a null hash, so a caller may leave a failed StartSha256 to be reported by FinishSha256.
void AddToSha256(Sha256* hash, const uint8_t* data, size_t size) {
  if (hash) EVP_DigestUpdate(hash->context, data, size);
}

// Frees the hash whether or not the digest succeeds, so it may be called only once for each hash.
bool FinishSha256(Sha256* hash, uint8_t digest[32]) {
  if (!hash) return false;
  unsigned int length = 0;
  bool ok = EVP_DigestFinal_ex(hash->context, digest, &length) == 1 && length == 32;
  EVP_MD_CTX_free(hash->context);
  delete hash;
  return ok;
}

// Once failed is set it stays set: later writes do nothing and CloseOutputFile reports EIO.
struct OutputFile {
  int fd;
  bool failed;
};

OutputFile* CreateOutputFile(const std::string& path, uint32_t* error) {
  unlink(path.c_str());  // a fresh file: never write through an old link
  // O_EXCL makes the open fail if the name still exists, whether unlink could not remove it or
  // something took its place since.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (error) *error = static_cast<uint32_t>(errno);
    return nullptr;
  }
  return new OutputFile{fd, false};
}

bool WriteOutput(OutputFile* file, const uint8_t* data, size_t size) {
  // write may take only part of the data: if 4096 of 10000 bytes go out, the next pass offers the
  // remaining 5904.
  while (size && !file->failed) {
    ssize_t n = write(file->fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, or the loop could spin without progress.
    if (n <= 0) {
      file->failed = true;
      break;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return !file->failed;
}

// Closes the descriptor and frees the file on every path, and reports the first error met. *error
// is set to 0 on success.
bool CloseOutputFile(OutputFile* file, bool flush, uint32_t* error) {
  int err = file->failed ? EIO : 0;
  if (!err && flush && fsync(file->fd) != 0) err = errno;
  if (close(file->fd) != 0 && !err) err = errno;
  delete file;
  if (error) *error = static_cast<uint32_t>(err);
  return err == 0;
}

bool ReadFileChunks(const std::string& path, size_t chunk, const ChunkConsumer& consumer) {
  // Opened without waiting, so that a pipe or a device given as a location is refused unread.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Checks the opened descriptor rather than the path, so the file tested is the file read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // chunk must be above zero: reading into an empty buffer returns 0, which looks like the end of
  // the file.
  std::vector<uint8_t> buffer(chunk);
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // Reached by errors and by end of file; only an error has cleared ok. An empty file returns
    // true without calling the consumer.
    if (n <= 0) break;
    if (!consumer(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// rename works only within one file system; across two it fails with EXDEV.
uint32_t RenameEntry(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : static_cast<uint32_t>(errno);
}

uint32_t DeleteEntry(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return static_cast<uint32_t>(errno);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a file gives false.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void MakeRunnable(const std::string& path) {
  chmod(path.c_str(), 0755);
}

int RunProgram(const std::vector<std::string>& args, uint32_t timeout_ms, size_t max_output,
               std::string* output) {
  if (args.empty() || args[0].empty() || args[0][0] != '/') return -1;
  int pipe_fds[2];
  // Both pipe ends close themselves in the child at exec; the copies made as descriptors 1 and 2
  // stay open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // A child that reads its input gets end of file instead of waiting on the launcher's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  DefaultSignalsForChild(&attributes);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto elapsed_ms = [&start]() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200 ms.
    return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
  };
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    // Recomputed on each pass, so interruptions and steady output do not extend the limit.
    long long left = static_cast<long long>(timeout_ms) - elapsed_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd p = {pipe_fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read but dropped, so the child does not block on a full pipe.
    // With max_output 10, 8 bytes held and 5 read, room is 2.
    size_t room = max_output > output->size() ? max_output - output->size() : 0;
    output->append(buffer, std::min(room, static_cast<size_t>(n)));
  }
  close(pipe_fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return 1;
  // A child ended by signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool TreeHoldsOnlyPlainEntries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool plain = true;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string path = folder + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      plain = false;
    } else if (S_ISDIR(st.st_mode)) {
      plain = TreeHoldsOnlyPlainEntries(path);
    } else {
      // A link count above 1 means the file has another name, perhaps outside the tree. Folders
      // are not held to this, since subfolders can raise their count.
      plain = S_ISREG(st.st_mode) && st.st_nlink == 1;
    }
    // Leaves the loop rather than the function, so closedir still runs.
    if (!plain) break;
  }
  closedir(dir);
  return plain;
}

struct UpdateLock {
  int fd;
};

UpdateLock* TakeUpdateLock(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to the open
  // descriptor, not to the file's existence, so a file left over from an earlier run blocks
  // nobody.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  return new UpdateLock{fd};
}

void ReleaseUpdateLock(UpdateLock* lock) {
  if (!lock) return;
  close(lock->fd);  // the lock goes with the last descriptor
  delete lock;
}

}  // namespace lplat
