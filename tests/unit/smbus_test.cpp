// The SMBus devices as the bus model answers them: fixed registers, written registers read back,
// the system controller's version string, tray and power, words, and addresses without a device.
#include <gtest/gtest.h>

#include <string>

#include "core/kernel/smbus.h"

namespace orv {
namespace {

// Gives a test a freshly reset bus, as gtest builds a new fixture for each one. Read and Write
// expect a device to answer, so the test of addresses without one calls ReadSmbus and WriteSmbus
// itself.
class Smbus : public ::testing::Test {
 protected:
  void SetUp() override { ResetSmbus(&bus_); }
  uint32_t Read(uint8_t address, uint8_t command, bool word = false) {
    // A pattern no case expects, so a read that reports success without storing a value fails the
    // comparison.
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(ReadSmbus(&bus_, address, command, word, &value));
    return value;
  }
  SmbusAction Write(uint8_t address, uint8_t command, uint32_t value, bool word = false) {
    SmbusAction action = SmbusAction::kNone;
    EXPECT_TRUE(WriteSmbus(&bus_, address, command, word, value, &action));
    return action;
  }
  SmbusState bus_;
};

TEST_F(Smbus, FixedRegistersInReadAndWriteForm) {
  // The low address bit is the read or write form of one device: 0x20 and 0x21 reach the same
  // controller, 0x98 and 0x99 the same sensor.
  const struct {
    uint8_t address, command;
    uint32_t value;
  } cases[] = {
      {0x20, kSmcTrayState, kTrayClosedWithMedia},
      {0x21, kSmcAvPack, kAvPackStandard},
      {0x20, kSmcCpuTemperature, 45},
      {0x21, kSmcBoardTemperature, 32},
      {0x20, kSmcInterruptReason, 0},
      {0x98, kSensorRemoteTemperature, 45},
      {0x99, kSensorLocalTemperature, 32},
      {0x98, kSensorManufacturer, 0x41},
  };
  // The cast prints the command as a number; a uint8_t would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(Read(c.address, c.command), c.value) << int(c.command);
}

TEST_F(Smbus, VersionStringRestartsOnAWriteOfZero) {
  std::string text;
  // Each read hands out the next character, and the fourth is the first one again.
  for (int i = 0; i < 4; ++i) text += static_cast<char>(Read(0x21, kSmcVersion));
  EXPECT_EQ(text, "P01P");
  // Four reads leave the string at its second character, so the P read next can come only from the
  // restart.
  Write(0x20, kSmcVersion, 0);
  EXPECT_EQ(Read(0x21, kSmcVersion), uint32_t{'P'});
}

TEST_F(Smbus, WrittenRegistersAndWords) {
  EXPECT_EQ(Write(0x20, kSmcLedSequence, 0xF0), SmbusAction::kNone);
  EXPECT_EQ(Read(0x21, kSmcLedSequence), 0xF0u);
  // A word is stored low byte first: 0xEF goes to register 0x6C and 0xBE to 0x6D.
  Write(0x8A, 0x6C, 0xBEEF, true);
  EXPECT_EQ(Read(0x8B, 0x6C), 0xEFu);
  EXPECT_EQ(Read(0x8A, 0x6D), 0xBEu);
  EXPECT_EQ(Read(0x8A, 0x6C, true), 0xBEEFu);
  // A word at the last register wraps to register 0 rather than past the file.
  Write(0x8A, 0xFF, 0x1122, true);
  EXPECT_EQ(Read(0x8A, 0xFF), 0x22u);
  EXPECT_EQ(Read(0x8A, 0x00), 0x11u);
}

TEST_F(Smbus, TrayFollowsEjectAndLoad) {
  Write(0x20, kSmcTrayEject, 0);
  EXPECT_EQ(Read(0x20, kSmcTrayState), kTrayOpen);
  Write(0x20, kSmcTrayEject, 1);
  EXPECT_EQ(Read(0x20, kSmcTrayState), kTrayClosedWithMedia);
}

TEST_F(Smbus, PowerWritesAskForTheirAction) {
  const struct {
    uint32_t value;
    SmbusAction action;
  } cases[] = {{0x01, SmbusAction::kReset},
               {0x40, SmbusAction::kPowerOff},
               {0x80, SmbusAction::kPowerCycle},
               {0x00, SmbusAction::kNone}};
  for (const auto& c : cases) EXPECT_EQ(Write(0x20, kSmcPower, c.value), c.action) << c.value;
}

TEST_F(Smbus, NoDeviceAtOtherAddresses) {
  for (uint8_t address : {0x00, 0xA8, 0xD4, 0xE0}) {
    // A failed read must leave the caller's value alone, which the preset 7 makes visible.
    uint32_t value = 7;
    SmbusAction action = SmbusAction::kReset;
    EXPECT_FALSE(ReadSmbus(&bus_, address, 0, false, &value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(WriteSmbus(&bus_, address, 0, false, 1, &action));
  }
}

}  // namespace
}  // namespace orv
