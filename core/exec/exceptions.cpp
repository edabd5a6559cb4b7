/*
 * Decides for each exception whether the thread resumes, the search for a handler goes on, or the
 * run ends. HandleException offers a fault to the GPU hooks, then to traced RAM, then to the
 * privileged instruction emulator, and the first to accept it resumes the thread. A known
 * exception that none accepts goes to CrashReport, which gathers its text from the naming and
 * origin functions and ends in Stop. InstallExceptionHandler must run first, as it stores the
 * image range that CodeOrigin compares against.
 */
#include "core/exec/exceptions.h"

#include <cstdio>
#include <cstring>

#include "core/exec/threads.h"
#include "core/image/xbe.h"
#include "core/kernel/exports.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/dumps.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/stop.h"
#include "core/runtime/symbols.h"
#include "platform/thread.h"

namespace orv {
namespace {

// The table is also a filter: HandleException passes on a code without an entry, so adding one
// here turns that exception into a crash stop when nothing serves it.
struct ExceptionNameEntry {
  uint32_t code;
  const char* name;
};
constexpr ExceptionNameEntry kExceptionNames[] = {
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT (int3)"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
    {0xC0000409, "STACK_BUFFER_OVERRUN (fail fast)"},
};

// A half-open range: start belongs to it, end does not.
struct Region {
  uint32_t start, end;  // end 0: up to the top of the address space
  const char* name;
};
// Tested in this order.
constexpr Region kRegions[] = {
    {kNv2aStart, kNv2aEnd, "MMIO NV2A (GPU)"},
    {kApuStart, kApuEnd, "MMIO APU (audio)"},
    {kAc97Start, kAc97End, "MMIO AC97"},
    {kUsbStart, kUsbEnd, "MMIO USB"},
    {kNicStart, kNicEnd, "MMIO NIC"},
    {kFlashStart, 0, "flash/BIOS"},
    {kAgpStart, kAgpEnd, "AGP / framebuffer (0xF0000000)"},
    {kPhysicalWindowStart, kPhysicalWindowEnd, "physical window 0x80000000"},
    {kWriteCombinedStart, kWriteCombinedEnd, "write-combined physical memory"},
    {0, kNullRegionEnd, "null pointer (or close to it)"},
};

constexpr size_t kDetailBuffer = 160;
constexpr size_t kOriginBuffer = 160;
constexpr size_t kSuffixBuffer = 96;
// Room for three characters per dumped byte and the terminator.
constexpr size_t kBytesBuffer = 3 * kByteDumpLimit + 1;
// The report's "EIP-16" label is fixed text, so it has to change together with this value.
constexpr uint32_t kBytesBeforeEip = 16;
constexpr uint32_t kBytesAtEip = 32;
constexpr uint32_t kStackLines = 3;
constexpr uint32_t kStackLineBytes = 16;

// The game image, for the code origin of an instruction.
uint32_t g_image_base, g_image_size;

// The bytes at eip, fewer when the instruction ends at the last readable byte (the rest zero).
bool ReadInstructionBytes(uint32_t eip, uint8_t* bytes, size_t count) {
  memset(bytes, 0, count);
  // Asks for one byte less after each failure. With eip two bytes before an unreadable page, 3
  // fails and 2 succeeds. False means that not even the first byte can be read.
  for (; count > 0; --count)
    if (plat::CopyReadableBytes(At(eip), bytes, count)) return true;
  return false;
}

// The count is checked because callers go on to read parameters[0], the kind of access, and
// parameters[1], the address.
bool IsAccessViolation(const plat::ExceptionRecord& record) {
  return record.code == plat::kExceptionAccessViolation && record.parameter_count >= 2;
}

const char* PrivilegedDescription(const uint8_t* bytes) {
  // Skips an operand-size prefix, so 66 ED is described as IN just like ED. A prefix and a
  // two-byte opcode are why callers fetch three bytes.
  const uint8_t* b = bytes[0] == 0x66 ? bytes + 1 : bytes;
  switch (b[0]) {
    case 0x0F:
      switch (b[1]) {
        case 0x09:
          return " (WBINVD)";
        case 0x20:
        case 0x22:
          return " (MOV CRx)";
        case 0x30:
          return " (WRMSR)";
        case 0x32:
          return " (RDMSR)";
        default:
          return " (privileged 0F xx)";
      }
    case 0xE4:
    case 0xE5:
    case 0xEC:
    case 0xED:
      return " (IN: port I/O)";
    case 0xE6:
    case 0xE7:
    case 0xEE:
    case 0xEF:
      return " (OUT: port I/O)";
    case 0xF4:
      return " (HLT)";
    case 0xFA:
      return " (CLI)";
    case 0xFB:
      return " (STI)";
  }
  return "";
}

// Threads that are not guest threads are reported as T0.
int ThreadNumber(GuestThread* thread) {
  return thread ? thread->number : 0;
}

// The handling thread's exception list head, fs:[0].
uint32_t ExceptionListHead() {
  const uint8_t* block = plat::CurrentThreadBlock();
  return block ? Load32(block) : 0;
}

// Copies one word at a time, so an unreadable word shows as question marks while its neighbours
// still print. The lines start at offsets 00, 10 and 20, covering 48 bytes.
void LogStackLines(uint32_t esp) {
  for (uint32_t line = 0; line < kStackLines; ++line) {
    const uint32_t offset = line * kStackLineBytes;
    char words[4][12];
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t word;
      if (plat::CopyReadableBytes(At(esp + offset + 4 * i), &word, sizeof word))
        snprintf(words[i], sizeof words[i], "%08X", word);
      else
        snprintf(words[i], sizeof words[i], "????????");
    }
    LogLine("  [esp+%02X] %s %s %s %s", offset, words[0], words[1], words[2], words[3]);
  }
}

// Writes the crash report and stops the run.
[[noreturn]] void CrashReport(const plat::ExceptionRecord& record,
                              const plat::CpuContext& context) {
  // Not null here: HandleException has already passed on the codes without a name.
  const char* name = ExceptionName(record.code);
  uint8_t bytes[4];
  // The result can be ignored: bytes that could not be read are zero, and a zero opcode gets no
  // description.
  ReadInstructionBytes(context.eip, bytes, 3);
  char detail[kDetailBuffer];
  CrashDetail(record, bytes, detail, sizeof detail);
  char suffix[kSuffixBuffer];
  SymbolSuffix(context.eip, suffix, sizeof suffix);
  char origin[kOriginBuffer];
  CodeOrigin(context.eip, origin, sizeof origin);
  GuestThread* thread = CurrentGuestThread();

  LogLine("%s", "");
  LogLine("==== EXCEPTION %s (0x%08lX) at EIP 0x%08lX%s, thread T%d, %s", name,
          static_cast<unsigned long>(record.code), static_cast<unsigned long>(context.eip), suffix,
          ThreadNumber(thread), origin);
  if (detail[0]) LogLine("  %s", detail);
  LogLine("  EAX %08lX EBX %08lX ECX %08lX EDX %08lX ESI %08lX EDI %08lX",
          static_cast<unsigned long>(context.eax), static_cast<unsigned long>(context.ebx),
          static_cast<unsigned long>(context.ecx), static_cast<unsigned long>(context.edx),
          static_cast<unsigned long>(context.esi), static_cast<unsigned long>(context.edi));
  LogLine("  EBP %08lX ESP %08lX EIP %08lX EFL %08lX  fs:[0]=%08lX",
          static_cast<unsigned long>(context.ebp), static_cast<unsigned long>(context.esp),
          static_cast<unsigned long>(context.eip), static_cast<unsigned long>(context.eflags),
          static_cast<unsigned long>(ExceptionListHead()));
  char dump[kBytesBuffer];
  ByteDump(dump, sizeof dump, context.eip - kBytesBeforeEip, kBytesBeforeEip);
  LogLine("  bytes EIP-16: %s", dump);
  ByteDump(dump, sizeof dump, context.eip, kBytesAtEip);
  LogLine("  bytes EIP   : %s", dump);
  LogStackLines(context.esp);
  // The ordinal and call site are used only while the thread is inside a kernel call.
  if (thread && thread->in_kernel_depth.load() > 0) {
    const char* export_name = ExportName(thread->current_call_ordinal);
    LogLine("  inside kernel call %u %s (from 0x%08X)", thread->current_call_ordinal,
            export_name ? export_name : "?", thread->current_call_site);
  }
  Stop(StopReason::kCrash, "%s at 0x%08lX%s%s", name, static_cast<unsigned long>(context.eip),
       detail[0] ? ": " : "", detail);
}

// A hardware address that traced RAM serves. The address a fault without one reports is not.
bool ServedAsTracedRam(uint32_t address) {
  if (address == plat::kNoFaultAddress) return false;
  if (address >= kTracedRamStart) return true;
  bool nv2a = address >= kNv2aStart && address < kNv2aEnd;
  // The NV2A range falls to traced RAM only on request or while no GPU model is registered.
  // Otherwise an access the model declines ends in the crash report.
  return nv2a && (g_options.mmio_gpu_ram || CurrentGpuMmioHooks().mmio_access == nullptr);
}

}  // namespace

