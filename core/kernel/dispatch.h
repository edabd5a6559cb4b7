// The kernel call dispatcher: every entry stub funnels into it. It counts the call, runs the
// export's implementation, times it per call site, writes the call log line and enforces the
// call limit; a call without an implementation ends the run unless the run is lenient.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

constexpr uint32_t kEveryNthCallLogged = 100000;  // still logged past the cap
constexpr size_t kArgumentTextBuffer = 512;
constexpr size_t kArgumentTextWordLimit = 496;  // a word is added only while shorter than this
constexpr uint32_t kCallSiteSlots = 4096;
constexpr uint32_t kCallSiteHashMultiplier = 0x9E3779B1;
constexpr int kCallSiteTopCount = 5;

// One kernel call: ordinal, the call's 32-bit argument words and the game's return address.
// The entry stubs call it with the C calling convention; the result comes back in EDX:EAX.
__attribute__((cdecl)) uint64_t DispatchKernelCall(uint32_t ordinal, uint32_t* args,
                                                   uint32_t call_site);

// Calls of one export so far (0 above ordinal 512), and the first ordinal that was called without
// an implementation (0 if none).
uint32_t CallCountOf(uint32_t ordinal);
uint32_t FirstUnimplementedOrdinal();

// The call-site statistics: key and home slot of a (call site, ordinal, thread) triple, and one
// timed sample. Samples of a full table are dropped.
inline uint32_t CallSiteKey(uint32_t call_site, uint32_t ordinal, int thread_number) {
  return call_site ^ ((ordinal ^ (static_cast<uint32_t>(thread_number) << 9)) << 17);
}
inline uint32_t CallSiteSlot(uint32_t key) {
  return ((key * kCallSiteHashMultiplier) >> 20) & (kCallSiteSlots - 1);
}
void AddCallSiteSample(int thread_number, uint32_t ordinal, uint32_t call_site, uint64_t ticks);

// Sums and resets the statistics; with a buffer and a frame count, writes the time Xbox threads
// spent inside kernel calls per frame and the five costliest call sites. Returns the text's length.
size_t CallSiteReport(char* text, size_t size, uint32_t frames);

// The kernel call block of the stop summary.
void WriteKernelCallSummary();

// Zeroes every counter, the first-unimplemented record and the statistics (for tests).
void ResetKernelDispatch();

}  // namespace orv
