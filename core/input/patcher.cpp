/*
 * Proves that a function in the loaded image is the expected one and redirects it with a jump.
 * CheckPatchRow compares the opening bytes, the closing ret and, if there is a CSV, the listed
 * address, and stops at the first mismatch with a text for the log. WriteJump checks nothing
 * itself, so it must follow a successful check.
 */
#include "core/input/patcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel/guest_address.h"
#include "platform/memory.h"

namespace orv {
namespace {

constexpr uint32_t kCheckedImageStart = 0x00010000, kCheckedImageEnd = 0x00FFFFFF;
constexpr uint8_t kRetImm16 = 0xC2;
constexpr uint8_t kJmpRel32 = 0xE9;
constexpr int kJumpBytes = 5;
constexpr int kRetBytes = 3;
constexpr size_t kCsvLineMax = 511;

// Written as a subtraction so that address + size cannot overflow. With 5 bytes, 0x00FFFFFB passes
// (4 <= 4) and 0x00FFFFFC does not (4 <= 3 is false). A size of 0 wraps and is refused.
bool InImage(uint32_t address, uint32_t size) {
  return address >= kCheckedImageStart && address <= kCheckedImageEnd &&
         size - 1 <= kCheckedImageEnd - address;
}

}  // namespace

const PatchRow kPatchRows[kXapiFunctionCount] = {
    {"XGetDevices",
     0x003DCC99,
     {0x56, 0xFF, 0x15, 0x84, 0x3B, 0x3E, 0x00, 0x8B},
     0x003DCCB8,
     4,
     3,
     6},
    {"XGetDeviceChanges",
     0x003DCCBB,
     {0x55, 0x8B, 0xEC, 0x56, 0x8B, 0x75, 0x08, 0x33},
     0x003DCD25,
     12,
     kNoByteMayDiffer,
     kNoByteMayDiffer},
    {"XPeekDevices",
     0x003DCC58,
     {0x56, 0x57, 0xFF, 0x15, 0x84, 0x3B, 0x3E, 0x00},
     0x003DCC91,
     12,
     4,
     7},
    {"XInputOpen",
     0x003DDFF1,
     {0x55, 0x8B, 0xEC, 0x51, 0x8B, 0x4D, 0x08, 0x83},
     0x003DE044,
     16,
     kNoByteMayDiffer,
     kNoByteMayDiffer},
    {"XInputClose",
     0x003DE047,
     {0x8B, 0x4C, 0x24, 0x04, 0xE8, 0xE9, 0x38, 0x00},
     0x003DE050,
     4,
     kNoByteMayDiffer,
     kNoByteMayDiffer},
    {"XInputGetCapabilities",
     0x003DE053,
     {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x48, 0x83, 0x65},
     0x003DE228,
     8,
     kNoByteMayDiffer,
     kNoByteMayDiffer},
    {"XInputGetState",
     0x003DE22B,
     {0x53, 0x56, 0x33, 0xDB, 0xFF, 0x15, 0x84, 0x3B},
     0x003DE29B,
     8,
     6,
     7},
    {"XInputSetState",
     0x003DE29E,
     {0x8B, 0x4C, 0x24, 0x04, 0x8D, 0x81, 0xA3, 0x00},
     0x003DE2CE,
     8,
     kNoByteMayDiffer,
     kNoByteMayDiffer},
};

bool CheckPatchRow(const PatchRow& row, uint32_t address, uint32_t ret_at, bool with_csv,
                   uint32_t csv_address, char* failure, size_t size) {
  if (!InImage(address, kPatternBytes) || !InImage(ret_at, kRetBytes)) {
    snprintf(failure, size, "outside the image");
    return false;
  }
  const uint8_t* code = At(address);
  for (int i = 0; i < kPatternBytes; ++i) {
    // For XGetDevices the range 3 to 6 skips the four operand bytes after FF 15, an indirect call
    // whose absolute address changes when the image is laid out differently.
    const bool may_differ =
        row.differ_first != kNoByteMayDiffer && i >= row.differ_first && i <= row.differ_last;
    if (may_differ || code[i] == row.bytes[i]) continue;
    snprintf(failure, size, "different bytes (%02X %02X %02X %02X ...)", code[0], code[1], code[2],
             code[3]);
    return false;
  }
  const uint8_t* ret = At(ret_at);
  // The ret operand is the number of argument bytes the function pops, so it also confirms the
  // argument count.
  if (ret[0] != kRetImm16 || Load16(ret + 1) != row.ret_operand) {
    snprintf(failure, size, "no ret %u at 0x%08X", static_cast<unsigned>(row.ret_operand), ret_at);
    return false;
  }
  // A function the CSV does not list has csv_address 0 and fails here too.
  if (with_csv && csv_address != address) {
    snprintf(failure, size, "the CSV places it at 0x%08X", csv_address);
    return false;
  }
  return true;
}

uint32_t CsvAddressOf(const char* path, const char* name) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return 0;
  char line[kCsvLineMax + 1];
  uint32_t found = 0;
  const size_t name_length = strlen(name);
  while (found == 0 && fgets(line, sizeof line, file) != nullptr) {
    if (strncmp(line, "0x", 2) != 0) continue;
    const char* field = strchr(line, ',');
    if (field == nullptr) continue;
    ++field;
    if (strncmp(field, name, name_length) != 0) continue;
    // The name must end where the field ends, or a longer name with the same beginning would
    // match.
    const char end = field[name_length];
    if (end != ',' && end != '\0' && end != '\n' && end != '\r') continue;
    // strtoul accepts the 0x prefix in base 16 and stops at the comma.
    found = static_cast<uint32_t>(strtoul(line, nullptr, 16));
  }
  fclose(file);
  return found;
}

void WriteJump(uint32_t address, uint32_t target) {
  uint8_t jump[kJumpBytes] = {kJmpRel32};
  // The displacement counts from the instruction after the jump: from 0x003DCC99 to 0x10000000 it
  // is 0x10000000 - 0x003DCC9E = 0x0FC23362. A target below the address wraps modulo 2^32, which
  // is how the processor adds it back.
  Store32(jump + 1, target - (address + kJumpBytes));
  memcpy(At(address), jump, sizeof jump);
  plat::FlushInstructionCache(At(address), sizeof jump);
}

}  // namespace orv
