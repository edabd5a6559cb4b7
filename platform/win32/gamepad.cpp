// The PC gamepad on Windows: XInput, loaded at run time from the first library that has it.
#include <windows.h>

#include "platform/gamepad.h"
#include "platform/win32/lookup.h"

namespace plat {
namespace {

// XInputGetState writes straight into this memory, so the order and sizes of the fields must stay
// those of the Windows structure.
struct XInputGamepad {
  WORD buttons;
  BYTE left_trigger, right_trigger;
  SHORT thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};
struct XInputState {
  DWORD packet;
  XInputGamepad gamepad;
};
using GetStateFunction = DWORD(WINAPI*)(DWORD user, XInputState* state);

constexpr const char* kLibraries[] = {"xinput1_4.dll", "xinput9_1_0.dll"};

// Null until OpenHostGamepad succeeds, and ReadHostGamepad returns false until then.
GetStateFunction g_get_state;

}  // namespace

// The search runs once, on the first call. Later calls repeat its result, even a null one, so a
// failed search is not retried.
const char* OpenHostGamepad() {
  static const char* opened = [] {
    for (const char* name : kLibraries) {
      HMODULE library = LoadLibraryA(name);
      if (library == nullptr) continue;
      auto get_state = LookUp<GetStateFunction>(library, "XInputGetState");
      if (get_state == nullptr) {
        FreeLibrary(library);
        continue;
      }
      // The library stays loaded from here on, because the stored pointer leads into it.
      g_get_state = get_state;
      return name;
    }
    return static_cast<const char*>(nullptr);
  }();
  return opened;
}

bool ReadHostGamepad(HostGamepad* out) {
  if (g_get_state == nullptr) return false;
  XInputState state{};
  if (g_get_state(0, &state) != ERROR_SUCCESS) return false;
  const XInputGamepad& pad = state.gamepad;
  *out = HostGamepad{pad.buttons,  pad.left_trigger, pad.right_trigger, pad.thumb_lx,
                     pad.thumb_ly, pad.thumb_rx,     pad.thumb_ry};
  return true;
}

}  // namespace plat
