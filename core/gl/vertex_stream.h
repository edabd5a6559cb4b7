// Vertex streaming: the draw's attributes gathered from guest arrays or inline words into one GL
// buffer, static geometry kept in GL buffers while the game leaves it alone, and the vertex ring,
// a persistently mapped buffer of eight fenced slots that streamed data and index lists go through.
#pragma once

#include <cstdint>

#include "core/gpu/graphics.h"
#include "core/gl/shadow.h"

namespace orv {

// Gathers the draw's attributes into a GL buffer and points the 16 GL attributes at it (the
// renderer's vertex array object stays bound). False when the staging buffer cannot grow, or when
// an array reaches outside its DMA object (the draw is then not drawn).
// first: the index minimum (0 for inline words); count: vertices to gather (compacted count or
// the range); compaction: sorted unique original indices (minus first) or null; range: max-min+1.
bool StreamVertices(const MethodShadow& s, const DrawRecord& record, uint32_t first, uint32_t count,
                    const uint32_t* compaction, uint32_t range);
// Performance-counter ticks the streams since the last call spent copying vertex data.
uint64_t TakeGatherTicks();
// A byte offset into the vertex ring, or false (no ring, size 0 or above 8 MiB, or the GPU still
// holding the slot after two seconds).
bool RingAllocate(uint32_t size, uint32_t* offset);
// Called right after each draw call: a fence for every ring slot left since the last call.
void CreatePendingFences();
// Where the ring is mapped (null without a ring): callers write what they allocated there.
uint8_t* RingMemory();
// The 32-bit words one vertex of an attribute takes in an inline array (0 when its format is off).
uint32_t InlineWordsOfFormat(uint32_t format);

// The ring's bookkeeping, for tests.
struct VertexRingState {
  uint32_t head;
  uint32_t slot;
  uint32_t pending;  // bit n: slot n waits for its fence
  uint32_t fenced;   // bit n: slot n has a fence
};
VertexRingState VertexRingStateForTesting();
// Forgets the ring's position, fences and the vertex buffer cache (deleting its buffers).
void ResetVertexStreamForTesting();

}  // namespace orv
