// Entry stubs: the machine code that a thunk slot points to. Each stub takes its export's calling
// convention apart into (ordinal, argument words, call site), calls the dispatcher and returns the
// 64-bit result in EDX:EAX with the export's own stack clean-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernel/exports.h"

namespace orv {

constexpr size_t kEntryStubSlot = 64;  // bytes per stub

// Writes one stub at code, which will run at code's own address, calling target. Returns the
// stub's length, or 0 when it does not fit in kEntryStubSlot bytes.
size_t WriteEntryStub(uint8_t* code, uint32_t ordinal, ExportKind kind, uint32_t argument_count,
                      uintptr_t target);

// Whether a block of stubs at [start, start + size) keeps out of the addresses the game owns: the
// contiguous arena with the GPU instance memory above it, and the NV2A register window.
bool StubBlockClearOfGuestRanges(uintptr_t start, size_t size);

// Builds a stub for every function row into one executable allocation, placed clear of the guest
// ranges, and stores its address in the row. Returns 0, or -1 when the memory cannot be had.
// Called after the arena is reserved, so that the system cannot hand its addresses out first.
int BuildEntryStubs(ExportDescriptor* rows, int count);

// Start of the stub block, or nullptr before it is built.
const void* EntryStubBlock();

}  // namespace orv
