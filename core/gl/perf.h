// The renderer's own measurements behind the "perf gl" line: eleven slots of performance-counter
// ticks (the draw's steps, the flip, the write-watch harvest) and the per-frame counters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orv {

enum PerfSlot : uint32_t {
  kSlotTarget,
  kSlotIndices,
  kSlotProgram,
  kSlotState,
  kSlotTextures,
  kSlotUniforms,
  kSlotGather,
  kSlotVertices,
  kSlotDraw,
  kSlotFlip,
  kSlotWriteWatch,
  kPerfSlots
};

enum PerfCounter : uint32_t {
  kCountDraws,
  kCountDrawsOnGpu,  // the vertices were already in a GL buffer
  kCountVerticesUploaded,
  kCountNewSurfaces,
  kCountTexturesUploaded,
  kCountTextureHashes,
  kCountStateChanges,
  kCountUniformUpdates,
  kCountUniformVec4,
  kPerfCounters
};

void AddPerfTicks(PerfSlot slot, uint64_t ticks);
void CountPerFrame(PerfCounter counter, uint32_t amount = 1);

// Times consecutive steps: each Step adds the time since the previous one (or the start) to a slot.
class StepClock {
 public:
  StepClock();
  void Step(PerfSlot slot);
  // A step of which part_ticks belong to another slot.
  void Split(PerfSlot slot, PerfSlot part_slot, uint64_t part_ticks);

 private:
  uint64_t last_;
};

// "perf gl (ms/frame): ..." for the frames since the last call (0 taken as 1), as far as the
// buffer allows; resets the slots and counters. A null buffer only resets.
void WriteRendererPerfText(char* text, size_t size, uint32_t frames);

}  // namespace orv
