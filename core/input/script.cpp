/*
 * Parses a text of timed button presses and plays it back onto a gamepad state. Entries are
 * separated by commas and look like t=3s:A+START@500ms: an instant, one or more buttons and an
 * optional duration. ParseInputScript stops at the first bad entry and leaves a message;
 * ParseEntry splits an entry into spans of the original text without copying. ApplyInputScript
 * then tests each press against the clock or the read count, and keeps nothing between calls.
 */
#include "core/input/script.h"

#include <cstdio>
#include <cstring>

namespace orv {
namespace {

constexpr uint32_t kMaxTimeValue = 86400000;  // a day, in reads or milliseconds
constexpr uint32_t kMaxSeconds = 86400;
constexpr size_t kMaxNumberLength = 23;
// Used when an entry has no @ part; the choice follows the unit of the instant.
constexpr uint32_t kDefaultReadDuration = 12;
constexpr uint32_t kDefaultMillisecondDuration = 200;
// An entry is quoted up to this length, so that the message's end is never cut off.
constexpr int kQuotedEntryMax = 80;

struct ButtonName {
  const char* name;
  uint16_t digital;
  int8_t analog;  // index, or -1
};
constexpr ButtonName kButtons[] = {
    {"START", kButtonStart, -1},
    {"BACK", kButtonBack, -1},
    {"UP", kButtonUp, -1},
    {"DOWN", kButtonDown, -1},
    {"LEFT", kButtonLeft, -1},
    {"RIGHT", kButtonRight, -1},
    {"LTHUMB", kButtonLThumb, -1},
    {"RTHUMB", kButtonRThumb, -1},
    {"A", 0, kAnalogA},
    {"B", 0, kAnalogB},
    {"X", 0, kAnalogX},
    {"Y", 0, kAnalogY},
    {"BLACK", 0, kAnalogBlack},
    {"WHITE", 0, kAnalogWhite},
    {"LT", 0, kAnalogLt},
    {"RT", 0, kAnalogRt},
};

// A piece of the script text, not zero-terminated, so its length must go along wherever it is
// used.
struct Span {
  const char* at;
  size_t length;
};

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The length is compared first, so L does not match LT, and an empty name matches nothing. Case is
// ignored: start finds START.
const ButtonName* FindButton(Span name) {
  for (const ButtonName& button : kButtons) {
    if (strlen(button.name) != name.length) continue;
    size_t i = 0;
    while (i < name.length && Upper(name.at[i]) == button.name[i]) ++i;
    if (i == name.length) return &button;
  }
  return nullptr;
}

enum class TimeKind { kInvalid, kReads, kTime };

// A time value: digits, then p, ms or s. kInvalid for anything else or a value beyond a day.
TimeKind ParseTime(Span text, uint32_t* value) {
  size_t digits = 0;
  while (digits < text.length && text.at[digits] >= '0' && text.at[digits] <= '9') ++digits;
  // Bounds the digits, leading zeros included.
  if (digits == 0 || digits > kMaxNumberLength) return TimeKind::kInvalid;
  uint64_t number = 0;
  for (size_t i = 0; i < digits; ++i) {
    number = number * 10 + static_cast<uint64_t>(text.at[i] - '0');
    // Checked after each digit, so number never exceeds ten times a day's value plus 9, far below
    // the 64-bit limit.
    if (number > kMaxTimeValue) return TimeKind::kInvalid;  // before it can overflow
  }
  Span unit{text.at + digits, text.length - digits};
  auto is = [&](const char* name) {
    return unit.length == strlen(name) && memcmp(unit.at, name, unit.length) == 0;
  };
  if (is("p")) {
    *value = static_cast<uint32_t>(number);
    return TimeKind::kReads;
  }
  if (is("ms")) {
    *value = static_cast<uint32_t>(number);
    return TimeKind::kTime;
  }
  // Seconds are stored as milliseconds, so 3s becomes 3000 and may be combined with a duration in
  // ms. The limit of 86400 keeps the product within a day.
  if (is("s") && number <= kMaxSeconds) {
    *value = static_cast<uint32_t>(number * 1000);
    return TimeKind::kTime;
  }
  return TimeKind::kInvalid;
}

void EntryError(char* error, Span entry, const char* what) {
  int shown = entry.length > static_cast<size_t>(kQuotedEntryMax) ? kQuotedEntryMax
                                                                  : static_cast<int>(entry.length);
  // The precision limits the output to the entry, because the text goes on after it. Longer
  // entries are cut to 80 characters and marked with dots.
  snprintf(error, kScriptErrorCapacity, "entry '%.*s%s': %s", shown, entry.at,
           entry.length > static_cast<size_t>(shown) ? "..." : "", what);
}

const void* Find(Span span, char c) {
  return memchr(span.at, c, span.length);
}

// One entry into press; false with the error written.
bool ParseEntry(Span entry, Press* press, char* error) {
  const char* colon = static_cast<const char*>(Find(entry, ':'));
  // With T and = in the first two places, the colon can be at index 2 at the earliest, so the
  // length computed for the instant below cannot go negative.
  if (entry.length < 3 || Upper(entry.at[0]) != 'T' || entry.at[1] != '=' || colon == nullptr) {
    EntryError(error, entry, "expected t=<time>:<BUTTON>");
    return false;
  }
  const char* end = entry.at + entry.length;
  Span instant{entry.at + 2, static_cast<size_t>(colon - entry.at - 2)};
  Span after{colon + 1, static_cast<size_t>(end - colon - 1)};
  const char* at = static_cast<const char*>(Find(after, '@'));
  // Without an @ the buttons run to the end of the entry.
  Span buttons{after.at, at ? static_cast<size_t>(at - after.at) : after.length};

  uint32_t start = 0, duration = 0;
  TimeKind kind = ParseTime(instant, &start);
  TimeKind duration_kind = kind;
  if (at != nullptr) {
    duration_kind = ParseTime(Span{at + 1, static_cast<size_t>(end - at - 1)}, &duration);
  } else {
    duration = kind == TimeKind::kReads ? kDefaultReadDuration : kDefaultMillisecondDuration;
  }
  // A written duration of 0 is refused here, as such a press would never be active.
  if (kind == TimeKind::kInvalid || duration_kind == TimeKind::kInvalid || duration < 1) {
    EntryError(error, entry, "invalid time (use 3s, 3500ms or 200p)");
    return false;
  }
  // A press is timed by reads or by the clock, not both: t=200p:A@200ms is refused.
  if (kind != duration_kind) {
    EntryError(error, entry, "the instant and the duration must use the same unit");
    return false;
  }
  *press = Press{start, duration,
                 kind == TimeKind::kReads ? PressUnit::kReads : PressUnit::kMilliseconds, 0, 0};
  const char* name = buttons.at;
  const char* names_end = buttons.at + buttons.length;
  // Collects the names between plus signs: A+START gives buttons 0x0010 and analog_mask 0x01. A
  // stray plus leaves an empty name, which is refused as an unknown button.
  while (true) {
    const char* plus =
        static_cast<const char*>(memchr(name, '+', static_cast<size_t>(names_end - name)));
    const char* name_end = plus ? plus : names_end;
    const ButtonName* button = FindButton(Span{name, static_cast<size_t>(name_end - name)});
    if (button == nullptr) {
      EntryError(error, entry, "unknown button");
      return false;
    }
    press->buttons |= button->digital;
    if (button->analog >= 0) press->analog_mask |= static_cast<uint8_t>(1u << button->analog);
    if (plus == nullptr) break;
    name = plus + 1;
  }
  return true;
}

}  // namespace

int ParseInputScript(const char* text, Script* script, char* error) {
  script->count = 0;
  error[0] = '\0';
  const size_t length = strlen(text);
  // An empty text is a valid script without presses.
  if (length == 0) return 0;
  const char* at = text;
  const char* end = text + length;
  while (true) {
    const char* comma = static_cast<const char*>(memchr(at, ',', static_cast<size_t>(end - at)));
    const char* entry_end = comma ? comma : end;
    // Catches a trailing comma, as in t=3s:A, and gives it its own message. An empty entry
    // elsewhere is refused by ParseEntry as too short.
    if (comma == nullptr && entry_end == at && at != text) {
      snprintf(error, kScriptErrorCapacity, "empty entry at the end of the script");
      return -1;
    }
    Press press;
    if (!ParseEntry(Span{at, static_cast<size_t>(entry_end - at)}, &press, error)) return -1;
    // Tested before storing, so the array cannot overrun. On this or any other failure the presses
    // parsed so far stay in the script.
    if (script->count == kMaxScriptPresses) {
      snprintf(error, kScriptErrorCapacity, "more than %d presses in the script",
               kMaxScriptPresses);
      return -1;
    }
    script->presses[script->count++] = press;
    if (comma == nullptr) return 0;
    at = comma + 1;
  }
}

void ApplyInputScript(const Script& script, uint32_t milliseconds, uint32_t read,
                      GamepadState* state) {
  for (int i = 0; i < script.count; ++i) {
    const Press& press = script.presses[i];
    const uint32_t t = press.unit == PressUnit::kReads ? read : milliseconds;
    // Active from the instant up to, but not including, instant + duration: 3000 with 200 covers
    // 3000 to 3199. The first test keeps the unsigned subtraction from wrapping. Reads start at 1,
    // so t=0p with the default 12 covers reads 1 to 11.
    if (t < press.instant || t - press.instant >= press.duration) continue;
    // Presses only add, so overlapping ones combine.
    state->buttons |= press.buttons;
    for (int a = 0; a < kAnalogButtonCount; ++a)
      if (press.analog_mask & (1u << a)) state->analog[a] = 255;
  }
}

}  // namespace orv
