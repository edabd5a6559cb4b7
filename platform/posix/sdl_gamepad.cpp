/*
 * Keeps the state of one followed controller up to date from a stream of SDL events. An added
 * device is opened through the caller's function and followed if nothing else is; after that, axis
 * and button events carrying its instance id are translated into the tracker's HostGamepad, and
 * its removal resets the tracker. Nothing is polled here, so the state is as current as the last
 * event passed in, and the caller must pass them in order.
 */
#include "platform/posix/sdl_gamepad.h"

namespace plat {
namespace {

struct ButtonBit {
  int button;  // SDL_GameControllerButton
  uint16_t bit;
};
// Maps SDL buttons to bits of HostGamepad's button mask. A button without an entry here leaves the
// mask unchanged.
constexpr ButtonBit kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_A, kPadA},
    {SDL_CONTROLLER_BUTTON_B, kPadB},
    {SDL_CONTROLLER_BUTTON_X, kPadX},
    {SDL_CONTROLLER_BUTTON_Y, kPadY},
    {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
    {SDL_CONTROLLER_BUTTON_START, kPadStart},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight},
};

// SDL's Y axes grow downwards; the Xbox's grow upwards. -(-32768) does not fit: it becomes 32767.
int16_t Upwards(int16_t value) {
  return value == -32768 ? int16_t{32767} : static_cast<int16_t>(-value);
}

// SDL's triggers run 0..32767; the Xbox's 0..255.
uint8_t TriggerByte(int16_t value) {
  // Adding 16383, half the divisor, rounds to nearest: 16384 gives 128, 32767 gives 255, and 64
  // still gives 0 while 65 gives 1. The product is computed as int, so it does not overflow.
  return value <= 0 ? 0 : static_cast<uint8_t>((value * 255 + 16383) / 32767);
}

void SetAxis(HostGamepad* pad, int axis, int16_t value) {
  switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
      pad->thumb_lx = value;
      break;
    case SDL_CONTROLLER_AXIS_LEFTY:
      pad->thumb_ly = Upwards(value);
      break;
    case SDL_CONTROLLER_AXIS_RIGHTX:
      pad->thumb_rx = value;
      break;
    case SDL_CONTROLLER_AXIS_RIGHTY:
      pad->thumb_ry = Upwards(value);
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
      pad->left_trigger = TriggerByte(value);
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      pad->right_trigger = TriggerByte(value);
      break;
    default:
      break;
  }
}

// Sets or clears just the bit of this button, so other held buttons stay down and a repeated event
// changes nothing.
void SetButton(HostGamepad* pad, int button, bool down) {
  for (const ButtonBit& entry : kButtonBits) {
    if (entry.button != button) continue;
    pad->buttons =
        static_cast<uint16_t>(down ? pad->buttons | entry.bit : pad->buttons & ~entry.bit);
  }
}

}  // namespace

void TrackControllerEvent(SdlPadTracker* tracker, const SDL_Event& event, OpenSdlController open) {
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED: {
      if (tracker->connected) return;
      // In an added event, which is a device index; in the removal, axis and button events it is
      // an instance id. The id returned by open is therefore what later events are compared with.
      // A negative id leaves the tracker free for the next device.
      const SDL_JoystickID instance = open(event.cdevice.which);
      if (instance < 0) return;
      *tracker = SdlPadTracker{true, instance, HostGamepad{}};
      return;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
      if (tracker->connected && event.cdevice.which == tracker->instance)
        *tracker = SdlPadTracker{false, -1, HostGamepad{}};
      return;
    case SDL_CONTROLLERAXISMOTION:
      if (tracker->connected && event.caxis.which == tracker->instance)
        SetAxis(&tracker->state, event.caxis.axis, event.caxis.value);
      return;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (tracker->connected && event.cbutton.which == tracker->instance)
        SetButton(&tracker->state, event.cbutton.button, event.type == SDL_CONTROLLERBUTTONDOWN);
      return;
    default:
      return;
  }
}

}  // namespace plat
