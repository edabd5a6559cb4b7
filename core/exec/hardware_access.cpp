// Hardware accesses that no device model owns: traced RAM for the device ranges, and the
// privileged instructions the game's drivers use, emulated or skipped. Both share one budget of
// notes in the run log.
#include <atomic>
#include <cstring>

#include "core/exec/exceptions.h"
#include "core/exec/threads.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "platform/memory.h"

namespace orv {
namespace {

GpuMmioHooks g_gpu_mmio_hooks;
AudioRegisterHooks g_audio_register_hooks;
std::atomic<uint32_t> g_hardware_notes{0};

// This thread's traced access, kept in the handler's per-thread bytes (they exist on every
// thread, guest or not, and need no allocation inside the handler).
struct TracedSlot {
  uint32_t page;
  uint32_t address;
  uint32_t is_write;
  uint32_t armed;
  // An access that crosses into a second page faults twice before its single step: the page
  // opened first, with its access, must be closed by that step too.
  uint32_t first_page;
  uint32_t first_address;
  uint32_t first_is_write;
};
static_assert(sizeof(TracedSlot) <= plat::kHandlerThreadDataSize, "handler thread data too small");

TracedSlot* Slot() {
  return reinterpret_cast<TracedSlot*>(plat::HandlerThreadData());
}

int ThreadNumber() {
  GuestThread* thread = CurrentGuestThread();
  return thread ? thread->number : 0;
}

// Takes a note from the budget: its number (1-based), or 0 once the budget is spent.
uint32_t TakeNote() {
  uint32_t note = g_hardware_notes.fetch_add(1) + 1;
  return note <= kHardwareNoteLimit ? note : 0;
}

// Registers whose reads have a fixed value. They are written when their page is first committed
// as well as at each trapped read: a thread that reads through a page another thread holds open
// for its own access takes no fault.
constexpr struct {
  uint32_t address, value;
} kFixedRegisters[] = {
    {kApuRevisionRegister, kApuRevisionValue},
    {kAc97Register130, kAc97Register130Value},
    {kAc97Register134, 0},
};

// Serialises the opening of pages: two threads that fault on the same new page at once must not
// both reserve its block (the loser's commit would find no reservation yet and fail), and none may
// open a new page before its fixed registers are written.
plat::Lock& OpenLock() {
  static plat::Lock lock;
  return lock;
}

// Commits the page (reserving its block first if need be) and makes it read-write.
bool OpenPage(uint32_t page) {
  OpenLock().Enter();
  plat::RegionInfo region;
  bool ok = plat::Query(page, &region) && region.state == plat::RegionState::kCommitted;
  if (!ok) {
    // A block that is already reserved (by an earlier page of it) is fine.
    plat::Reserve(At(page & ~(kTracedBlockSize - 1)), kTracedBlockSize, false);
    ok = plat::Commit(At(page), plat::kPageSize, plat::Protection::kReadWrite);
    for (const auto& fixed : kFixedRegisters)
      if (ok && (fixed.address & ~(plat::kPageSize - 1)) == page)
        Store32(At(fixed.address), fixed.value);
  }
  ok = ok && plat::Protect(At(page), plat::kPageSize, plat::Protection::kReadWrite);
  OpenLock().Leave();
  return ok;
}

// Registers whose reads have a value of their own rather than the last one written.
void PresetRead(uint32_t address) {
  uint32_t word_address = address & ~3u;
  uint32_t* word = At<uint32_t>(word_address);
  AudioInterruptState audio = {};
  bool audio_word = word_address == kApuInterruptStatus || word_address == kApuInterruptDelivery ||
                    word_address == kApuDeliveryValue0 || word_address == kApuDeliveryValue1;
  if (audio_word && g_audio_register_hooks.interrupt_state)
    g_audio_register_hooks.interrupt_state(&audio);
  for (const auto& fixed : kFixedRegisters)
    if (fixed.address == word_address) *word = fixed.value;
  switch (word_address) {
    case kApuInterruptStatus:
      *word = audio.status;
      break;
    case kApuInterruptDelivery:
      *word =
          (*word & ~kApuInterruptDeliveryBits) | (audio.delivering ? kApuInterruptDeliveryBits : 0);
      break;
    case kApuDeliveryValue0:
      if (audio.delivering) *word = audio.values[0];
      break;
    case kApuDeliveryValue1:
      if (audio.delivering) *word = audio.values[1];
      break;
  }
}

void LogPort(bool is_in, uint32_t port, uint32_t eip) {
  if (TakeNote() == 0) return;
  LogLine("%sport I/O: %s 0x%04X from EIP 0x%08lX (skipped%s)", kDetailPrefix, is_in ? "IN" : "OUT",
          port, static_cast<unsigned long>(eip), is_in ? ", reads 0" : "");
}

void LogSkipped(const char* name, uint32_t eip) {
  if (TakeNote() == 0) return;
  LogLine("%sprivileged instruction %s from EIP 0x%08lX: skipped", kDetailPrefix, name,
          static_cast<unsigned long>(eip));
}

// An IN of one byte clears AL only; of a word or double word, all of EAX.
void ClearInResult(plat::CpuContext* context, bool byte) {
  if (byte)
    context->eax &= ~0xFFu;
  else
    context->eax = 0;
}

}  // namespace

void SetGpuMmioHooks(const GpuMmioHooks& hooks) {
  g_gpu_mmio_hooks = hooks;
}
void SetAudioRegisterHooks(const AudioRegisterHooks& hooks) {
  g_audio_register_hooks = hooks;
}
const GpuMmioHooks& CurrentGpuMmioHooks() {
  return g_gpu_mmio_hooks;
}

uint32_t HardwareNoteCount() {
  uint32_t count = g_hardware_notes.load();
  return count < kHardwareNoteLimit ? count : kHardwareNoteLimit;
}

void ResetHardwareNotes() {
  g_hardware_notes.store(0);
}

bool ServeTracedRam(const plat::ExceptionRecord& record, plat::CpuContext* context) {
  const uint32_t address = record.parameters[1];
  const bool is_write = record.parameters[0] == plat::kAccessWrite;
  const uint32_t page = address & ~(plat::kPageSize - 1);
  if (!OpenPage(page)) return false;
  if (!is_write) PresetRead(address);
  if (uint32_t note = TakeNote()) {
    LogLine("%sMMIO %s 0x%08X (%s) from EIP 0x%08lX, T%d%s", kDetailPrefix,
            is_write ? "write" : "read", address, RegionName(address),
            static_cast<unsigned long>(context->eip), ThreadNumber(),
            note == kHardwareNoteLimit ? " (last MMIO access logged)" : "");
  }
  // The instruction runs again against the open page; its single step closes it.
  const TracedSlot earlier = *Slot();
  TracedSlot slot{page, address, is_write ? 1u : 0u, 1u, 0, 0, 0};
  if (earlier.armed && earlier.page != page) {
    slot.first_page = earlier.page;
    slot.first_address = earlier.address;
    slot.first_is_write = earlier.is_write;
    slot.armed = 2;
  }
  *Slot() = slot;
  context->eflags |= plat::kTrapFlag;
  return true;
}

bool FinishTracedAccess(plat::CpuContext* context) {
  TracedSlot* slot = Slot();
  if (!slot->armed) return false;
  context->eflags &= ~plat::kTrapFlag;
  if (slot->armed == 2) {
    if (g_audio_register_hooks.register_access_done)
      g_audio_register_hooks.register_access_done(slot->first_address, slot->first_is_write != 0);
    plat::Protect(At(slot->first_page), plat::kPageSize, plat::Protection::kNoAccess);
  }
  if (g_audio_register_hooks.register_access_done)
    g_audio_register_hooks.register_access_done(slot->address, slot->is_write != 0);
  plat::Protect(At(slot->page), plat::kPageSize, plat::Protection::kNoAccess);
  slot->armed = 0;
  return true;
}

bool EmulatePrivilegedInstruction(plat::CpuContext* context, const uint8_t* bytes) {
  const uint32_t prefix = bytes[0] == 0x66 ? 1 : 0;
  const uint8_t* b = bytes + prefix;
  const uint32_t eip = context->eip;
  uint32_t length;
  switch (b[0]) {
    case 0xFA:
      LogSkipped("CLI", eip);
      length = 1;
      break;
    case 0xFB:
      LogSkipped("STI", eip);
      length = 1;
      break;
    case 0x0F:
      if (b[1] != 0x09) return false;
      LogSkipped("WBINVD", eip);
      length = 2;
      break;
    case 0xE4:
    case 0xE5:  // IN from an immediate port
      LogPort(true, b[1], eip);
      ClearInResult(context, b[0] == 0xE4);
      length = 2;
      break;
    case 0xE6:
    case 0xE7:  // OUT to an immediate port
      LogPort(false, b[1], eip);
      length = 2;
      break;
    case 0xEC:
    case 0xED: {  // IN from port DX
      const uint32_t port = context->edx & 0xFFFF;
      if (b[0] == 0xEC && port == kVblankPort) {
        uint32_t vblanks = g_gpu_mmio_hooks.vblank_count ? g_gpu_mmio_hooks.vblank_count() : 0;
        context->eax = (context->eax & ~0xFFu) | ((vblanks & 1) ? kVblankPortBit : 0);
      } else {
        LogPort(true, port, eip);
        ClearInResult(context, b[0] == 0xEC);
      }
      length = 1;
      break;
    }
    case 0xEE:
    case 0xEF:  // OUT to port DX
      LogPort(false, context->edx & 0xFFFF, eip);
      length = 1;
      break;
    default:
      return false;
  }
  context->eip += prefix + length;
  return true;
}

}  // namespace orv
