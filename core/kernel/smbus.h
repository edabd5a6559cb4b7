// The console's SMBus and the devices on it that a game talks to through HalReadSMBusValue and
// HalWriteSMBusValue: the system controller (firmware version, tray, AV pack, temperatures, LED,
// power), the temperature sensor and the video encoder. A state record and the bus's read and
// write of one register; no other state, so that the model is testable on its own.
#pragma once

#include <cstdint>

namespace orv {

// Device addresses in their 8-bit write form; bit 0 (the read form) is ignored.
constexpr uint8_t kSmbusSystemController = 0x20;
constexpr uint8_t kSmbusVideoEncoder = 0x8A;
constexpr uint8_t kSmbusTemperatureSensor = 0x98;

// System controller registers.
constexpr uint8_t kSmcVersion = 0x01;  // read: the next character of "P01"; write 0: start again
constexpr uint8_t kSmcPower = 0x02;    // write: 0x01 reset, 0x40 power off, 0x80 power cycle
constexpr uint8_t kSmcTrayState = 0x03;
constexpr uint8_t kSmcAvPack = 0x04;
constexpr uint8_t kSmcLedMode = 0x07;      // 0 automatic, 1 the sequence below
constexpr uint8_t kSmcLedSequence = 0x08;  // four steps: green bits 0-3, red bits 4-7
constexpr uint8_t kSmcCpuTemperature = 0x09;
constexpr uint8_t kSmcBoardTemperature = 0x0A;
constexpr uint8_t kSmcTrayEject = 0x0C;  // write: 0 eject, 1 load
constexpr uint8_t kSmcInterruptReason = 0x11;

constexpr uint8_t kTrayClosedWithMedia = 0x60;
constexpr uint8_t kTrayOpen = 0x10;
constexpr uint8_t kAvPackStandard = 0x06;  // the composite cable
constexpr uint8_t kCpuTemperatureC = 45;
constexpr uint8_t kBoardTemperatureC = 32;

// Temperature sensor registers.
constexpr uint8_t kSensorLocalTemperature = 0x00;
constexpr uint8_t kSensorRemoteTemperature = 0x01;
constexpr uint8_t kSensorManufacturer = 0xFE;
constexpr uint8_t kSensorManufacturerId = 0x41;

constexpr char kSmcVersionText[] = "P01";

// What a write asks of the console beyond the bus.
enum class SmbusAction : uint8_t { kNone, kReset, kPowerOff, kPowerCycle };

struct SmbusState {
  uint8_t controller[256];  // the system controller's written registers, read back
  uint8_t encoder[256];     // the video encoder's registers
  uint8_t tray_state;
  uint8_t version_index;
};

// A console just switched on: tray closed with a disc, standard AV pack, LED automatic.
void ResetSmbus(SmbusState* state);

// One register of a device (a word reads or writes the register and the next); false when no
// device answers at the address.
bool ReadSmbus(SmbusState* state, uint8_t address, uint8_t command, bool word, uint32_t* value);
bool WriteSmbus(SmbusState* state, uint8_t address, uint8_t command, bool word, uint32_t value,
                SmbusAction* action);

}  // namespace orv
