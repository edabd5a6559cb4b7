/*
 * Carries out, on the game's own Direct3D structures, the memory patches and wakes that
 * NO_OPERATION commands ask for. RunNoOperation either signals the block event or finds a first
 * record for ProcessChain, which patches memory record by record and leaves the last one in
 * g_fixups.last_record. RunLateFixupChain resumes from there when the game has linked more records
 * since, and IdleWake signals the same event once the put pointer matches. Addresses come from
 * guest memory, so FixupMemoryUsable vets them before they are followed.
 */
#include "core/gpu/fixups.h"

#include <atomic>
#include <cstring>

#include "core/exec/threads.h"
#include "core/gpu/dma.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pusher.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/objects.h"
#include "core/runtime/log.h"
#include "core/runtime/symbols.h"

namespace orv {
namespace {

constexpr uint32_t kFixupChainChain = 12;
constexpr uint32_t kFixupDeviceRecord = 13;
constexpr uint32_t kFixupPhysicalRecord = 14;
constexpr uint32_t kBlockOnTimeWake = 5;
constexpr uint32_t kApplyList = 1u << 29;
constexpr uint32_t kClearBusy = 1u << 31;
constexpr uint32_t kBusyBit = 1u << 30;
constexpr uint32_t kListEnd = 0xFFFFFFFF;
constexpr uint32_t kKeventBytes = 16;

struct Fixups {
  // Stored with release order after device_pointer_address is set, so a thread that reads true
  // also sees the address.
  std::atomic<bool> searched{false};
  uint32_t device_pointer_address = 0;  // 0: no device in this image
  uint32_t last_record = 0;             // 0: none
  FixupCounters counts = {};
  std::atomic<uint32_t> no_operation_sequence{0};
  NoOperationNote no_operation_ring[kNoOperationRingSize] = {};
};

Fixups g_fixups;

// A chain ends in two ways: 0 means nothing was linked, and kRecordProcessed means this code has
// already taken the link.
bool IsChainLink(uint32_t next) {
  return next != 0 && next != kRecordProcessed;
}

// The kicks and the vblank hook's watchdog and stall rescue may ask first at the same time: one
// of them searches, the other waits for its answer.
void FindDevice() {
  if (g_fixups.searched.load(std::memory_order_acquire)) return;
  static plat::Lock* lock = new plat::Lock;
  lock->Enter();
  // Asked again under the lock, because another thread may have finished the search while this one
  // waited.
  if (!g_fixups.searched.load(std::memory_order_relaxed)) {
    const XbeImage* image = ThreadImage();
    uint32_t relocated = 0;
    if (image != nullptr &&
        RelocateReferenceAddress(*image, kD3dDevicePointerReference, &relocated) &&
        FixupMemoryUsable(relocated, 4))
      g_fixups.device_pointer_address = relocated;
    else
      LogLine("pgraph: D3D_g_pDevice not found in this XBE: no push buffer fixups");
    // Set after a failed search too, so the search and its message are not repeated at each kick.
    g_fixups.searched.store(true, std::memory_order_release);
  }
  lock->Leave();
}

// The device when it is known and usable for length bytes, else 0.
uint32_t UsableDevice(uint32_t length) {
  uint32_t device = D3dDevice();
  return device != 0 && FixupMemoryUsable(device, length) ? device : 0;
}

// Copies each entry's data to base + offset, until the end mark or an entry that does not fit.
void ApplyFixupList(uint32_t list, uint32_t base) {
  uint32_t entry = list;
  // The entry limit ends a list that has no end mark.
  for (uint32_t i = 0; i < kFixupListEntries; ++i) {
    if (!FixupMemoryUsable(entry, 4)) return;
    uint32_t size = Load32(At(entry));
    if (size == kListEnd || size > kFixupEntryMaxBytes) return;
    // An entry is a size, an offset and then the data, so its header and data must both be usable
    // before the copy.
    if (!FixupMemoryUsable(entry, 8 + size)) return;
    uint32_t offset = Load32(At(entry + 4));
    uint64_t destination = uint64_t{base} + offset;
    if (destination > 0xFFFFFFFFull || !FixupMemoryUsable(static_cast<uint32_t>(destination), size))
      return;
    // The list and its destination are both guest memory and may overlap, which memcpy does not
    // allow.
    std::memmove(At(static_cast<uint32_t>(destination)), At(entry + 8), size);
    entry += 8 + size;
  }
}

// Runs the records linked from first. A record holds flags at +0, the next link at +4, the address
// to patch at +8, and a copy list and its base at +12 and +16.
void ProcessChain(uint32_t first) {
  uint32_t record = first;
  for (uint32_t i = 0; i < kFixupChainRecords; ++i) {
    // An unusable record is read as end 0, so one test below covers both a bad record and a bad
    // patch address.
    uint32_t end = FixupMemoryUsable(record, kFixupRecordBytes) ? Load32(At(record + 8)) : 0;
    if (end == 0 || !FixupMemoryUsable(end, 4)) {
      LogLine("%sPGRAPH: push buffer fixup with invalid record 0x%08X", kDetailPrefix, record);
      g_fixups.last_record = 0;
      return;
    }
    uint32_t flags = Load32(At(record));
    // Flags 0x20001234 store 0x00001235: the top four bits are dropped and 1 is added.
    Store32(At(end), (flags & 0x0FFFFFFF) + 1);
    if (flags & kApplyList) ApplyFixupList(Load32(At(record + 12)), Load32(At(record + 16)));
    // Comes after the copy, so the busy bit does not drop before the list's data is in place.
    if (flags & kClearBusy) Store32(At(record), flags & ~kBusyBit);
    // Reading the link and marking the record processed must be one step. A link the game stores
    // earlier is followed here; one stored later overwrites the mark, where RunLateFixupChain can
    // find it.
    uint32_t next = AtomicExchange32(record + 4, kRecordProcessed);
    g_fixups.last_record = record;
    if (!IsChainLink(next)) return;
    record = next;
  }
}

// Lowers the counter by one but never below zero. The game may change it at the same time, so a
// failed exchange reloads the current value and tries again.
void DecrementPendingFixups(uint32_t device) {
  uint32_t* counter = At<uint32_t>(device + kDevicePendingFixups);
  int32_t value = static_cast<int32_t>(__atomic_load_n(counter, __ATOMIC_SEQ_CST));
  while (value > 0) {
    uint32_t expected = static_cast<uint32_t>(value);
    if (__atomic_compare_exchange_n(counter, &expected, expected - 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
      return;
    value = static_cast<int32_t>(expected);
  }
}

// The arena address of a physical offset: the contiguous window wherever the arena really lies.
uint32_t ContiguousAddress(uint32_t physical) {
  return ArenaBase() != nullptr ? Address(ArenaBase()) + physical : kArenaBase | physical;
}

}  // namespace

// The range must lie wholly in one of the two areas. The arena's bound is its next free offset, so
// memory becomes usable as the game allocates it.
bool FixupMemoryUsable(uint32_t address, uint32_t length) {
  uint64_t end = uint64_t{address} + length;
  bool inside = address >= kImageRangeStart && end <= kImageRangeEnd;
  if (!inside && ArenaBase() != nullptr) {
    uint64_t arena = Address(ArenaBase());
    inside = address >= arena && end <= arena + ArenaNextFreeOffset();
  }
  return inside && HostRangeAccessible(address, length);
}

bool IsNoOperationFixup(uint32_t value) {
  uint32_t n = value & 0x1F;
  return n == kFixupChainChain || n == kFixupDeviceRecord || n == kFixupPhysicalRecord ||
         n == kBlockOnTimeWake;
}

void RunNoOperation(uint32_t value) {
  // The low five bits choose the action and the rest is its operand. Value 0x4D is action 13 with
  // index 2, so the first record is at device + 0x264 + 40.
  uint32_t n = value & 0x1F, index = value >> 5;
  if (n == kBlockOnTimeWake) {
    // The mask works because the ring size is a power of two: sequence 9 goes to slot 1.
    uint32_t slot = g_fixups.no_operation_sequence.fetch_add(1) & (kNoOperationRingSize - 1);
    g_fixups.no_operation_ring[slot] = NoOperationNote{PusherPosition(), VblankCount()};
    // The whole event object must be usable, not just its first word, before it is signalled.
    uint32_t device = UsableDevice(kDeviceBlockEvent + kKeventBytes);
    if (device != 0) SignalGuestEvent(device + kDeviceBlockEvent);
    ++g_fixups.counts.block_wakes;
    return;
  }
  uint32_t device = D3dDevice();
  uint32_t first;
  if (n == kFixupDeviceRecord) {
    if (device == 0) return;
    first = device + kDeviceRecords + index * kFixupRecordBytes;
  } else {
    first = ContiguousAddress(index);
  }
  ProcessChain(first);
  // Done after the chain, so the game sees fewer pending fixups once the records have been
  // handled. Action 14 leaves the counter alone.
  if (n != kFixupPhysicalRecord && device != 0 &&
      FixupMemoryUsable(device + kDevicePendingFixups, 4))
    DecrementPendingFixups(device);
  ++g_fixups.counts.fixups;
}

void RunLateFixupChain() {
  uint32_t old = g_fixups.last_record;
  if (old == 0) return;
  uint32_t device = UsableDevice(kDeviceLastRecord + 4);
  if (device == 0) return;
  uint32_t device_last = Load32(At(device + kDeviceLastRecord));
  // The device's last record is the one already processed, so nothing has been linked after it.
  if (device_last == old) return;
  // Cleared before the walk, so a chain that leads nowhere is not walked again at every jump.
  // ProcessChain sets it anew when it runs a record.
  g_fixups.last_record = 0;
  if (!FixupMemoryUsable(old, kFixupRecordBytes)) return;
  uint32_t cursor = AtomicLoad32(old + 4);
  for (uint32_t i = 0; i < kFixupChainRecords; ++i) {
    if (!IsChainLink(cursor) || !FixupMemoryUsable(cursor, kFixupRecordBytes)) return;
    // The walk so far has only read links. Records are run once the device's last record proves
    // reachable from the old one, which shows that the old record still belongs to the live chain.
    if (cursor == device_last) {
      uint32_t first = AtomicExchange32(old + 4, kRecordProcessed);
      if (IsChainLink(first)) {
        ++g_fixups.counts.chained_late;
        ProcessChain(first);
      }
      return;
    }
    cursor = AtomicLoad32(cursor + 4);
  }
}

void IdleWake(uint32_t put) {
  uint32_t device = UsableDevice(kDeviceWakeBytes);
  if (device == 0) return;
  // An event already signalled needs no second wake and is not counted.
  if (AtomicLoad32(device + kDeviceBlockEventSignal) != 0) return;
  // The device holds its put pointer as a contiguous address, so the physical offset is converted
  // before the comparison.
  if (AtomicLoad32(device + kDevicePut) != ContiguousAddress(put)) return;
  SignalGuestEvent(device + kDeviceBlockEvent);
  ++g_fixups.counts.idle_wakes;
}

// The pointer is loaded afresh on each call, so a device the game creates or releases after the
// search is noticed.
uint32_t D3dDevice() {
  FindDevice();
  uint32_t pointer = g_fixups.device_pointer_address;
  return pointer != 0 && FixupMemoryUsable(pointer, 4) ? AtomicLoad32(pointer) : 0;
}

FixupCounters FixupCounts() {
  return g_fixups.counts;
}

uint32_t NoOperationSequence() {
  return g_fixups.no_operation_sequence.load();
}

// Holds the newest eight notes; an older sequence number returns the note that replaced it.
NoOperationNote NoOperationRingEntry(uint32_t sequence) {
  return g_fixups.no_operation_ring[sequence & (kNoOperationRingSize - 1)];
}

void SetD3dDevicePointerAddressForTesting(uint32_t address) {
  // Marked as searched, or FindDevice would replace the test's address with its own result.
  g_fixups.searched = true;
  g_fixups.device_pointer_address = address;
}

void ResetFixupsForTesting() {
  g_fixups.searched = false;
  g_fixups.device_pointer_address = 0;
  g_fixups.last_record = 0;
  g_fixups.counts = FixupCounters{};
  g_fixups.no_operation_sequence = 0;
}

}  // namespace orv
