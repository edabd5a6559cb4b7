// The kernel export table: one descriptor per Xbox kernel export, the implementations registered
// by the service families, and the storage behind the data exports.
#pragma once

#include <cstdint>

#include "core/kernel/kernel.h"

namespace orv {

constexpr int kExportCount = 371;
constexpr uint32_t kMaxOrdinal = 512;  // ordinals above have no entries in any table
constexpr uint32_t kOrdinalSlots = kMaxOrdinal + 1;
constexpr uint32_t kVariableBlockSize = 1024;

enum class ExportKind : uint8_t {
  kStandardCall = 0,
  kRegisterCall = 1,       // first two argument words in ECX and EDX
  kVariableArguments = 2,  // the caller removes the arguments
  kVariable = 3,           // a data export
};

struct ExportDescriptor {
  uint16_t ordinal;
  uint8_t variable;  // 1 for a data export
  ExportKind kind;
  uint8_t argument_count;  // for variable arguments: the words shown in the log
  const char* name;
  const void* entry_stub;  // null for data exports
};

// Fills the descriptors by ordinal, builds the entry stubs, registers every service family's
// implementations and the kernel call summary. Called once at start, before any guest thread.
// Returns 0, or -1 when the stubs' executable memory cannot be had.
int BuildKernelExportTable();

// The table's rows in ordinal order (kExportCount of them).
const ExportDescriptor* ExportRows();

// The tables behind the lookups: written at start, before any guest thread, and only read
// afterwards. Inline, as the dispatcher reads them on every call.
struct ExportSlots {
  const ExportDescriptor* descriptor[kOrdinalSlots];
  KernelImplementation implementation[kOrdinalSlots];
};
extern ExportSlots g_export_slots;

// Lookups for ordinals up to kMaxOrdinal; null, null, null and false above.
inline const ExportDescriptor* ExportDescriptorOf(uint32_t ordinal) {
  return ordinal <= kMaxOrdinal ? g_export_slots.descriptor[ordinal] : nullptr;
}
inline KernelImplementation KernelImplementationOf(uint32_t ordinal) {
  return ordinal <= kMaxOrdinal ? g_export_slots.implementation[ordinal] : nullptr;
}
uint8_t* VariableStorageOf(uint32_t ordinal);
bool IsImplemented(uint32_t ordinal);

// The export's name, or "?" without a descriptor.
const char* ExportName(uint32_t ordinal);

// Registers a family's implementations (also used by tests for single ones).
void RegisterKernelFamily(const KernelFamily& family);
void SetKernelImplementation(uint32_t ordinal, KernelImplementation implementation);

// Number of ordinals 0 to 512 that have an implementation.
uint32_t ImplementedCount();

// Number of kernel calls so far (counted by the dispatcher).
uint32_t KernelCallCount();

}  // namespace orv
