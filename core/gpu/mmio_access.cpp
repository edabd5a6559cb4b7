// The fault paths into the NV2A register model. The fast path decodes the faulting instruction
// from the saved context and carries it out against the model in one exception; the slow path
// opens the faulting page with the register's value in it, lets the instruction run once under
// the trap flag, and takes a written word back at the single step.
#include <cstring>

#include "core/exec/exceptions.h"
#include "core/exec/threads.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pusher.h"
#include "core/kernel/guest_address.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr uint32_t kMaxInstructionLength = 11;  // opcode, ModR/M, SIB, disp32, imm32
constexpr uint32_t kTestFlagsMask = 0x8D5;      // CF, PF, AF, ZF, SF, OF
constexpr uint32_t kParityFlag = 0x4, kZeroFlag = 0x40, kSignFlag = 0x80;
constexpr uint32_t kRegisterEsp = 4;  // the SIB index number that means "no index"
constexpr uint32_t kRegisterEbp = 5;  // with mod 0: a 32-bit displacement instead of a base
// The slot of threads that are not guest threads, after the traced-RAM slot's bytes.
constexpr size_t kHandlerSlotOffset = 32;
static_assert(kHandlerSlotOffset + sizeof(MmioStepSlot) <= plat::kHandlerThreadDataSize,
              "handler thread data too small for the step slot");

MmioStepSlot* StepSlot(GuestThread* thread) {
  if (thread != nullptr) return &thread->mmio_step;
  return reinterpret_cast<MmioStepSlot*>(plat::HandlerThreadData() + kHandlerSlotOffset);
}

// The bytes at eip, as many as can be read (up to kMaxInstructionLength). The page of eip holds
// the instruction that just ran, so it is readable; bytes past its end are probed first.
size_t InstructionBytes(uint32_t eip, uint8_t* bytes) {
  const uint32_t to_page_end = plat::kPageSize - (eip & (plat::kPageSize - 1));
  if (to_page_end >= kMaxInstructionLength) {
    std::memcpy(bytes, At<void>(eip), kMaxInstructionLength);
    return kMaxInstructionLength;
  }
  std::memcpy(bytes, At<void>(eip), to_page_end);
  size_t more = kMaxInstructionLength - to_page_end;
  for (; more > 0; --more)
    if (plat::CopyReadableBytes(At<void>(eip + to_page_end), bytes + to_page_end, more)) break;
  return to_page_end + more;
}

bool IsStore(MmioOperation operation) {
  return operation == MmioOperation::kStoreRegister || operation == MmioOperation::kStoreImmediate;
}

// A store may have carried a FLIP_STALL: in software mode the frame is paced here, on the game
// thread, outside every lock. In OpenGL mode the render thread paces after its kick.
void PacerChanceAfterStore() {
  if (!FifoRunsOnWorker()) PacerChance();
}

// Carries out a decoded access inside one exception.
void ServeFast(const MmioInstruction& instruction, uint32_t offset, plat::CpuContext* context) {
  const uint64_t started = plat::PerfCounter();
  GuestThread* thread = CurrentGuestThread();
  RegisterWriteAfter after = {};
  EnterKernel(thread);
  LockRegisters();
  if (IsStore(instruction.operation)) {
    const uint32_t value = instruction.operation == MmioOperation::kStoreRegister
                               ? *plat::GeneralRegister(context, instruction.reg)
                               : instruction.immediate;
    CountAccess(offset, true);
    TraceAccess(true, offset, value, context->eip);
    SetShadowWord(offset, WriteRegister(offset, value, &after));
  } else {
    CountAccess(offset, false);
    const uint32_t value = ReadRegister(offset);
    TraceAccess(false, offset, value, context->eip);
    SetShadowWord(offset, value);
    if (instruction.operation == MmioOperation::kLoad)
      *plat::GeneralRegister(context, instruction.reg) = value;
    else
      context->eflags = FlagsAfterTest(context->eflags, value & instruction.immediate);
  }
  context->eip += instruction.length;
  UnlockRegisters();
  FinishRegisterWrite(after);
  LeaveKernel(thread);
  AddMmioTime(plat::PerfCounter() - started);
  CountOneExceptionAccess();
  if (IsStore(instruction.operation)) PacerChanceAfterStore();
}

// Opens a page of the window with the shadow words in it. While it is open, other threads reach
// it without a fault: they read the values stored last, and what they write is taken at the close.
bool OpenPage(uint32_t page) {
  if (!plat::Commit(At<void>(page), plat::kPageSize, plat::Protection::kReadWrite) ||
      !plat::Protect(At<void>(page), plat::kPageSize, plat::Protection::kReadWrite))
    return false;
  std::memcpy(At<void>(page), ShadowWords(page - kNv2aMmioBase), plat::kPageSize);
  return true;
}

