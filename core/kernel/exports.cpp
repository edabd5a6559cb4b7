/*
 * Builds the kernel export table that the dispatcher reads on every call. The preprocessor expands
 * the export list twice, once into descriptor rows and once into a plain ordinal array whose size
 * and order are checked at compile time. At start the function rows get their entry stubs, the
 * rows are indexed by ordinal, and the service families fill the implementation slots. The slots
 * are plain arrays without a lock, so all registration must be finished before guest threads make
 * calls.
 */
#include "core/kernel/exports.h"

#include "core/kernel/dispatch.h"
#include "core/kernel/stubs.h"
#include "core/runtime/stop.h"

namespace orv {
namespace {

// The row macro pastes the list's kind word onto kExportKind, so these four names must match the
// words used in the list; a row with any other word does not compile.
constexpr ExportKind kExportKindSTDCALL = ExportKind::kStandardCall;
constexpr ExportKind kExportKindFASTCALL = ExportKind::kRegisterCall;
constexpr ExportKind kExportKindVARARGS = ExportKind::kVariableArguments;
constexpr ExportKind kExportKindDATA = ExportKind::kVariable;

// The rows come from the one export list; the stubs are filled in at start.
ExportDescriptor g_rows[kExportCount] = {
#define KERNEL_EXPORT(ordinal, name, kind, words) \
  {ordinal, kExportKind##kind == ExportKind::kVariable, kExportKind##kind, words, #name, nullptr},
#include "core/kernel/exports.inc"
#undef KERNEL_EXPORT
};

constexpr uint16_t kListedOrdinals[] = {
#define KERNEL_EXPORT(ordinal, name, kind, words) ordinal,
#include "core/kernel/exports.inc"
#undef KERNEL_EXPORT
};

// Two rows with one ordinal would share a slot, and the later would hide the earlier. The test is
// therefore <= and not <: 5, 7, 7 fails at the second 7.
constexpr bool ListedOrdinalsAscend() {
  for (size_t i = 1; i < sizeof kListedOrdinals / sizeof *kListedOrdinals; ++i)
    if (kListedOrdinals[i] <= kListedOrdinals[i - 1]) return false;
  return true;
}
static_assert(sizeof kListedOrdinals / sizeof *kListedOrdinals == kExportCount,
              "the export list has one row per export");
static_assert(ListedOrdinalsAscend(), "the export list is sorted by ordinal, without repeats");

// Every family of services known to this build; the table registers them in this order.
const KernelFamily* const kAllFamilies[] = {
    &kThreadServices,
    &kObjectServices,
    &kWaitServices,
    &kTimerServices,
    &kInterruptServices,
    &kTimeServices,
    &kCriticalSectionServices,
    &kSystemControlServices,
    &kMemoryServices,
    &kSettingsServices,
    &kHardwareServices,
    &kSectionServices,
    &kDebugServices,
    &kCryptoServices,
    &kStringServices,
    &kFileServices,
    &kFileInformationServices,
    &kInterlockedServices,
    &kSmbusServices,
    &kObjectDirectoryServices,
};

// Zero at start; a data export's slot points to its block.
alignas(16) uint8_t g_variable_storage[kOrdinalSlots][kVariableBlockSize];

}  // namespace

ExportSlots g_export_slots;

int BuildKernelExportTable() {
  // Row 1 is a function: once it has a stub, all have (a second build only re-registers).
  if (!g_rows[0].entry_stub && BuildEntryStubs(g_rows, kExportCount) != 0) return -1;
  // The slots point into g_rows itself, so the rows must stay where they are. Ordinals without a
  // row keep a null descriptor, which ExportName reports as "?".
  for (const ExportDescriptor& row : g_rows)
    if (row.ordinal <= kMaxOrdinal) g_export_slots.descriptor[row.ordinal] = &row;
  for (const KernelFamily* family : kAllFamilies) RegisterKernelFamily(*family);
  SetSummaryWriter(SummaryBlock::kKernelCalls, WriteKernelCallSummary);
  return 0;
}

const ExportDescriptor* ExportRows() {
  return g_rows;
}

uint8_t* VariableStorageOf(uint32_t ordinal) {
  return ordinal <= kMaxOrdinal ? g_variable_storage[ordinal] : nullptr;
}

bool IsImplemented(uint32_t ordinal) {
  return KernelImplementationOf(ordinal) != nullptr;
}

const char* ExportName(uint32_t ordinal) {
  const ExportDescriptor* descriptor = ExportDescriptorOf(ordinal);
  return descriptor ? descriptor->name : "?";
}

void RegisterKernelFamily(const KernelFamily& family) {
  for (int i = 0; i < family.count; ++i)
    SetKernelImplementation(family.entries[i].ordinal, family.entries[i].implementation);
}

// A plain assignment: the last registration of an ordinal wins, and a null implementation empties
// the slot again.
void SetKernelImplementation(uint32_t ordinal, KernelImplementation implementation) {
  if (ordinal <= kMaxOrdinal) g_export_slots.implementation[ordinal] = implementation;
}

uint32_t ImplementedCount() {
  uint32_t count = 0;
  for (KernelImplementation implementation : g_export_slots.implementation)
    if (implementation) ++count;
  return count;
}

}  // namespace orv
