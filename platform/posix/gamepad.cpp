// The PC gamepad on Linux: SDL2's game controller interface, polled on a thread of its own. Its
// events are followed through an event watch, so they are seen whichever thread drains SDL's
// queue (the presenter window's loop, when there is a window).
#include <SDL.h>

#include <mutex>
#include <thread>

#include "platform/gamepad.h"
#include "platform/posix/sdl_gamepad.h"

namespace plat {
namespace {

constexpr uint32_t kPollMs = 8;
constexpr char kSourceName[] = "SDL2 game controller";

// The tracker is under g_lock, which is never held while calling SDL: SDL calls the watch with
// its own locks held.
std::mutex g_lock;
SdlPadTracker g_tracker{false, -1, HostGamepad{}};
SDL_GameController* g_controller;  // the one followed; the gamepad thread's only
SDL_JoystickID g_opened = -1;      // handed to the tracker by OpenedController

SDL_JoystickID OpenedController(int) {
  return g_opened;
}

int WatchEvent(void*, SDL_Event* event) {
  // Additions are taken up by the gamepad thread, which opens the controller outside the lock.
  if (event->type < SDL_CONTROLLERAXISMOTION || event->type > SDL_CONTROLLERDEVICEREMAPPED ||
      event->type == SDL_CONTROLLERDEVICEADDED)
    return 1;
  std::lock_guard<std::mutex> hold(g_lock);
  TrackControllerEvent(&g_tracker, *event, OpenedController);
  return 1;
}

bool Connected() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_tracker.connected;
}

// Closes the controller that went away and takes up the first attached one (hot-plug).
void FollowAttachedController() {
  if (Connected()) return;
  if (g_controller != nullptr) {
    SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
  }
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController* controller = SDL_GameControllerOpen(i);
    if (controller == nullptr) continue;
    g_controller = controller;
    const SDL_JoystickID instance =
        SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    // What is already held sends no event: it is read once, as events the tracker follows.
    SDL_Event held[1 + SDL_CONTROLLER_AXIS_MAX + SDL_CONTROLLER_BUTTON_MAX];
    int count = 0;
    SDL_zero(held);
    held[count].type = SDL_CONTROLLERDEVICEADDED;
    held[count++].cdevice.which = i;
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis, ++count) {
      held[count].type = SDL_CONTROLLERAXISMOTION;
      held[count].caxis.which = instance;
      held[count].caxis.axis = static_cast<uint8_t>(axis);
      held[count].caxis.value =
          SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis));
    }
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button, ++count) {
      const bool down =
          SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button));
      held[count].type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
      held[count].cbutton.which = instance;
      held[count].cbutton.button = static_cast<uint8_t>(button);
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_opened = instance;
    for (int e = 0; e < count; ++e) TrackControllerEvent(&g_tracker, held[e], OpenedController);
    return;
  }
}

void PollControllers() {
  for (;;) {
    SDL_GameControllerUpdate();
    // Nobody else wants the joystick events; without a window nobody would drain them.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
    FollowAttachedController();
    SDL_Delay(kPollMs);
  }
}

}  // namespace

const char* OpenHostGamepad() {
  static const char* opened = [] {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The game reads the pad whichever window has the focus, as XInput answers.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return static_cast<const char*>(nullptr);
    SDL_AddEventWatch(WatchEvent, nullptr);
    std::thread(PollControllers).detach();
    return kSourceName;
  }();
  return opened;
}

bool ReadHostGamepad(HostGamepad* out) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_tracker.connected) return false;
  *out = g_tracker.state;
  return true;
}

}  // namespace plat
