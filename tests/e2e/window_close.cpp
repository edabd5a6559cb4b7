// A run whose user closes the presenter window: the watcher ends it with OK. Before the close,
// a picture is presented and saved, for a decoder outside the program to read.
// Usage: window_close LOG PNG
#include <thread>

#include "core/present/picture.h"
#include "core/present/presenter.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/stop.h"
#include "platform/platform.h"
#include "platform/present_window.h"

namespace {

constexpr int kWidth = 40, kHeight = 30;

bool Alive() {
  return true;
}
void NoTickCount() {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 100;
  orv::SetDefaultOptions(&orv::g_options);
  orv::g_options.window_mode = orv::WindowMode::kHidden;
  snprintf(orv::g_options.log_path, sizeof orv::g_options.log_path, "%s", argv[1]);
  if (orv::OpenLog(argv[1]) != 0) return 101;
  const orv::PresenterConfig config{"close test", kWidth, kHeight, 2, false, true, false, false};
  if (orv::StartPresenter(config) != 0) return 102;
  // A 32-bit picture whose alpha bytes vary: the file must not carry them.
  static uint32_t pixels[kWidth * kHeight];
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixels[y * kWidth + x] = (uint32_t(x * 5) << 24) | (uint32_t(x * 6) << 16) |
                               (uint32_t(y * 8) << 8) | uint32_t((x + y) * 3);
  if (orv::PresentPicture(pixels, kWidth, kHeight, kWidth * 4, orv::kPicture32) != 0) return 103;
  char saved[260];
  if (orv::SavePicture(argv[2], saved, sizeof saved) != 0) return 104;
  orv::SetWatcherHooks(orv::WatcherHooks{Alive, orv::WindowClosedByUser, NoTickCount});
  orv::ResetIdleClock();
  std::thread([] {
    plat::SleepMs(100);
    plat::ClosePresentWindowAsUser();
  }).detach();
  orv::WatchRun();
}
