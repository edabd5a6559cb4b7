// The Linux PC gamepad's mapping from SDL2 game controller events to XInput's layout.
#include <gtest/gtest.h>

#include "platform/posix/sdl_gamepad.h"

namespace plat {
namespace {

constexpr SDL_JoystickID kFirst = 7, kSecond = 9;

SDL_JoystickID OpenFirst(int) {
  return kFirst;
}
SDL_JoystickID OpenSecond(int) {
  return kSecond;
}
// A negative id reports that the controller could not be opened.
SDL_JoystickID OpenNothing(int) {
  return -1;
}

// In SDL, which holds a device index in an arrival event, but an instance id in removal, axis and
// button events. That is why this helper takes a plain int.
SDL_Event Added(int index) {
  SDL_Event event{};
  event.type = SDL_CONTROLLERDEVICEADDED;
  event.cdevice.which = index;
  return event;
}
SDL_Event Removed(SDL_JoystickID instance) {
  SDL_Event event{};
  event.type = SDL_CONTROLLERDEVICEREMOVED;
  event.cdevice.which = instance;
  return event;
}
SDL_Event Axis(SDL_JoystickID instance, int axis, int16_t value) {
  SDL_Event event{};
  event.type = SDL_CONTROLLERAXISMOTION;
  event.caxis.which = instance;
  event.caxis.axis = static_cast<uint8_t>(axis);
  event.caxis.value = value;
  return event;
}
SDL_Event Button(SDL_JoystickID instance, int button, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  event.cbutton.which = instance;
  event.cbutton.button = static_cast<uint8_t>(button);
  return event;
}

// Starts from a tracker that follows nothing (id -1) and lets it adopt kFirst. Later events in a
// test must carry kFirst to have an effect.
SdlPadTracker Connected() {
  SdlPadTracker tracker{false, -1, HostGamepad{}};
  TrackControllerEvent(&tracker, Added(0), OpenFirst);
  EXPECT_TRUE(tracker.connected);
  return tracker;
}

TEST(SdlGamepad, AxesAreXboxSticksAndTriggers) {
  // Exactly one of the two member pointers is set in each row, and the null one skips its check in
  // the loop. The extremes matter most: negating -32768 gives 32768, which does not fit in
  // int16_t, so 32767 is expected. Trigger value 16384 must give 128, where scaling by 255/32767
  // and cutting off would give 127, and a negative value must give 0.
  struct Case {
    int axis;
    int16_t value;
    int16_t HostGamepad::*stick;  // or null for a trigger
    int16_t stick_value;
    uint8_t HostGamepad::*trigger;
    uint8_t trigger_value;
  } cases[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, -32768, &HostGamepad::thumb_lx, -32768, nullptr, 0},
      {SDL_CONTROLLER_AXIS_LEFTX, 12345, &HostGamepad::thumb_lx, 12345, nullptr, 0},
      // SDL's Y grows downwards: pushed up is negative there, positive on the Xbox.
      {SDL_CONTROLLER_AXIS_LEFTY, -32768, &HostGamepad::thumb_ly, 32767, nullptr, 0},
      {SDL_CONTROLLER_AXIS_LEFTY, 32767, &HostGamepad::thumb_ly, -32767, nullptr, 0},
      {SDL_CONTROLLER_AXIS_RIGHTX, -1, &HostGamepad::thumb_rx, -1, nullptr, 0},
      {SDL_CONTROLLER_AXIS_RIGHTY, 100, &HostGamepad::thumb_ry, -100, nullptr, 0},
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, nullptr, 0, &HostGamepad::left_trigger, 255},
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, nullptr, 0, &HostGamepad::left_trigger, 0},
      {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16384, nullptr, 0, &HostGamepad::right_trigger, 128},
      {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -5, nullptr, 0, &HostGamepad::right_trigger, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " value " << c.value);
    // A new tracker for each row keeps an earlier axis value from hiding a missing update.
    SdlPadTracker tracker = Connected();
    TrackControllerEvent(&tracker, Axis(kFirst, c.axis, c.value), OpenFirst);
    if (c.stick != nullptr) {
      EXPECT_EQ(tracker.state.*c.stick, c.stick_value);
    }
    if (c.trigger != nullptr) {
      EXPECT_EQ(tracker.state.*c.trigger, c.trigger_value);
    }
  }
}