const char* ExceptionName(uint32_t code) {
  for (const ExceptionNameEntry& entry : kExceptionNames)
    if (entry.code == code) return entry.name;
  return nullptr;
}

// The first matching range wins. 0xFE820010 lies past the NV2A range and matches the APU, while
// 0xFE900000 falls between the APU and AC97 ranges and gives "".
const char* RegionName(uint32_t address) {
  for (const Region& region : kRegions)
    if (address >= region.start && (region.end == 0 || address < region.end)) return region.name;
  return "";
}

void CodeOrigin(uint32_t address, char* text, size_t size) {
  // The handler's own address stands for the core's module in the comparison below.
  const uintptr_t core = reinterpret_cast<uintptr_t>(&HandleException);
  char module[64];
  // Subtracting after the lower bound check avoids the overflow that base + size could have.
  // Before installation both values are 0 and no address matches.
  if (address >= g_image_base && address - g_image_base < g_image_size) {
    snprintf(text, size, "XBE code");
  } else if (plat::SameModule(address, core)) {
    if (!plat::ModuleNameOf(core, module, sizeof module)) snprintf(module, sizeof module, "?");
    snprintf(text, size, "loader code (%s): emulated kernel bug or game pointer", module);
  } else if (plat::ModuleNameOf(address, module, sizeof module)) {
    snprintf(text, size, "%s", plat::OtherModuleText());
  } else {
    snprintf(text, size, "memory without a module");
  }
}

