/*
 * Answers the game's input calls in place of its own XAPI code, showing one gamepad on port 0. A
 * patched function jumps to a stub, which enters InputCall with the function's index; InputCall
 * picks the replacement from a table and brackets it as a kernel call. XInputGetState merges the
 * PC gamepad, the keyboard and the script, and gives the result a packet number that moves only
 * when the state changes. The last state and its number are shared under the input lock, while
 * call counts and one-time flags are atomics. SetInputSources must run before the first call,
 * since it creates that lock.
 */
#include "core/input/replacements.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/exec/threads.h"
#include "core/input/gamepad_state.h"
#include "core/input/input.h"
#include "core/input/keyboard.h"
#include "core/kernel/exports.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/objects.h"
#include "core/kernel/stubs.h"
#include "core/present/presenter.h"
#include "core/runtime/log.h"
#include "platform/gamepad.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace orv {
namespace {

constexpr int kPortCount = 4;
constexpr uint32_t kPortBlockBytes = 256;
constexpr int kLoggedCallsPerFunction = 6;
constexpr uint32_t kLoggedChanges = 400;
constexpr size_t kSummaryTextLimit = 448;
constexpr uint32_t kCapabilitiesBytes = 26;  // subtype, reserved, gamepad, rumble
constexpr uint32_t kStateBytes = 4 + kGamepadBytes;
constexpr uint32_t kFeedbackHeaderBytes = 8;  // status, event handle
constexpr uint8_t kGamepadSubtype = 1;
constexpr uint8_t kFullAnalog = 255;
constexpr uint32_t kLowestGameAddress = 0x10000;

// Argument words of each function (its ret operand / 4).
constexpr uint32_t kArgumentWords[kXapiFunctionCount] = {1, 3, 3, 4, 1, 2, 2, 2};

// The address of block 0 is the handle the game gets for port 0; the replacements compare handles
// with it and never look inside.
alignas(16) uint8_t g_port_blocks[kPortCount][kPortBlockBytes];

// Zero until SetInputSources runs, and IsGamepadType accepts nothing while it is zero.
uint32_t g_gamepad_type;
InputSources g_sources;
uint32_t g_clock_start;

std::atomic<uint32_t> g_calls[kXapiFunctionCount];
std::atomic<bool> g_patched[kXapiFunctionCount];
// Set once the game has learned of the gamepad, by XGetDevices or XGetDeviceChanges, so that the
// insertion is announced at most once.
std::atomic<bool> g_insertion_reported{false};
// Numbers the reads from 1; script presses timed in reads are measured against it.
std::atomic<uint32_t> g_reads{0};

// The input lock: the last reported state and its packet number.
plat::Lock* g_input_lock;
// Starts with everything released, so the packet number stays 0 until the first input that differs
// from that.
GamepadState g_reported;
uint32_t g_packet;
uint32_t g_logged_changes;
std::atomic<bool> g_rumble_warning_given{false};

uint32_t PortZeroHandle() {
  return Address(g_port_blocks[0]);
}

bool IsGamepadType(uint32_t type) {
  return g_gamepad_type != 0 && type == g_gamepad_type;
}

// Counts the call; logs its first calls.
void CountCall(int function, uint32_t caller, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void CountCall(int function, uint32_t caller, const char* format, ...) {
  // fetch_add returns the old count, so the first call is number 1. Calls 1 to 6 are logged, the
  // sixth with the closing note; later ones are only counted.
  const uint32_t number = g_calls[function].fetch_add(1) + 1;
  if (number > static_cast<uint32_t>(kLoggedCallsPerFunction)) return;
  char text[160];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  GuestThread* thread = CurrentGuestThread();
  LogLine("    \xC2\xB7 input: T%d @%08X %s%s", thread ? thread->number : 0, caller, text,
          number == static_cast<uint32_t>(kLoggedCallsPerFunction) ? " (no more are logged)" : "");
}

GamepadState FromHostPad(const plat::HostGamepad& pad) {
  GamepadState state{};
  // The low byte is taken over unchanged, so the PC gamepad's bits 0 to 7 must mean the same as
  // kButtonUp to kButtonRThumb.
  state.buttons = pad.buttons & 0xFF;
  // These buttons are plain bits on the PC side but pressures in GamepadState, so a pressed one
  // becomes 255. The shoulders stand in for BLACK and WHITE.
  const struct {
    uint16_t bit;
    int analog;
  } kAnalogBits[] = {{plat::kPadA, kAnalogA},
                     {plat::kPadB, kAnalogB},
                     {plat::kPadX, kAnalogX},
                     {plat::kPadY, kAnalogY},
                     {plat::kPadRightShoulder, kAnalogBlack},
                     {plat::kPadLeftShoulder, kAnalogWhite}};
  for (const auto& entry : kAnalogBits)
    if (pad.buttons & entry.bit) state.analog[entry.analog] = kFullAnalog;
  state.analog[kAnalogLt] = pad.left_trigger;
  state.analog[kAnalogRt] = pad.right_trigger;
  state.thumb[kThumbLx] = pad.thumb_lx;
  state.thumb[kThumbLy] = pad.thumb_ly;
  state.thumb[kThumbRx] = pad.thumb_rx;
  state.thumb[kThumbRy] = pad.thumb_ry;
  return state;
}

// The reported state and its packet number, for one read.
uint32_t ReadGamepad(GamepadState* out) {
  GamepadState state{};
  // With host input off, the state comes from the script alone.
  if (g_sources.host_input) {
    plat::HostGamepad pad;
    if (g_sources.host_pad && plat::ReadHostGamepad(&pad))
      MergeGamepadState(&state, FromHostPad(pad));
    MergeGamepadState(&state, KeyboardGamepad(PresenterKeyDown));
  }
  const uint32_t read = g_reads.fetch_add(1) + 1;
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x00000010 is
  // 32 ms.
  const uint32_t ms = plat::TickCountMs() - g_clock_start;
  // Applied last, so a scripted press adds to what the player holds and cannot release it.
  ApplyInputScript(*g_sources.script, ms, read, &state);
  // The comparison, the new state and the new number belong together under the lock; otherwise two
  // threads could report the same change twice or pair a state with the wrong number.
  g_input_lock->Enter();
  if (!SameGamepadState(state, g_reported)) {
    g_reported = state;
    ++g_packet;
    // The limit silences only the log; the packet number goes on counting.
    if (g_logged_changes < kLoggedChanges) {
      ++g_logged_changes;
      LogLine(
          "    \xC2\xB7 input: packet %lu at %lu ms (read %ld): buttons 0x%04X, analog %02X %02X "
          "%02X %02X %02X %02X %02X %02X, stick L (%d, %d) R (%d, %d)",
          (unsigned long)g_packet, (unsigned long)ms, (long)read, state.buttons, state.analog[0],
          state.analog[1], state.analog[2], state.analog[3], state.analog[4], state.analog[5],
          state.analog[6], state.analog[7], state.thumb[0], state.thumb[1], state.thumb[2],
          state.thumb[3]);
    }
  }
  const uint32_t packet = g_packet;
  g_input_lock->Leave();
  *out = state;
  return packet;
}

// Out-parameters live anywhere the game has memory, its stacks included; the low 64 KiB are never
// the game's, so a null or small pointer is refused instead of faulting in the core.
bool Writable(uint32_t address, uint32_t size) {
  // 0u - address is the number of bytes up to 4 GiB, so the range cannot wrap: at 0xFFFFFFFC a
  // size of 4 passes and 8 is refused.
  return address >= kLowestGameAddress && size <= 0u - address;
}

uint32_t XGetDevices(const uint32_t* args, uint32_t caller) {
  uint32_t result = 0;
  if (IsGamepadType(args[0])) {
    // The result is a mask of ports, and bit 0 is port 0. A game that sees the gamepad here gets
    // no insertion from XGetDeviceChanges later.
    result = 1;
    g_insertion_reported = true;
  }
  CountCall(kXGetDevices, caller, "XGetDevices(0x%08X) -> 0x%lX", args[0], (unsigned long)result);
  return result;
}

uint32_t XGetDeviceChanges(const uint32_t* args, uint32_t caller) {
  uint32_t insertions = 0;
  // exchange lets just one caller see the insertion, even if two threads ask at once. The type is
  // tested first, so a question about another device type does not use it up.
  if (IsGamepadType(args[0]) && !g_insertion_reported.exchange(true)) insertions = 1;
  if (Writable(args[1], 4)) Store32(At(args[1]), insertions);
  if (Writable(args[2], 4)) Store32(At(args[2]), 0);
  CountCall(kXGetDeviceChanges, caller, "XGetDeviceChanges(0x%08X) -> insertions 0x%lX", args[0],
            (unsigned long)insertions);
  return insertions;
}

uint32_t XPeekDevices(const uint32_t* args, uint32_t caller) {
  uint32_t result = 0, insertions = 0;
  if (IsGamepadType(args[0])) {
    result = 1;
    // Only loads the flag: peeking leaves the insertion for XGetDeviceChanges to deliver.
    insertions = g_insertion_reported.load() ? 0 : 1;
  }
  if (Writable(args[1], 4)) Store32(At(args[1]), insertions);
  if (Writable(args[2], 4)) Store32(At(args[2]), 0);
  CountCall(kXPeekDevices, caller, "XPeekDevices(0x%08X) -> 0x%lX", args[0], (unsigned long)result);
  return result;
}

uint32_t XInputOpen(const uint32_t* args, uint32_t caller) {
  // Ports other than 0 get a null handle; the slot is logged but does not matter.
  const uint32_t handle = IsGamepadType(args[0]) && args[1] == 0 ? PortZeroHandle() : 0;
  CountCall(kXInputOpen, caller, "XInputOpen(0x%08X, port %lu, slot %lu) -> 0x%08X", args[0],
            (unsigned long)args[1], (unsigned long)args[2], handle);
  return handle;
}

uint32_t XInputClose(const uint32_t* args, uint32_t caller) {
  CountCall(kXInputClose, caller, "XInputClose(0x%08X)", args[0]);
  // Nothing is allocated on opening, so there is nothing to release, and the same handle works
  // again after a reopen.
  return 0;
}

uint32_t XInputGetCapabilities(const uint32_t* args, uint32_t caller) {
  uint32_t result = kErrorDeviceNotConnected;
  if (args[0] == PortZeroHandle()) {
    // From here the handle is known to be right, so the remaining error is a bad pointer, not a
    // missing device.
    result = kErrorInvalidParameter;
    if (Writable(args[1], kCapabilitiesBytes)) {
      uint8_t* caps = At(args[1]);
      caps[0] = kGamepadSubtype;
      Store16(caps + 2, 0);
      // 18 gamepad bytes and 4 rumble bytes from offset 4 fill the structure up to its 26 bytes.
      memset(caps + 4, 0xFF, kGamepadBytes + 4);  // every control and both rumble motors
      result = 0;
    }
  }
  CountCall(kXInputGetCapabilities, caller, "XInputGetCapabilities(0x%08X) -> 0x%lX", args[0],
            (unsigned long)result);
  return result;
}

uint32_t XInputGetState(const uint32_t* args, uint32_t caller) {
  if (args[0] != PortZeroHandle()) {
    CountCall(kXInputGetState, caller, "XInputGetState(0x%08X) -> not connected", args[0]);
    return kErrorDeviceNotConnected;
  }
  GamepadState state;
  // Read before the pointer is checked, so a call refused below still counts as a read and may
  // advance the packet number.
  const uint32_t packet = ReadGamepad(&state);
  if (!Writable(args[1], kStateBytes)) {
    CountCall(kXInputGetState, caller, "XInputGetState(0x%08X) -> 0x%lX", args[0],
              (unsigned long)kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  uint8_t* out = At(args[1]);
  // The packet number takes bytes 0 to 3 and the gamepad bytes 4 to 21, the 22 of kStateBytes.
  Store32(out, packet);
  WriteGamepadBytes(state, out + 4);
  CountCall(kXInputGetState, caller, "XInputGetState(0x%08X) -> packet %lu, buttons 0x%04X",
            args[0], (unsigned long)packet, state.buttons);
  return 0;
}

uint32_t XInputSetState(const uint32_t* args, uint32_t caller) {
  uint32_t result = kErrorDeviceNotConnected;
  if (args[0] == PortZeroHandle()) {
    result = kErrorInvalidParameter;
    if (Writable(args[1], kFeedbackHeaderBytes)) {
      uint8_t* feedback = At(args[1]);
      // The status is written before the event is signaled, so a thread woken by the event already
      // finds the request finished.
      Store32(feedback, 0);
      // "Pending" tells the caller to wait for its event: it is set, as the finished request's.
      const uint32_t event = Load32(feedback + 4);
      // The order of the tests matters: a given event is signaled on each call, and the warning
      // flag is touched only when that fails, so the warning appears once.
      if (event != 0 && !SignalEventHandle(event) && !g_rumble_warning_given.exchange(true))
        LogLine(
            "    \xC2\xB7 input: warning: XInputSetState with hEvent 0x%08lX, which is not "
            "signaled",
            (unsigned long)event);
      result = kErrorIoPending;
    }
  }
  CountCall(kXInputSetState, caller, "XInputSetState(0x%08X) -> 0x%lX (rumble ignored)", args[0],
            (unsigned long)result);
  return result;
}

using Replacement = uint32_t (*)(const uint32_t* args, uint32_t caller);
// Indexed by XapiFunction, so the order must match the enum, as in kPatchRows and kArgumentWords.
constexpr Replacement kReplacements[kXapiFunctionCount] = {
    XGetDevices, XGetDeviceChanges,     XPeekDevices,   XInputOpen,
    XInputClose, XInputGetCapabilities, XInputGetState, XInputSetState,
};

// Entered from a stub like a kernel call, so that a suspension never stops the thread while it
// holds the input lock.
uint64_t InputCall(uint32_t function, uint32_t* args, uint32_t call_site) {
  GuestThread* thread = CurrentGuestThread();
  EnterKernel(thread);
  const uint32_t result =
      function < kXapiFunctionCount ? kReplacements[function](args, call_site) : 0;
  LeaveKernel(thread);
  return result;
}

}  // namespace

void SetInputSources(uint32_t gamepad_type, const InputSources& sources) {
  // The lock is created once and kept if the sources are set again.
  if (g_input_lock == nullptr) g_input_lock = new plat::Lock;
  g_gamepad_type = gamepad_type;
  g_sources = sources;
  // Instants in milliseconds in the script count from here.
  g_clock_start = plat::TickCountMs();
}

// All stubs share one page, which is written while read-write and then turned read-execute, so it
// is never writable and executable at once. False means the stubs must not be used, even if some
// entries are already filled.
bool BuildReplacementStubs(uint32_t stubs[kXapiFunctionCount]) {
  const size_t size = plat::kPageSize;
  auto* code = static_cast<uint8_t*>(plat::Reserve(nullptr, size, false));
  if (code == nullptr || !plat::Commit(code, size, plat::Protection::kReadWrite)) return false;
  const uintptr_t target = reinterpret_cast<uintptr_t>(&InputCall);
  for (int i = 0; i < kXapiFunctionCount; ++i) {
    uint8_t* stub = code + kEntryStubSlot * static_cast<size_t>(i);
    // The stub takes the place of a function that pops its own arguments, so it must pop as many:
    // XInputOpen has 4 words, matching its ret 16. A wrong count would shift the game's stack.
    if (WriteEntryStub(stub, static_cast<uint32_t>(i), ExportKind::kStandardCall, kArgumentWords[i],
                       target) == 0)
      return false;
    stubs[i] = Address(stub);
  }
  if (!plat::Protect(code, size, plat::Protection::kReadExecute)) return false;
  plat::FlushInstructionCache(code, size);
  return true;
}

void MarkPatched(int function) {
  g_patched[function] = true;
}

void WriteInputSummary() {
  char calls[kSummaryTextLimit];
  size_t length = 0;
  calls[0] = '\0';
  bool first = true;
  for (int i = 0; i < kXapiFunctionCount; ++i) {
    // Functions never patched are left out, so the list is empty when StartInput gave up.
    if (!g_patched[i].load()) continue;
    char item[64];
    const int n = snprintf(item, sizeof item, "%s%s %ld", first ? "" : ", ", kPatchRows[i].name,
                           (long)g_calls[i].load());
    // Stops while the item and its terminating zero still fit; the copy below takes n + 1 bytes
    // for that reason.
    if (n < 0 || length + static_cast<size_t>(n) >= sizeof calls) break;
    memcpy(calls + length, item, static_cast<size_t>(n) + 1);
    length += static_cast<size_t>(n);
    first = false;
  }
  uint32_t packet = 0;
  // There is no lock if SetInputSources never ran; the packet is then reported as 0.
  if (g_input_lock != nullptr) {
    g_input_lock->Enter();
    packet = g_packet;
    g_input_lock->Leave();
  }
  LogLine("input: calls: %s; last packet %lu", calls, (unsigned long)packet);
}

}  // namespace orv
