// The SMBus devices and the HAL services that reach them. The services share one bus record
// under a lock, as the console's one bus serialises its transfers.
#include "core/kernel/smbus.h"

#include <cstring>

#include "core/kernel/guest_address.h"
#include "core/kernel/kernel.h"
#include "core/runtime/log.h"
#include "core/runtime/stop.h"
#include "platform/platform.h"

namespace orv {

namespace {

// Serves the two HAL calls by turning the game's argument words into byte transfers on one shared
// bus record. Each service takes the record through LockedBus, which holds the lock and resets the
// record on first use, runs ReadSmbus or WriteSmbus, and releases the lock before it logs, stores
// or stops. Those two split a word into two register accesses and route each by device address. A
// controller write can also hand back an action, which the write service turns into the end of the
// run.
constexpr uint32_t kStatusUnsuccessful = 0xC0000001;

// Reading is not free of side effects: each version read moves the index on. Registers without a
// case give back the last byte written, or 0 after a reset.
uint8_t ReadControllerByte(SmbusState* state, uint8_t command) {
  switch (command) {
    case kSmcVersion: {
      const uint8_t character = static_cast<uint8_t>(kSmcVersionText[state->version_index]);
      // The size of the text includes its terminating null, so the modulus is 3: the index runs 0,
      // 1, 2, 0 and the reads give P, 0, 1, P.
      state->version_index = (state->version_index + 1) % (sizeof kSmcVersionText - 1);
      return character;
    }
    case kSmcTrayState:
      return state->tray_state;
    case kSmcAvPack:
      return kAvPackStandard;
    case kSmcCpuTemperature:
      return kCpuTemperatureC;
    case kSmcBoardTemperature:
      return kBoardTemperatureC;
    case kSmcInterruptReason:
      return 0;  // nothing happened
    default:
      return state->controller[command];
  }
}

void WriteControllerByte(SmbusState* state, uint8_t command, uint8_t value, SmbusAction* action) {
  state->controller[command] = value;
  switch (command) {
    case kSmcVersion:
      if (value == 0) state->version_index = 0;
      break;
    case kSmcPower:
      // The highest of the three bits decides, so 0x81 is a power cycle and not a reset. With none
      // of them set the action stays as it was, which keeps one set by the first byte of a word
      // write.
      if (value & 0x80) {
        *action = SmbusAction::kPowerCycle;
      } else if (value & 0x40) {
        *action = SmbusAction::kPowerOff;
      } else if (value & 0x01) {
        *action = SmbusAction::kReset;
      }
      break;
    case kSmcTrayEject:
      // Any value but 0 closes the tray, and the next tray state read shows the change.
      state->tray_state = value == 0 ? kTrayOpen : kTrayClosedWithMedia;
      break;
    default:
      break;
  }
}

uint8_t ReadSensorByte(uint8_t command) {
  switch (command) {
    case kSensorLocalTemperature:
      return kBoardTemperatureC;
    case kSensorRemoteTemperature:
      return kCpuTemperatureC;
    case kSensorManufacturer:
      return kSensorManufacturerId;
    default:
      return 0;
  }
}

}  // namespace

// Zeroing also puts the version index at the first character and the LED mode at 0, automatic.
void ResetSmbus(SmbusState* state) {
  memset(state, 0, sizeof *state);
  state->tray_state = kTrayClosedWithMedia;
}

// On an unknown address *value is left untouched, so the caller must look at the result first.
bool ReadSmbus(SmbusState* state, uint8_t address, uint8_t command, bool word, uint32_t* value) {
  const int bytes = word ? 2 : 1;
  uint32_t result = 0;
  for (int i = 0; i < bytes; ++i) {
    // The cast wraps the register number: a word at 0xFF covers 0xFF and then 0x00, which keeps
    // the index inside the 256-byte arrays.
    const uint8_t reg = static_cast<uint8_t>(command + i);
    uint8_t byte;
    switch (address & 0xFE) {
      case kSmbusSystemController:
        byte = ReadControllerByte(state, reg);
        break;
      case kSmbusTemperatureSensor:
        byte = ReadSensorByte(reg);
        break;
      case kSmbusVideoEncoder:
        byte = state->encoder[reg];
        break;
      default:
        return false;
    }
    // The lower register becomes the low byte. A word read at 0x09 joins 45 (0x2D) and 32 (0x20)
    // into 0x202D.
    result |= static_cast<uint32_t>(byte) << (8 * i);
  }
  *value = result;
  return true;
}

bool WriteSmbus(SmbusState* state, uint8_t address, uint8_t command, bool word, uint32_t value,
                SmbusAction* action) {
  *action = SmbusAction::kNone;
  const int bytes = word ? 2 : 1;
  for (int i = 0; i < bytes; ++i) {
    const uint8_t reg = static_cast<uint8_t>(command + i);
    // The low byte goes to the named register first: 0x1234 writes 0x34 there and 0x12 to the
    // next.
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    switch (address & 0xFE) {
      case kSmbusSystemController:
        WriteControllerByte(state, reg, byte, action);
        break;
      case kSmbusTemperatureSensor:
        break;  // its limits and configuration change nothing the game can see
      case kSmbusVideoEncoder:
        state->encoder[reg] = byte;
        break;
      default:
        return false;
    }
  }
  return true;
}

namespace {

plat::Lock g_bus_lock;
SmbusState g_bus;
bool g_bus_ready = false;

// Returns with the lock held, so each caller must call Leave once it is done with the record. The
// first-use reset runs under the lock, so two threads cannot both do it.
SmbusState* LockedBus() {
  g_bus_lock.Enter();
  if (!g_bus_ready) {
    ResetSmbus(&g_bus);
    g_bus_ready = true;
  }
  return &g_bus;
}

// (address, command, word, value out)
uint64_t HalReadSMBusValue(uint32_t* args) {
  uint32_t value = 0;
  const bool answered = ReadSmbus(LockedBus(), static_cast<uint8_t>(args[0]),
                                  static_cast<uint8_t>(args[1]), (args[2] & 0xFF) != 0, &value);
  g_bus_lock.Leave();
  if (!answered) {
    LogLine("%sSMBus read: no device at 0x%02X", kDetailPrefix, args[0] & 0xFF);
    return kStatusUnsuccessful;
  }
  // A null output address skips only the store; the transfer has already taken place. The value is
  // stored as 32 bits even for a byte read.
  if (args[3] != 0) Store32(At(args[3]), value);
  return kStatusSuccess;
}

// (address, command, word, value)
uint64_t HalWriteSMBusValue(uint32_t* args) {
  const uint8_t address = static_cast<uint8_t>(args[0]), command = static_cast<uint8_t>(args[1]);
  SmbusAction action = SmbusAction::kNone;
  const bool answered =
      WriteSmbus(LockedBus(), address, command, (args[2] & 0xFF) != 0, args[3], &action);
  g_bus_lock.Leave();
  if (!answered) {
    LogLine("%sSMBus write: no device at 0x%02X", kDetailPrefix, address);
    return kStatusUnsuccessful;
  }
  if ((address & 0xFE) == kSmbusSystemController &&
      (command == kSmcLedMode || command == kSmcLedSequence))
    LogLine("%sLED %s 0x%02X", kDetailPrefix, command == kSmcLedMode ? "mode" : "sequence",
            args[3] & 0xFF);
  // The lock has been released by now, so ending the run does not leave the bus held. Reset and
  // power cycle end it in the same way.
  switch (action) {
    case SmbusAction::kReset:
    case SmbusAction::kPowerCycle:
      Stop(StopReason::kGuestExit, "SMBus: system controller reset (0x%02X)", args[3] & 0xFF);
      break;
    case SmbusAction::kPowerOff:
      Stop(StopReason::kGuestExit, "SMBus: system controller power off");
      break;
    case SmbusAction::kNone:
      break;
  }
  return kStatusSuccess;
}

const KernelRegistration kSmbusRegistrations[] = {
    {kOrdHalReadSMBusValue, HalReadSMBusValue},
    {kOrdHalWriteSMBusValue, HalWriteSMBusValue},
};

}  // namespace

const KernelFamily kSmbusServices = {
    kSmbusRegistrations,
    static_cast<int>(sizeof kSmbusRegistrations / sizeof *kSmbusRegistrations)};

}  // namespace orv
