// SDL2 game controller events to XInput's layout: the tracker behind the Linux PC gamepad, apart
// so that tests drive it with synthetic events.
#pragma once

#include <SDL.h>

#include "platform/gamepad.h"

namespace plat {

struct SdlPadTracker {
  bool connected;
  SDL_JoystickID instance;  // of the controller followed
  HostGamepad state;
};

// Opens the controller at a device index: its instance id, or -1.
using OpenSdlController = SDL_JoystickID (*)(int device_index);

// Follows one controller: the first one added while none is followed; its removal releases
// everything. Other controllers' events are ignored.
void TrackControllerEvent(SdlPadTracker* tracker, const SDL_Event& event, OpenSdlController open);

}  // namespace plat