void CrashDetail(const plat::ExceptionRecord& record, const uint8_t* bytes, char* text,
                 size_t size) {
  // CrashReport tests the first character, so exceptions without a detail must leave an empty
  // string.
  if (size) text[0] = 0;
  if (IsAccessViolation(record)) {
    const uint32_t kind = record.parameters[0], address = record.parameters[1];
    // A kind that is neither read nor write is reported as execution. A write to 0x10 gives "write
    // of 0x00000010: null pointer (or close to it)".
    const char* access = kind == plat::kAccessRead    ? "read"
                         : kind == plat::kAccessWrite ? "write"
                                                      : "execution";
    const char* region = RegionName(address);
    snprintf(text, size, "%s of 0x%08X%s%s", access, address, region[0] ? ": " : "", region);
  } else if (record.code == plat::kExceptionPrivilegedInstruction) {
    snprintf(text, size, "privileged instruction%s", PrivilegedDescription(bytes));
  }
}

plat::ExceptionDisposition HandleException(plat::ExceptionRecord* record,
                                           plat::CpuContext* context) {
  using plat::ExceptionDisposition;
  // The hot path first: the GPU model's accesses and single steps, before any lookups.
  const GpuMmioHooks& gpu = CurrentGpuMmioHooks();
  const bool single_step = record->code == plat::kExceptionSingleStep;
  if (single_step && gpu.single_step_done && gpu.single_step_done(context)) {
    // With the trap flag left set, the thread would trap again after its next instruction.
    context->eflags &= ~plat::kTrapFlag;
    return ExceptionDisposition::kContinueExecution;
  }
  // Execution faults are kept out: running code at a hardware address is a crash, not a device
  // access.
  const bool data_access =
      IsAccessViolation(*record) && record->parameters[0] != plat::kAccessExecute;
  // Strict mode turns off the GPU access hook, traced RAM and instruction emulation, so the first
  // such fault produces a report.
  const bool strict = g_options.mmio_strict;
  // The model sees the access whatever its address, before any range check here, and must return
  // -1 only for what it has served.
  if (data_access && !strict && !g_options.mmio_gpu_ram && gpu.mmio_access &&
      gpu.mmio_access(record, context) == -1)
    return ExceptionDisposition::kContinueExecution;

  // Codes without a name go to the next handler. This has to come before the crash path, which
  // would end the run for them.
  if (ExceptionName(record->code) == nullptr) return ExceptionDisposition::kContinueSearch;
  // Closes the page that ServeTracedRam opened for one instruction. A single step that neither the
  // GPU model nor this call claims ends in the crash report.
  if (single_step && FinishTracedAccess(context)) return ExceptionDisposition::kContinueExecution;
  // The order matters: the range check comes first because ServeTracedRam opens the page without
  // checking the address itself. If the page cannot be opened, the fault goes on to the report.
  if (data_access && !strict && ServedAsTracedRam(record->parameters[1]) &&
      ServeTracedRam(*record, context))
    return ExceptionDisposition::kContinueExecution;
  if (record->code == plat::kExceptionPrivilegedInstruction && !strict) {
    uint8_t bytes[4];
    if (ReadInstructionBytes(context->eip, bytes, 3) &&
        EmulatePrivilegedInstruction(context, bytes))
      return ExceptionDisposition::kContinueExecution;
  }
  // Passed on, the fault would end the process under the stopper, before its summary is out.
  if (IsStopping()) WaitForStopToEnd();
  // Does not return, so this path needs no disposition.
  CrashReport(*record, *context);
}

bool InstallExceptionHandler(const XbeImage& image) {
  // The range is stored before the handler is registered, since a fault may arrive as soon as it
  // is in place.
  g_image_base = image.base;
  g_image_size = image.image_size;
  return plat::InstallFirstExceptionHandler(HandleException);
}

}  // namespace orv
