/*
 * Formats log lines, filters them by detail level, hides the profile folder and writes them to one
 * file. LogLine passes to LogLineV, which does all of this on a stack buffer and takes the lock
 * only for the write. OpenLog must run first for lines to reach a file; before that they are
 * formatted and dropped. The file, lock, clock start and profile path live in one LogState.
 */
#include "core/runtime/log.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/runtime/options.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr const char kRedacted[] = "%USERPROFILE%";
// 13 characters, without the terminator.
constexpr size_t kRedactedLength = sizeof(kRedacted) - 1;

// Words that keep a detail line in minimal detail; compared without regard to case.
constexpr const char* kMinimalKeywords[] = {
    "unknown",   "unimplemented", "not implemented", "fail",  "error",     "warn",
    "could not", "invalid",       "timeout",         "crash", "exception", "perf:",
};

struct LogState {
  FILE* file = nullptr;
  plat::Lock lock;
  uint64_t frequency = 1;
  uint64_t start = 0;
  char profile[kProfilePathCapacity] = {};
  std::atomic<uint64_t> write_ticks{0};
};

// Built on first use, so a line logged during static initialization finds a constructed state.
LogState& State() {
  static LogState state;
  return state;
}

bool ContainsIgnoringCase(const char* text, const char* word) {
  size_t word_length = strlen(word);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    // The casts matter: bytes above 0x7F, such as those of the middle dot, may be negative as
    // char, which tolower does not accept.
    while (i < word_length && p[i] &&
           tolower(static_cast<unsigned char>(p[i])) ==
               tolower(static_cast<unsigned char>(word[i])))
      ++i;
    if (i == word_length) return true;
  }
  return false;
}

// Case-insensitive comparison in which '/' and '\' are the same character.
bool PathCharsEqual(char a, char b) {
  if (a == '/') a = '\\';
  if (b == '/') b = '\\';
  return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

// Takes the log lock with bounded retries; returns whether it was taken.
bool TakeLogLock(plat::Lock& lock) {
  // 2000 tries with a 1 ms sleep give up after about two seconds or a little more.
  for (int i = 0; i < kLogLockTries; ++i) {
    if (lock.TryEnter()) return true;
    plat::SleepMs(1);
  }
  return false;
}

}  // namespace

void SetLogProfilePath(const char* profile) {
  LogState& s = State();
  size_t length = profile ? strlen(profile) : 0;
  // A very short folder such as "C:\" would match the start of nearly every path on that drive.
  // One too long for the field is dropped, not cut, since a cut path would match other folders.
  if (length < 4 || length >= sizeof s.profile) {
    s.profile[0] = 0;
    return;
  }
  memcpy(s.profile, profile, length + 1);
}

int OpenLog(const char* path) {
  LogState& s = State();
  s.frequency = plat::PerfFrequency();
  s.start = plat::PerfCounter();
  char profile[kProfilePathCapacity];
  bool has_profile = plat::GetEnv(plat::UserProfileVariable(), profile, sizeof profile);
  SetLogProfilePath(has_profile ? profile : nullptr);
  FILE* file = fopen(path, "wb");
  if (!file) return -1;
  // The buffering mode has to be set before the first write to the stream.
  if (plat::HasEnv("ORV_LOG_UNBUFFERED"))
    setvbuf(file, nullptr, _IONBF, 0);
  else
    setvbuf(file, nullptr, _IOFBF, kLogFileBuffer);
  s.file = file;
  return 0;
}

bool KeptInMinimalDetail(const char* line) {
  // Comes before the keyword search, so "[12] error" is dropped despite its keyword. Lines without
  // the detail prefix are kept by the next test.
  if (line[0] == '[' && isdigit(static_cast<unsigned char>(line[1]))) return false;
  if (strncmp(line, kDetailPrefix, sizeof(kDetailPrefix) - 1) != 0) return true;
  for (const char* word : kMinimalKeywords)
    if (ContainsIgnoringCase(line, word)) return true;
  return false;
}

void RedactProfile(char* line, size_t capacity, const char* profile) {
  size_t profile_length = strlen(profile);
  if (profile_length == 0) return;
  size_t length = strlen(line);
  for (size_t at = 0; at + profile_length <= length;) {
    size_t i = 0;
    while (i < profile_length && PathCharsEqual(line[at + i], profile[i])) ++i;
    if (i < profile_length) {
      ++at;
      continue;
    }
    // Replacing "C:\Users\me" (11 characters) in a 17-character line gives 17 - 11 + 13 = 19.
    size_t new_length = length - profile_length + kRedactedLength;
    // A line may grow to 2046 characters; then "\n" and the terminator still fit the buffer.
    if (new_length > kLogLineLimit || new_length + 1 >= capacity)
      return;  // would not fit: no further replacement is tried
    // The ranges may overlap, hence memmove; the extra 1 carries the terminator along.
    memmove(line + at + kRedactedLength, line + at + profile_length,
            length - at - profile_length + 1);
    memcpy(line + at, kRedacted, kRedactedLength);
    length = new_length;
    // Continues after the inserted text, so a profile that matches part of it cannot be replaced
    // endlessly.
    at += kRedactedLength;
  }
}

int LogLineV(const char* format, va_list args) {
  LogState& s = State();
  char line[kLogLineBuffer];
  // At most 2045 characters are stored, which leaves room for the newline and terminator added
  // below.
  int formatted = vsnprintf(line, kLogLineLimit, format, args);
  if (formatted < 0) line[0] = 0;
  if (g_options.log_detail == LogDetail::kMinimal && !KeptInMinimalDetail(line))
    return static_cast<int>(strlen(line));
  if (s.profile[0]) RedactProfile(line, sizeof line, s.profile);
  size_t length = strlen(line);
  line[length] = '\n';
  line[length + 1] = 0;
  if (!s.file) return static_cast<int>(length);

  uint64_t begin = plat::PerfCounter();
  // The line is written even if the lock was not obtained in time, and only a successful taker
  // releases it. The time spent waiting counts in write_ticks.
  bool locked = TakeLogLock(s.lock);
  fwrite(line, 1, length + 1, s.file);
  if (g_options.echo) plat::WriteStderr(line, length + 1);
  if (locked) s.lock.Leave();
  s.write_ticks.fetch_add(plat::PerfCounter() - begin);
  return static_cast<int>(length);
}

int LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = LogLineV(format, args);
  va_end(args);
  return length;
}

void FlushLog() {
  LogState& s = State();
  if (!s.file) return;
  bool locked = TakeLogLock(s.lock);
  fflush(s.file);
  if (locked) s.lock.Leave();
}

double SecondsSinceStart() {
  const LogState& s = State();
  return static_cast<double>(plat::PerfCounter() - s.start) / static_cast<double>(s.frequency);
}

uint64_t LogWriteTime() {
  return State().write_ticks.load();
}

}  // namespace orv
