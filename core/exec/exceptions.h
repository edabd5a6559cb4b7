// The first exception handler of the process: game accesses to Xbox hardware go to the device
// models or to traced RAM, privileged instructions are emulated or skipped, and every other fault
// becomes a crash report and a CRASH stop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/thread.h"

namespace orv {

struct XbeImage;

// Address ranges of the Xbox hardware.
constexpr uint32_t kNv2aStart = 0xFD000000, kNv2aEnd = 0xFE000000;
constexpr uint32_t kApuStart = 0xFE800000, kApuEnd = 0xFE880000;
constexpr uint32_t kAc97Start = 0xFEC00000, kAc97End = 0xFEC01000;
constexpr uint32_t kUsbStart = 0xFED00000, kUsbEnd = 0xFED08000;
constexpr uint32_t kNicStart = 0xFEF00000, kNicEnd = 0xFEF00400;
constexpr uint32_t kFlashStart = 0xFF000000;
constexpr uint32_t kAgpStart = 0xF0000000, kAgpEnd = 0xF8000000;
constexpr uint32_t kPhysicalWindowStart = 0x80000000, kPhysicalWindowEnd = 0x84000000;
constexpr uint32_t kWriteCombinedStart = 0xB0000000, kWriteCombinedEnd = 0xC0000000;
constexpr uint32_t kNullRegionEnd = 0x10000;
// Traced RAM serves everything from here up (and the NV2A range while no GPU model owns it).
constexpr uint32_t kTracedRamStart = 0xFE000000;

// Registers that traced RAM answers with a value of their own on a read.
constexpr uint32_t kApuRevisionRegister = 0xFE820010;  // reads 0x80
constexpr uint32_t kApuRevisionValue = 0x80;
constexpr uint32_t kAc97Register130 = 0xFEC00130;  // reads 0x300
constexpr uint32_t kAc97Register130Value = 0x300;
constexpr uint32_t kAc97Register134 = 0xFEC00134;  // reads 0
constexpr uint32_t kApuInterruptStatus = 0xFE801000;
constexpr uint32_t kApuInterruptDelivery = 0xFE801100;
constexpr uint32_t kApuInterruptDeliveryBits = 0xF00;  // bits 8 to 11 while delivering
constexpr uint32_t kApuDeliveryValue0 = 0xFE801300;
constexpr uint32_t kApuDeliveryValue1 = 0xFE801304;

constexpr uint32_t kTracedBlockSize = 0x10000;  // reservation granularity
constexpr uint32_t kHardwareNoteLimit = 400;    // MMIO and port I/O notes logged per run
constexpr uint16_t kVblankPort = 0x80C0;        // bit 5 toggles with every vblank
constexpr uint8_t kVblankPortBit = 0x20;

// What the audio model publishes while it delivers an interrupt (the GPU's and the audio Parts
// fill these in through the hooks below).
struct AudioInterruptState {
  uint32_t status;     // the interrupt status word
  bool delivering;     // an interrupt delivery is in progress
  uint32_t values[2];  // read at 0xFE801300 and 0xFE801304 while delivering
};

// Hooks of the device models, null until the model registers them.
struct GpuMmioHooks {
  // -1 when the model served the access; the context is then as the model left it.
  int (*mmio_access)(plat::ExceptionRecord* record, plat::CpuContext* context);
  // Non-zero when the single step was the model's own (it closed its page).
  int (*single_step_done)(plat::CpuContext* context);
  uint32_t (*vblank_count)();
};
struct AudioRegisterHooks {
  // After an instruction that touched a traced page has executed.
  void (*register_access_done)(uint32_t address, bool is_write);
  void (*interrupt_state)(AudioInterruptState* state);
};
void SetGpuMmioHooks(const GpuMmioHooks& hooks);
void SetAudioRegisterHooks(const AudioRegisterHooks& hooks);
const GpuMmioHooks& CurrentGpuMmioHooks();

// Installs the handler as the first of the process; image says which code is the game's.
bool InstallExceptionHandler(const XbeImage& image);

// The handler itself (exposed so that tests drive it with records and contexts of their own).
plat::ExceptionDisposition HandleException(plat::ExceptionRecord* record,
                                           plat::CpuContext* context);

// Names for reports: the exception's (null for codes the handler leaves alone), the address
// region's ("" for none), and the code origin of an instruction address.
const char* ExceptionName(uint32_t code);
const char* RegionName(uint32_t address);
void CodeOrigin(uint32_t address, char* text, size_t size);

// The detail text of a crash report ("" when there is none). bytes are those at the instruction.
void CrashDetail(const plat::ExceptionRecord& record, const uint8_t* bytes, char* text,
                 size_t size);

// Emulates the privileged instruction whose first three bytes are given, as the thread with
// context would have run it: logs it (within the note budget), sets the result registers and
// moves EIP past it. False when the instruction is not one that is emulated.
bool EmulatePrivilegedInstruction(plat::CpuContext* context, const uint8_t* bytes);

// Serves an access violation at a hardware address as traced RAM: opens the page for one
// instruction and arms this thread's single step. False when the page cannot be opened.
bool ServeTracedRam(const plat::ExceptionRecord& record, plat::CpuContext* context);

// Ends a traced access at its single step: closes the page and tells the audio model. False when
// this thread has no traced access in progress.
bool FinishTracedAccess(plat::CpuContext* context);

// The hardware notes logged so far (MMIO and port I/O together), and a reset for tests.
uint32_t HardwareNoteCount();
void ResetHardwareNotes();

}  // namespace orv
