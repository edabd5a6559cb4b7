#include "core/gl/glsl_text.h"

#include <cstdarg>
#include <cstdio>

namespace orv {

void Append(TextBuffer* t, const char* format, ...) {
  if (t->overflowed) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(t->text + t->length, t->size - t->length, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= t->size - t->length) {
    t->overflowed = true;
    t->text[t->length] = '\0';
    return;
  }
  t->length += static_cast<size_t>(n);
}

}  // namespace orv