// Makes the page read-only, so that no write lands in it any more while it is looked at.
void FreezePage(uint32_t page) {
  plat::Protect(At<void>(page), plat::kPageSize, plat::Protection::kReadOnly);
}

bool SameWords(uint32_t page, uint32_t from, uint32_t to) {
  const uint32_t first = page - kNv2aMmioBase;
  return std::memcmp(At(page + from), ShadowWords(first + from), to - from) == 0;
}

// Serves the words of a frozen page that changed while it was open, other than the access's own
// (skip), as register writes; then closes the page.
void ClosePage(uint32_t page, uint32_t skip, uint32_t eip, RegisterWriteAfter* after) {
  const uint32_t first = page - kNv2aMmioBase, skipped = skip - first;
  if (!SameWords(page, 0, skipped) || !SameWords(page, skipped + 4, plat::kPageSize)) {
    for (uint32_t offset = first; offset < first + plat::kPageSize; offset += 4) {
      const uint32_t value = Load32(At(kNv2aMmioBase + offset));
      if (offset == skip || value == ShadowWord(offset)) continue;
      CountAccess(offset, true);
      TraceAccess(true, offset, value, eip);
      SetShadowWord(offset, WriteRegister(offset, value, after));
    }
  }
  plat::Protect(At<void>(page), plat::kPageSize, plat::Protection::kNoAccess);
}

// Puts the register's value into the open page at the aligned word of the access: a read gets
// the register read, a write merges its bytes into the value stored last.
void PrepareWord(uint32_t offset, bool is_write, uint32_t eip) {
  CountAccess(offset, is_write);
  if (is_write) return;  // the page holds the shadow word already
  const uint32_t value = ReadRegister(offset);
  TraceAccess(false, offset, value, eip);
  Store32(At(kNv2aMmioBase + offset), value);
}

// Takes the access's word back from the frozen page at the single step.
void FinishWord(uint32_t offset, bool is_write, uint32_t eip, RegisterWriteAfter* after) {
  uint32_t value = Load32(At(kNv2aMmioBase + offset));
  if (is_write) {
    TraceAccess(true, offset, value, eip);
    value = WriteRegister(offset, value, after);
  }
  SetShadowWord(offset, value);
}

// Opens the faulting page for one instruction. The register lock and the suspension hold stay
// taken until its single step.
bool ServeSlow(uint32_t address, bool is_write, plat::CpuContext* context) {
  GuestThread* thread = CurrentGuestThread();
  MmioStepSlot* slot = StepSlot(thread);
  const uint64_t started = plat::PerfCounter();
  const uint32_t page = address & ~(plat::kPageSize - 1);
  EnterKernel(thread);
  LockRegisters();
  if (!OpenPage(page)) {
    UnlockRegisters();
    LeaveKernel(thread);
    return false;
  }
  const uint32_t offset = (address - kNv2aMmioBase) & ~3u;
  PrepareWord(offset, is_write, context->eip);
  *slot = MmioStepSlot{
      1, static_cast<uint16_t>(is_write ? 1 : 0), context->eip, offset, page, 0, 0, started};
  context->eflags |= plat::kTrapFlag;
  return true;
}

// The same instruction faulting again on the page next to the open one: an access that crosses
// the page boundary (the processor may report either page first). The second page is opened too
// and both close at the single step.
bool ExtendSlowAccess(MmioStepSlot* slot, uint32_t address, bool is_write,
                      const plat::CpuContext& context) {
  const uint32_t page = address & ~(plat::kPageSize - 1);
  const uint32_t offset = address - kNv2aMmioBase;
  const bool aliased = RaminAliased() && offset - kRaminOffset < kRaminSize;
  const bool next_to = page == slot->page + plat::kPageSize || page == slot->page - plat::kPageSize;
  if (slot->pending != 1 || context.eip != slot->eip || !next_to || aliased || !OpenPage(page))
    return false;
  if (is_write) slot->is_write = 1;
  PrepareWord(offset & ~3u, slot->is_write != 0, context.eip);
  slot->second_offset = offset & ~3u;
  slot->second_page = page;
  slot->pending = 2;
  return true;
}

}  // namespace

