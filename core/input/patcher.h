// The game's XAPI input functions: where the reference build has them, the bytes that prove they
// are the expected ones, and the jump that sends each to its replacement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

enum XapiFunction {
  kXGetDevices,
  kXGetDeviceChanges,
  kXPeekDevices,
  kXInputOpen,
  kXInputClose,
  kXInputGetCapabilities,
  kXInputGetState,
  kXInputSetState,
  kXapiFunctionCount,
};

constexpr int kPatternBytes = 8;
constexpr uint8_t kNoByteMayDiffer = 0xFF;

struct PatchRow {
  const char* name;
  uint32_t address;  // in the reference build
  uint8_t bytes[kPatternBytes];
  uint32_t ret_at;  // its ret n, in the reference build
  uint16_t ret_operand;
  uint8_t differ_first, differ_last;  // bytes holding absolute addresses, not compared
};

extern const PatchRow kPatchRows[kXapiFunctionCount];

constexpr uint32_t kGamepadTypeTableReference = 0x003DBD54;  // XDEVICE_TYPE_GAMEPAD_TABLE
constexpr size_t kPatchFailureCapacity = 96;

// Checks a row at its addresses in the loaded image. With a CSV, csv_address is where the CSV
// places the function (0 when it does not). True, or false with the failure's text.
bool CheckPatchRow(const PatchRow& row, uint32_t address, uint32_t ret_at, bool with_csv,
                   uint32_t csv_address, char* failure, size_t size);

// The address of name in a symbols CSV: the first line starting with "0x" whose second field is
// the name. 0 when there is none or the file cannot be read.
uint32_t CsvAddressOf(const char* path, const char* name);

// Overwrites the first 5 bytes at address with a jmp to target.
void WriteJump(uint32_t address, uint32_t target);

}  // namespace orv
