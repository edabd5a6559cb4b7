// The Direct3D push-buffer fixups and wakes that the game's GPU interrupt handler would do: the
// device found through D3D_g_pDevice, fixup record chains run by NO_OPERATION, the late chain at
// jumps and calls, the NO_OPERATION(5) wake of D3D_BlockOnTime and the idle wake.
#pragma once

#include <cstdint>

namespace orv {

constexpr uint32_t kD3dDevicePointerReference = 0x003DAA88;  // D3D_g_pDevice, reference build
constexpr uint32_t kDevicePut = 0x000;
constexpr uint32_t kDevicePendingFixups = 0x050;
constexpr uint32_t kDeviceLastRecord = 0x058;
constexpr uint32_t kDeviceRecords = 0x264;
constexpr uint32_t kDeviceBlockEvent = 0x1DCC;        // the KEVENT D3D_BlockOnTime sleeps on
constexpr uint32_t kDeviceBlockEventSignal = 0x1DD0;  // its signal state
constexpr uint32_t kDeviceWakeBytes = 7636;
constexpr uint32_t kFixupRecordBytes = 20;
constexpr uint32_t kFixupChainRecords = 64;
constexpr uint32_t kFixupListEntries = 4096;
constexpr uint32_t kFixupEntryMaxBytes = 0x100000;
constexpr uint32_t kRecordProcessed = 0xFFFFFFFF;
constexpr uint32_t kNoOperationRingSize = 8;

// Whether [address, address + length) is memory the fixups may read and write: the image range
// or the allocated part of the contiguous arena, committed.
bool FixupMemoryUsable(uint32_t address, uint32_t length);

// NO_OPERATION values handled here: 12, 13, 14 (fixup chains) and 5 (wake) in the low 5 bits.
bool IsNoOperationFixup(uint32_t value);
void RunNoOperation(uint32_t value);
// At JMP, old JMP and CALL: records the game chained after the last one processed.
void RunLateFixupChain();
// After the worker drained the queue: wakes D3D_BlockOnTime when the GPU has caught up with
// Direct3D's put pointer.
void IdleWake(uint32_t put);

// The device (0 when unknown or null); the search runs once, on first need.
uint32_t D3dDevice();

struct FixupCounters {
  uint32_t fixups, chained_late, block_wakes, idle_wakes;
};
FixupCounters FixupCounts();

struct NoOperationNote {
  uint32_t position, vblank;
};
uint32_t NoOperationSequence();
NoOperationNote NoOperationRingEntry(uint32_t sequence);

// Tests: the address that holds the device pointer (0: no device), and a fresh state.
void SetD3dDevicePointerAddressForTesting(uint32_t address);
void ResetFixupsForTesting();

}  // namespace orv
