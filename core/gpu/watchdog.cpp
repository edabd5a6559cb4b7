// What the vblank hook does when the game stops ending frames: the watchdog report of the GPU
// state after 3 s without a FLIP_STALL, and the stall rescue of a Direct3D asleep in
// D3D_BlockOnTime while the GPU has nothing left to do (OpenGL mode, where the game thread does
// not run the kicks itself). Both read the pusher's state without its lock: they are diagnostics
// and a nudge, never a change of the GPU state beyond a kick request or an event signal.
#include <atomic>

#include "core/gpu/dma.h"
#include "core/gpu/fixups.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pusher.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/objects.h"
#include "core/kernel/waits.h"
#include "core/runtime/log.h"

namespace orv {
namespace {

constexpr uint32_t kDeviceRingStart = 0x024;
constexpr uint32_t kDeviceRingEnd = 0x028;
constexpr uint32_t kDeviceTime = 0x02C;
constexpr uint32_t kDeviceFencePointer = 0x030;
constexpr uint32_t kDeviceRingSize = 0x044;
constexpr uint32_t kNoOperationPatchLines = 8;
constexpr uint32_t kWordsShown = 8;
constexpr uint32_t kHeaderNoOperation = 0x00040100;  // NO_OPERATION, one word
constexpr uint32_t kHeaderWaitForIdle = 0x00040110;  // WAIT_FOR_IDLE, one word

struct StallRescue {
  uint32_t pending_start = 0;  // vblank count when the idle wait was first seen; 0: none
  std::atomic<uint32_t> kicks{0}, waits_woken{0};
};
StallRescue g_rescue;

// The contiguous window's address of a physical offset, wherever the arena lies.
uint32_t ContiguousAddress(uint32_t physical) {
  return (ArenaBase() != nullptr ? Address(ArenaBase()) : kArenaBase) + physical;
}

uint32_t Field(uint32_t device, uint32_t offset) {
  return AtomicLoad32(device + offset);
}

// "<label>: %08X ..." of 8 words at a physical offset, when all of them can be read.
void LogWords(const char* label, uint32_t physical) {
  const uint32_t address = ContiguousAddress(physical & ~3u);
  if (address < ContiguousAddress(0) || !HostRangeAccessible(address, 4 * kWordsShown)) return;
  uint32_t w[kWordsShown];
  for (uint32_t i = 0; i < kWordsShown; ++i) w[i] = Load32(At(address + 4 * i));
  LogLine("pgraph: watchdog: %s: %08X %08X %08X %08X %08X %08X %08X %08X", label, w[0], w[1], w[2],
          w[3], w[4], w[5], w[6], w[7]);
}

void ReportDevice(uint32_t v) {
  const uint32_t device = D3dDevice();
  if (device == 0 || !FixupMemoryUsable(device, kDeviceWatchdogBytes)) return;
  const uint32_t fence_pointer = Field(device, kDeviceFencePointer);
  const uint32_t fence =
      FixupMemoryUsable(fence_pointer, 4) ? AtomicLoad32(fence_pointer) : 0xFFFFFFFF;
  const uint32_t last_record = Field(device, kDeviceLastRecord);
  LogLine(
      "pgraph: watchdog: D3D device 0x%08X: put 0x%08X, time 0x%08X, fence 0x%08X, ring size "
      "0x%X, pending fixups %d, last record 0x%08X, KEVENT signal %d, BlockOnTime target "
      "0x%08X",
      device, Field(device, kDevicePut), Field(device, kDeviceTime), fence,
      Field(device, kDeviceRingSize), static_cast<int>(Field(device, kDevicePendingFixups)),
      last_record, static_cast<int>(Field(device, kDeviceBlockEventSignal)),
      Field(device, kDeviceBlockOnTimeTarget));
  if (FixupMemoryUsable(last_record, kFixupRecordBytes))
    LogLine(
        "pgraph: watchdog: last record: return 0x%08X next 0x%08X end 0x%08X fixups 0x%08X "
        "base 0x%08X",
        Field(last_record, 0), Field(last_record, 4), Field(last_record, 8), Field(last_record, 12),
        Field(last_record, 16));
  const uint32_t start = Field(device, kDeviceRingStart), end = Field(device, kDeviceRingEnd);
  LogLine("pgraph: watchdog: ring [0x%08X, 0x%08X); vblank now %u", start, end, v);
  if (end <= start || !FixupMemoryUsable(start, end - start)) return;
  // Where Direct3D patched a NO_OPERATION(5) wake into its ring after a WAIT_FOR_IDLE or another
  // NO_OPERATION.
  const uint32_t words = (end - start) / 4;
  uint32_t lines = 0;
  for (uint32_t j = 0; j + 4 <= words && lines < kNoOperationPatchLines; ++j) {
    const uint32_t at = start + 4 * j;
    const uint32_t first = Load32(At(at));
    if (Load32(At(at + 8)) == kHeaderNoOperation && Load32(At(at + 12)) == 5 &&
        (first == kHeaderWaitForIdle || first == kHeaderNoOperation)) {
      LogLine("pgraph: watchdog: NO_OPERATION(5) patch at 0x%08X", at + 8);
      ++lines;
    }
  }
}

}  // namespace

void WriteWatchdogReport(uint32_t v) {
  LogLine("pgraph: watchdog: no FLIP_STALL for 3 s (frame %u, %u kicks)", FlipStallCount(),
          KickCount());
  FifoQueueState queue = FifoQueueSnapshot();
  if (!queue.started) {  // kicks run at once: the registers hold GET and PUT
    queue.get = ReadRegisterForModel(kPfifoCache1DmaGet);
    queue.put = ReadRegisterForModel(kPfifoCache1DmaPut);
  }
  const PusherState& pusher = Pusher();
  LogLine(
      "pgraph: watchdog: queue GET 0x%08X PUT 0x%08X busy %d running %d; pusher at 0x%08X, "
      "method 0x%04X count %u, subroutine %d (return 0x%08X), %u words",
      queue.get, queue.put, queue.busy ? 1 : 0, queue.running ? 1 : 0, PusherPosition(),
      pusher.method, pusher.count, pusher.subroutine ? 1 : 0, pusher.return_offset, pusher.words);
  const uint32_t sequence = KickSequence();
  const uint32_t kicks = sequence < kKickRingSize ? sequence : kKickRingSize;
  for (uint32_t age = kicks; age >= 1; --age) {
    const KickRecord k = KickRingEntry(sequence - age);
    LogLine("pgraph: watchdog: kick -%u: GET 0x%08X -> PUT 0x%08X, ended at 0x%08X (words %u)", age,
            k.get, k.put, k.end, k.words);
  }
  for (uint32_t i = 0; i < KickEventCount(); ++i) {
    const PushEvent e = KickEventAt(i);
    LogLine("pgraph: watchdog: last kick event %d at 0x%08X (word 0x%08X) -> 0x%08X",
            static_cast<int>(e.kind), e.offset, e.word, e.target);
  }
  ReportDevice(v);
  const uint32_t runs_sequence = NoOperationSequence();
  const uint32_t runs = runs_sequence < kNoOperationRingSize ? runs_sequence : kNoOperationRingSize;
  for (uint32_t age = runs; age >= 1; --age) {
    const NoOperationNote note = NoOperationRingEntry(runs_sequence - age);
    LogLine("pgraph: watchdog: NO_OPERATION(5) run at 0x%08X, vblank %u", note.position,
            note.vblank);
  }
  LogWords("words at the pusher", PusherPosition());
  if (queue.put > 31) LogWords("words before PUT", queue.put - 32);
  FlushLog();
}

void StallRescueCheck(uint32_t v) {
  if (!FifoRunsOnWorker()) return;  // software mode: the game thread runs every kick itself
  const uint32_t device = D3dDevice();
  if (device == 0 || !FixupMemoryUsable(device, kDeviceWakeBytes)) return;
  const uint32_t event = device + kDeviceBlockEvent;
  ObserveWaiters(event);
  const FifoQueueState queue = FifoQueueSnapshot();
  if (!queue.started || queue.busy || queue.get != queue.put) {
    g_rescue.pending_start = 0;
    return;
  }
  if (CurrentWaiters() == 0 || Field(device, kDeviceBlockEventSignal) != 0) {
    g_rescue.pending_start = 0;
    return;
  }
  if (g_rescue.pending_start == 0) {
    g_rescue.pending_start = v != 0 ? v : 1;
    return;
  }
  if (v - g_rescue.pending_start < kStallRescueVblanks) return;
  g_rescue.pending_start = 0;
  const uint32_t put = Field(device, kDevicePut);
  const uint32_t put_physical = put - ContiguousAddress(0);
  if (queue.get == put_physical) {
    // The GPU passed Direct3D's put before the wake was patched in: nothing will wake it.
    if (g_rescue.waits_woken.fetch_add(1) < kStallRescueLogLines)
      LogLine(
          "pgraph: stall rescue: D3D_BlockOnTime asleep with the GPU idle at D3D's put "
          "0x%08X; waking it",
          queue.get);
    SignalGuestEvent(event);
  } else if (put >= Field(device, kDeviceRingStart) && put < Field(device, kDeviceRingEnd)) {
    // Direct3D wrote words up to its put but never published them.
    if (g_rescue.kicks.fetch_add(1) < kStallRescueLogLines)
      LogLine(
          "pgraph: stall rescue: D3D_BlockOnTime asleep with the GPU idle at 0x%08X; kicking "
          "D3D's put 0x%08X",
          queue.get, put_physical);
    RequestKick(put_physical);
  }
}

StallRescueCounters StallRescueCounts() {
  return StallRescueCounters{g_rescue.kicks.load(), g_rescue.waits_woken.load()};
}

void ResetStallRescueForTesting() {
  g_rescue.pending_start = 0;
  g_rescue.kicks = 0;
  g_rescue.waits_woken = 0;
}

}  // namespace orv
