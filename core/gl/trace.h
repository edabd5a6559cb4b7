// The draw trace (ORV_GL_TRACE="frame:step:first draw:path prefix"): every draw of the chosen
// frame logged with its state, small draws with their vertex formats and inline words, and the
// colour target written as "<prefix>-dNNNN.png" after every step-th draw from the first one.
#pragma once

#include <cstdint>

#include "core/gpu/graphics.h"
#include "core/gl/shadow.h"

namespace orv {

struct TraceSettings {
  uint32_t frame, step, first_draw;  // frame all ones: no trace
  char prefix[260];
};
// Parses the variable's value; a value without all four fields (or none) gives no trace. The
// prefix is the rest of the text after the third colon, whole (spaces and colons included).
TraceSettings ParseTraceSettings(const char* value);

// After every drawn draw: index count after the quad split, vertex count the index range.
void TraceDraw(const MethodShadow& s, const DrawRecord& record, uint32_t index_count,
               uint32_t vertex_count);

}  // namespace orv
