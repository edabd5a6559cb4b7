// Slots and counters are atomics: the render thread adds, and the perf line that reads and resets
// them runs on the same thread in practice, but a reader elsewhere must never see torn values.
#include "core/gl/perf.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace orv {
namespace {

const char* const kSlotNames[kPerfSlots] = {"target",   "indices",  "program",    "state",
                                            "textures", "uniforms", "gather",     "vertices",
                                            "draw",     "flip",     "write-watch"};

std::atomic<uint64_t> g_slots[kPerfSlots];
std::atomic<uint32_t> g_counters[kPerfCounters];

// Appends to text at *used while it fits; a cut piece ends the text there.
void Append(char* text, size_t size, size_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Append(char* text, size_t size, size_t* used, const char* format, ...) {
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text + *used, size - *used, format, args);
  va_end(args);
  if (n < 0) return;
  *used = *used + static_cast<size_t>(n) < size ? *used + static_cast<size_t>(n) : size - 1;
}

}  // namespace

void AddPerfTicks(PerfSlot slot, uint64_t ticks) {
  g_slots[slot].fetch_add(ticks, std::memory_order_relaxed);
}

void CountPerFrame(PerfCounter counter, uint32_t amount) {
  g_counters[counter].fetch_add(amount, std::memory_order_relaxed);
}

StepClock::StepClock() : last_(plat::PerfCounter()) {}

void StepClock::Step(PerfSlot slot) {
  const uint64_t now = plat::PerfCounter();
  AddPerfTicks(slot, now - last_);
  last_ = now;
}

void StepClock::Split(PerfSlot slot, PerfSlot part_slot, uint64_t part_ticks) {
  const uint64_t now = plat::PerfCounter();
  const uint64_t elapsed = now - last_;
  if (part_ticks > elapsed) part_ticks = elapsed;
  AddPerfTicks(part_slot, part_ticks);
  AddPerfTicks(slot, elapsed - part_ticks);
  last_ = now;
}

void WriteRendererPerfText(char* text, size_t size, uint32_t frames) {
  uint64_t slots[kPerfSlots];
  uint32_t counters[kPerfCounters];
  for (uint32_t i = 0; i < kPerfSlots; ++i) slots[i] = g_slots[i].exchange(0);
  for (uint32_t i = 0; i < kPerfCounters; ++i) counters[i] = g_counters[i].exchange(0);
  if (text == nullptr || size == 0) return;
  const double n = frames != 0 ? frames : 1;
  const double ticks_per_ms = static_cast<double>(plat::PerfFrequency()) / 1000.0;
  size_t used = 0;
  text[0] = 0;
  Append(text, size, &used, "perf gl (ms/frame):");
  for (uint32_t i = 0; i < kPerfSlots; ++i)
    Append(text, size, &used, " %s %.2f", kSlotNames[i],
           static_cast<double>(slots[i]) / ticks_per_ms / n);
  auto per_frame = [&](PerfCounter c) { return counters[c] / n; };
  Append(text, size, &used,
         "; per frame: %.0f draws (%.0f with the vertices already on the GPU), %.0f vertices "
         "uploaded, %.1f new surfaces, %.1f textures uploaded, %.0f texture hashes, %.0f state "
         "changes, %.0f uniforms (%.0f vec4)",
         per_frame(kCountDraws), per_frame(kCountDrawsOnGpu), per_frame(kCountVerticesUploaded),
         per_frame(kCountNewSurfaces), per_frame(kCountTexturesUploaded),
         per_frame(kCountTextureHashes), per_frame(kCountStateChanges),
         per_frame(kCountUniformUpdates), per_frame(kCountUniformVec4));
}

}  // namespace orv