TEST(SdlGamepad, ButtonsAreXInputBits) {
  struct Case {
    int button;
    uint16_t bit;
  } cases[] = {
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
      {SDL_CONTROLLER_BUTTON_GUIDE, 0},
  };
  SdlPadTracker tracker = Connected();
  // Start stays down through the loop, so a press or release that overwrote the whole button word
  // instead of one bit would be noticed.
  TrackControllerEvent(&tracker, Button(kFirst, SDL_CONTROLLER_BUTTON_START, true), OpenFirst);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Releasing Start in its own row would clear the button that the later rows expect to be held.
    if (c.button == SDL_CONTROLLER_BUTTON_START) continue;
    TrackControllerEvent(&tracker, Button(kFirst, c.button, true), OpenFirst);
    // The guide button has bit 0, so pressing it must leave the word at kPadStart.
    EXPECT_EQ(tracker.state.buttons, kPadStart | c.bit);  // others held stay held
    TrackControllerEvent(&tracker, Button(kFirst, c.button, false), OpenFirst);
    EXPECT_EQ(tracker.state.buttons, kPadStart);
  }
}

TEST(SdlGamepad, HotPlugFollowsOneController) {
  SdlPadTracker tracker{false, -1, HostGamepad{}};
  // Nothing is read before a controller arrives, nor from one that cannot be opened.
  TrackControllerEvent(&tracker, Axis(kFirst, SDL_CONTROLLER_AXIS_LEFTX, 500), OpenFirst);
  TrackControllerEvent(&tracker, Added(0), OpenNothing);
  EXPECT_FALSE(tracker.connected);
  TrackControllerEvent(&tracker, Added(0), OpenFirst);
  ASSERT_TRUE(tracker.connected);
  // The axis value of 500 sent before the connection must not turn up afterwards.
  EXPECT_EQ(tracker.state.thumb_lx, 0);
  TrackControllerEvent(&tracker, Button(kFirst, SDL_CONTROLLER_BUTTON_A, true), OpenFirst);
  // A second controller is ignored while the first is followed.
  TrackControllerEvent(&tracker, Added(1), OpenSecond);
  TrackControllerEvent(&tracker, Button(kSecond, SDL_CONTROLLER_BUTTON_B, true), OpenSecond);
  TrackControllerEvent(&tracker, Removed(kSecond), OpenSecond);
  EXPECT_TRUE(tracker.connected);
  // Neither the second controller's B press nor its removal may touch the state of the first,
  // which still holds A.
  EXPECT_EQ(tracker.state.buttons, kPadA);
  // Unplugged: nothing stays held.
  TrackControllerEvent(&tracker, Removed(kFirst), OpenFirst);
  EXPECT_FALSE(tracker.connected);
  EXPECT_EQ(tracker.state.buttons, 0);
  // Plugged again (as another instance): followed afresh.
  TrackControllerEvent(&tracker, Added(0), OpenSecond);
  // The same device index now opens as kSecond, so events must be matched against the new id.
  ASSERT_TRUE(tracker.connected);
  TrackControllerEvent(&tracker, Axis(kSecond, SDL_CONTROLLER_AXIS_RIGHTY, -32768), OpenSecond);
  EXPECT_EQ(tracker.state.thumb_ry, 32767);
  // A was down when the first controller was unplugged and must not come back with the new one.
  EXPECT_EQ(tracker.state.buttons, 0);
}

}  // namespace
}  // namespace plat
