// The text buffer the shader translators write GLSL into: formatted appends into the caller's
// buffer; the first one that does not fit truncates the text and marks it overflowed, and every
// later one is dropped.
#pragma once

#include <cstddef>

namespace orv {

struct TextBuffer {
  char* text;
  size_t size;
  size_t length;
  bool overflowed;
};

void Append(TextBuffer* t, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orv
