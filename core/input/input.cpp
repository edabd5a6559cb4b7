/*
 * Decides at start-up whether the game's input functions can be replaced, and patches all of them
 * or none. StartInput parses the script, translates the reference addresses to the loaded image,
 * checks each function there and builds the stubs before it touches any game code. The sources are
 * set before the first jump is written, because a replacement reads them as soon as the game calls
 * it. An invalid script gives -1; an unrecognized image or a failed stub gives 0, with no jump
 * written.
 */
#include "core/input/input.h"

#include <cstdio>

#include "core/input/patcher.h"
#include "core/input/replacements.h"
#include "core/input/script.h"
#include "core/runtime/log.h"
#include "core/runtime/symbols.h"
#include "platform/gamepad.h"

namespace orv {
namespace {

constexpr char kGameName[] = "Kirrel Dumaro Ostrel";

// Parsed once; read by every XInputGetState.
Script g_script;

struct RowPlace {
  uint32_t address;
  uint32_t ret_at;
  bool translated;
};

// Both addresses must translate for the row to count. The && stops at the first failure, so ret_at
// then stays 0.
RowPlace TranslateRow(const XbeImage& image, const PatchRow& row) {
  RowPlace place{0, 0, false};
  place.translated = RelocateReferenceAddress(image, row.address, &place.address) &&
                     RelocateReferenceAddress(image, row.ret_at, &place.ret_at);
  return place;
}

void LogSummaryLine(int patched, bool csv_used, const char* pad, bool host_input) {
  LogLine(
      "input: %d of %d XAPI functions patched%s; PC gamepad: %s; keyboard: %s; script: %d "
      "presses",
      patched, kXapiFunctionCount, csv_used ? " (cross-checked with the CSV)" : "",
      host_input ? (pad ? pad : "none") : "disabled", host_input ? "yes" : "disabled",
      g_script.count);
}

}  // namespace

int StartInput(const InputConfig& config) {
  g_script.count = 0;
  if (config.script != nullptr) {
    char error[kScriptErrorCapacity];
    if (ParseInputScript(config.script, &g_script, error) != 0) {
      LogLine("input: invalid --input-script: %s", error);
      return -1;
    }
  }
  uint32_t gamepad_type = 0;
  if (!RelocateReferenceAddress(*config.image, kGamepadTypeTableReference, &gamepad_type)) {
    LogLine(
        "input: %s XAPI not recognized in this XBE (no XPP section like the reference one): "
        "no input HLE",
        kGameName);
    return 0;
  }
  const bool moved = gamepad_type != kGamepadTypeTableReference;
  // The unsigned difference is cast to int so that a shift towards lower addresses prints as
  // negative.
  if (moved)
    LogLine("input: XAPI (XPP) is %+d bytes from the reference XBE",
            static_cast<int>(gamepad_type - kGamepadTypeTableReference));
  // The CSV's addresses are compared untranslated, so they are used only when the table sits at
  // its reference address. An empty path counts as no CSV.
  const bool csv = config.symbols_csv != nullptr && config.symbols_csv[0] != '\0' && !moved;

  // All or none: a game with one unexpected function is not half patched.
  RowPlace places[kXapiFunctionCount];
  char failures[kXapiFunctionCount][kPatchFailureCapacity];
  int first_failed = -1;
  for (int i = 0; i < kXapiFunctionCount; ++i) {
    const PatchRow& row = kPatchRows[i];
    places[i] = TranslateRow(*config.image, row);
    failures[i][0] = '\0';
    bool passed = false;
    if (!places[i].translated) {
      snprintf(failures[i], sizeof failures[i], "outside the image");
    } else {
      const uint32_t csv_address = csv ? CsvAddressOf(config.symbols_csv, row.name) : 0;
      passed = CheckPatchRow(row, places[i].address, places[i].ret_at, csv, csv_address,
                             failures[i], sizeof failures[i]);
    }
    // The loop goes on after a failure so that each failing row leaves its text for the log; this
    // keeps the lowest failing index for the closing line.
    if (!passed && first_failed < 0) first_failed = i;
  }
  if (csv) {
    const uint32_t listed = CsvAddressOf(config.symbols_csv, "XDEVICE_TYPE_GAMEPAD_TABLE");
    // A different table address only warns, and 0 means the CSV does not list it; neither stops
    // the patching.
    if (listed != 0 && listed != gamepad_type)
      LogLine("input: warning: XDEVICE_TYPE_GAMEPAD_TABLE in the CSV is 0x%08X, expected 0x%08X",
              listed, gamepad_type);
  }

  uint32_t stubs[kXapiFunctionCount];
  if (first_failed < 0 && !BuildReplacementStubs(stubs)) {
    // Booked on row 0 so that the branch below reports it like a failed check.
    first_failed = 0;
    snprintf(failures[0], sizeof failures[0], "no memory for the replacements");
  }
  if (first_failed >= 0) {
    for (int i = 0; i < kXapiFunctionCount; ++i)
      if (failures[i][0] != '\0')
        LogLine("input: %s (0x%08X) not patched: %s", kPatchRows[i].name, places[i].address,
                failures[i]);
    LogLine("input: %s XAPI not recognized in this XBE (%s at %s): no input HLE", kGameName,
            failures[first_failed], kPatchRows[first_failed].name);
    return 0;
  }
  // The PC gamepad is opened only for a game whose input is ours to answer.
  const char* pad = config.host_input ? plat::OpenHostGamepad() : nullptr;
  SetInputSources(gamepad_type, InputSources{&g_script, config.host_input, pad != nullptr});
  for (int i = 0; i < kXapiFunctionCount; ++i) {
    const PatchRow& row = kPatchRows[i];
    const uint8_t* code =
        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(places[i].address));
    // Logged before WriteJump, which overwrites the first five of these eight bytes.
    LogLine(
        "input: %s 0x%08X (ret %u at 0x%08X; bytes %02X %02X %02X %02X %02X %02X %02X %02X) "
        "-> jmp 0x%08X",
        row.name, places[i].address, static_cast<unsigned>(row.ret_operand), places[i].ret_at,
        code[0], code[1], code[2], code[3], code[4], code[5], code[6], code[7], stubs[i]);
    WriteJump(places[i].address, stubs[i]);
    MarkPatched(i);
  }
  LogSummaryLine(kXapiFunctionCount, csv, pad, config.host_input);
  return kXapiFunctionCount;
}

}  // namespace orv