bool DecodeMmioInstruction(const uint8_t* bytes, size_t available, MmioInstruction* out) {
  MmioInstruction d = {};
  d.base = d.index = -1;
  d.scale = 1;
  if (available < 1) return false;
  const uint8_t opcode = bytes[0];
  if (opcode == 0xA1 || opcode == 0xA3) {
    if (available < 5) return false;
    d.operation = opcode == 0xA1 ? MmioOperation::kLoad : MmioOperation::kStoreRegister;
    d.reg = 0;
    d.displacement = Load32(bytes + 1);
    d.length = 5;
    *out = d;
    return true;
  }
  switch (opcode) {
    case 0x89:
      d.operation = MmioOperation::kStoreRegister;
      break;
    case 0x8B:
      d.operation = MmioOperation::kLoad;
      break;
    case 0xC7:
      d.operation = MmioOperation::kStoreImmediate;
      break;
    case 0xF7:
      d.operation = MmioOperation::kTestImmediate;
      break;
    default:
      return false;  // prefixes and every other form
  }
  if (available < 2) return false;
  const uint8_t modrm = bytes[1];
  const uint32_t mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
  if (mod == 3) return false;  // a register operand: no memory access to serve
  const bool immediate = opcode == 0xC7 || opcode == 0xF7;
  if (immediate && reg != 0) return false;
  d.reg = static_cast<int>(reg);
  size_t at = 2;
  bool displacement32 = mod == 2;
  if (rm == kRegisterEsp) {
    if (available < 3) return false;
    const uint8_t sib = bytes[2];
    at = 3;
    const uint32_t index = (sib >> 3) & 7, base = sib & 7;
    if (index != kRegisterEsp) {
      d.index = static_cast<int>(index);
      d.scale = 1u << (sib >> 6);
    }
    if (base == kRegisterEbp && mod == 0)
      displacement32 = true;
    else
      d.base = static_cast<int>(base);
  } else if (rm == kRegisterEbp && mod == 0) {
    displacement32 = true;
  } else {
    d.base = static_cast<int>(rm);
  }
  const size_t displacement_size = displacement32 ? 4 : (mod == 1 ? 1 : 0);
  d.length = static_cast<uint32_t>(at + displacement_size + (immediate ? 4 : 0));
  if (available < d.length) return false;
  if (displacement_size == 4)
    d.displacement = Load32(bytes + at);
  else if (displacement_size == 1)
    d.displacement = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[at])));
  if (immediate) d.immediate = Load32(bytes + at + displacement_size);
  *out = d;
  return true;
}

uint32_t EffectiveAddress(const MmioInstruction& instruction, const plat::CpuContext& context) {
  plat::CpuContext registers = context;
  uint32_t address = instruction.displacement;
  if (instruction.base >= 0) address += *plat::GeneralRegister(&registers, instruction.base);
  if (instruction.index >= 0)
    address += *plat::GeneralRegister(&registers, instruction.index) * instruction.scale;
  return address;
}

uint32_t FlagsAfterTest(uint32_t eflags, uint32_t result) {
  eflags &= ~kTestFlagsMask;
  if (__builtin_parity(result & 0xFF) == 0) eflags |= kParityFlag;
  if (result == 0) eflags |= kZeroFlag;
  if (result & 0x80000000u) eflags |= kSignFlag;
  return eflags;
}

int MmioFault(plat::ExceptionRecord* record, plat::CpuContext* context) {
  if (!GpuModelled() || record->parameter_count < 2) return 0;
  const uint32_t address = record->parameters[1];
  const uint32_t offset = address - kNv2aMmioBase;
  if (offset >= kNv2aMmioSize) return 0;
  const bool is_write = record->parameters[0] == plat::kAccessWrite;
  MmioStepSlot* slot = StepSlot(CurrentGuestThread());
  if (slot->pending) return ExtendSlowAccess(slot, address, is_write, *context) ? -1 : 0;
  if (RaminAliased() && offset - kRaminOffset < kRaminSize) return 0;  // a real fault
  if (!MmioSlow() && (offset & 3) == 0) {
    uint8_t bytes[kMaxInstructionLength];
    const size_t available = InstructionBytes(context->eip, bytes);
    MmioInstruction instruction;
    // The decoded access must be the faulting one, or the instruction is not what it seems.
    if (DecodeMmioInstruction(bytes, available, &instruction) &&
        EffectiveAddress(instruction, *context) == address &&
        IsStore(instruction.operation) == is_write) {
      ServeFast(instruction, offset, context);
      return -1;
    }
  }
  return ServeSlow(address, is_write, context) ? -1 : 0;
}

int MmioSingleStepDone(plat::CpuContext* context) {
  GuestThread* thread = CurrentGuestThread();
  MmioStepSlot* slot = StepSlot(thread);
  if (!slot->pending) return 0;
  RegisterWriteAfter after = {};
  const bool is_write = slot->is_write != 0;
  const bool two_pages = slot->pending == 2;
  FreezePage(slot->page);
  if (two_pages) FreezePage(slot->second_page);
  FinishWord(slot->offset, is_write, slot->eip, &after);
  if (two_pages) FinishWord(slot->second_offset, is_write, slot->eip, &after);
  ClosePage(slot->page, slot->offset, slot->eip, &after);
  if (two_pages) ClosePage(slot->second_page, slot->second_offset, slot->eip, &after);
  slot->pending = 0;
  AddMmioTime(plat::PerfCounter() - slot->started);
  UnlockRegisters();
  FinishRegisterWrite(after);
  LeaveKernel(thread);
  // An access that crossed from the window into traced RAM opened a page there as well.
  FinishTracedAccess(context);
  if (is_write) PacerChanceAfterStore();
  return 1;
}

}  // namespace orv
