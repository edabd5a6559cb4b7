// Time services: performance counter, system time, interrupt time, time fields, stalls, the tick
// count, and the floating-point state calls that have nothing to save.
#include "core/kernel/time.h"

#include <atomic>
#include <cstring>

#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/exports.h"
#include "core/kernel/kernel.h"
#include "platform/platform.h"
#include "platform/system_time.h"

namespace orv {

namespace {

// Derives the game's clocks from the host's. The performance counter is rescaled to the Xbox clock
// rate, and the tick count is the host's minus the value saved by StartKernelClock, which must
// therefore run before UpdateKernelTickCount. System and interrupt time come straight from the
// host and do not depend on that start. The remaining services convert calendar fields, busy-wait
// or just report success.
constexpr uint64_t kInterruptTimePerMs = 10000;  // 100 ns units
constexpr uint64_t kMicrosecondsPerSecond = 1000000;

std::atomic<uint32_t> g_start_tick{0};

}  // namespace

// Whole seconds and the remainder are scaled apart to keep the products small. A count of
// 25,000,000 at 10,000,000 Hz, scaled to 1000, gives 2 * 1000 + 500 = 2500. The frequency must not
// be 0.
uint64_t ScaleCount(uint64_t count, uint64_t frequency, uint64_t rate) {
  return count / frequency * rate + count % frequency * rate / frequency;
}

void StartKernelClock() {
  g_start_tick.store(plat::TickCountMs());
}

void UpdateKernelTickCount() {
  // Unsigned subtraction stays right when the host count wraps: from 0xFFFFFFF0 to 0x10 is 0x20
  // ticks.
  const uint32_t ticks = plat::TickCountMs() - g_start_tick.load();
  // The game reads this variable directly from its own threads, so it is stored whole in one
  // atomic write.
  __atomic_store_n(reinterpret_cast<uint32_t*>(VariableStorageOf(kOrdKeTickCount)), ticks,
                   __ATOMIC_RELAXED);
}

// ---- services -----------------------------------------------------------------------------------

namespace {

uint64_t KeQueryPerformanceCounter(uint32_t*) {
  return ScaleCount(plat::PerfCounter(), plat::PerfFrequency(), kXboxClockHz);
}

uint64_t KeQueryPerformanceFrequency(uint32_t*) {
  return kXboxClockHz;
}

// (time out)
uint64_t KeQuerySystemTime(uint32_t* args) {
  if (args[0] != 0) Store64(At(args[0]), plat::SystemTime100ns());
  return 0;
}

uint64_t KeQueryInterruptTime(uint32_t*) {
  // Moves in steps of 10000, as the source counts whole milliseconds.
  return plat::TickCount64Ms() * kInterruptTimePerMs;
}

// (new time, previous time out): the host clock is left alone.
uint64_t NtSetSystemTime(uint32_t* args) {
  if (args[1] != 0) Store64(At(args[1]), plat::SystemTime100ns());
  return kStatusSuccess;
}

// (time, fields out): year, month, day, hour, minute, second, milliseconds, weekday.
uint64_t RtlTimeToTimeFields(uint32_t* args) {
  uint64_t time = Load64(At(args[0]));
  plat::TimeFields fields{};
  // A time that cannot be converted leaves the output fields untouched. The 16 bytes are eight
  // 16-bit fields.
  if (plat::FileTimeToFields(time, &fields)) std::memcpy(At(args[1]), &fields, 16);
  return 0;
}

// (fields, time out)
uint64_t RtlTimeFieldsToTime(uint32_t* args) {
  plat::TimeFields fields;
  std::memcpy(&fields, At(args[0]), 16);
  uint64_t time;
  // Fields that form no valid date return 0, a BOOLEAN false, and leave the output time unwritten.
  if (!plat::FieldsToFileTime(fields, &time)) return 0;
  Store64(At(args[1]), time);
  return 1;
}

// (microseconds)
uint64_t KeStallExecutionProcessor(uint32_t* args) {
  const uint64_t frequency = plat::PerfFrequency();
  const uint64_t start = plat::PerfCounter();
  // The wait is turned into counter ticks once, before the loop: 50 microseconds at 10 MHz are 500
  // ticks. The thread spins and does not sleep, and 0 returns at once.
  const uint64_t ticks = ScaleCount(args[0], kMicrosecondsPerSecond, frequency);
  while (plat::PerfCounter() - start < ticks) __builtin_ia32_pause();
  return 0;
}

// Registered for the restore call too, since neither has any state to move.
uint64_t KeSaveFloatingPointState(uint32_t*) {
  return kStatusSuccess;
}

const KernelRegistration kTimeRegistrations[] = {
    {kOrdKeQueryInterruptTime, KeQueryInterruptTime},
    {kOrdKeQueryPerformanceCounter, KeQueryPerformanceCounter},
    {kOrdKeQueryPerformanceFrequency, KeQueryPerformanceFrequency},
    {kOrdKeQuerySystemTime, KeQuerySystemTime},
    {kOrdKeRestoreFloatingPointState, KeSaveFloatingPointState},
    {kOrdKeSaveFloatingPointState, KeSaveFloatingPointState},
    {kOrdKeStallExecutionProcessor, KeStallExecutionProcessor},
    {kOrdNtSetSystemTime, NtSetSystemTime},
    {kOrdRtlTimeFieldsToTime, RtlTimeFieldsToTime},
    {kOrdRtlTimeToTimeFields, RtlTimeToTimeFields},
};

}  // namespace

const KernelFamily kTimeServices = {
    kTimeRegistrations, static_cast<int>(sizeof kTimeRegistrations / sizeof *kTimeRegistrations)};

}  // namespace orv
