// printf-style formatting into a std::string, for the launcher's texts and messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace launcher_text {

inline std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  char buffer[512];
  const int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  // Longer texts are formatted again at their full length.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_start(args, pattern);
  std::vsnprintf(&text[0], text.size(), pattern, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace launcher_text
