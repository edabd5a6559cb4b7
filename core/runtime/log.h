// The run log: one text file per run that every subsystem writes through. Lines are formatted
// before the lock, filtered in minimal detail, redacted of the user's profile folder, and written
// under a lock taken with bounded retries so that a suspended holder cannot block logging.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace orv {

constexpr size_t kLogLineBuffer = 2048;
constexpr size_t kLogLineLimit = 2046;  // bytes the formatter may use, terminator included
constexpr int kLogLockTries = 2000;     // of 1 ms each
constexpr size_t kLogFileBuffer = 64 * 1024;
constexpr size_t kProfilePathCapacity = 260;

// Detail line prefix: four spaces, a middle dot (U+00B7 in UTF-8) and a space.
constexpr const char kDetailPrefix[] = "    \xC2\xB7 ";

// Opens the run log at path. Reads the profile folder for redaction from USERPROFILE (or the
// system's equivalent). Returns 0, or -1 when the file cannot be created.
int OpenLog(const char* path);

// Formats, filters, redacts and writes one line. Returns the line's length in characters (also
// when no log is open; the line is then dropped).
int LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogLineV(const char* format, va_list args);

void FlushLog();

// Seconds since the log was opened.
double SecondsSinceStart();

// Total performance-counter ticks spent writing lines.
uint64_t LogWriteTime();

// Whether the line is kept in minimal detail (exposed for tests).
bool KeptInMinimalDetail(const char* line);

// Replaces each occurrence of profile (case-insensitive, '/' and '\' equal) in line with
// "%USERPROFILE%", while the line stays within kLogLineLimit - 1 characters. Exposed for tests.
void RedactProfile(char* line, size_t capacity, const char* profile);

// Sets the profile folder that lines are redacted of (empty: none). OpenLog sets it from the
// environment; tests set it directly. Shorter than 4 characters counts as empty.
void SetLogProfilePath(const char* profile);

}  // namespace orv
