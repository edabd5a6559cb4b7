/*
 * Owns the process's single present window and the picture shown in it. StartPresenter builds the
 * Presenter, opens the window and only then publishes the object in g_presenter; functions that
 * need the window load that pointer and treat null as not started. In software mode PresentPicture
 * converts a frame into the shared picture under picture_lock, and PaintPicture copies and draws
 * it on the window thread. In OpenGL mode painting stops and a screenshot key press becomes a flag
 * that TakeScreenshotRequest collects. Once published, the object is not freed here, so a loaded
 * pointer stays valid.
 */
#include "core/present/presenter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/present/picture.h"
#include "core/present/png.h"
#include "core/runtime/log.h"
#include "core/runtime/runs_folder.h"
#include "platform/present_window.h"

namespace orv {
namespace {

constexpr char kPartSuffix[] = ".part";

struct Presenter {
  std::string title;
  double aspect;

  plat::Lock picture_lock;  // the picture and the frame-rate counter
  uint32_t* picture = nullptr;
  // The buffer may be larger than the current picture: width times height, not capacity, tells how
  // many pixels are valid. A width of 0 means there is no picture to paint or save.
  size_t capacity = 0;  // pixels
  int width = 0, height = 0;
  FrameRateCounter rate;
  // The window thread's own copy of the picture: it stretches from it outside the lock, so a
  // slow stretch never holds up the frame that presents the next picture.
  std::vector<uint32_t> painted;

  // These three are atomics because the window callbacks and the presenter's callers touch them
  // without holding picture_lock.
  std::atomic<uint32_t> closed_by_user{0};
  std::atomic<uint32_t> opengl_presents{0};
  std::atomic<uint32_t> screenshot_requested{0};

  ~Presenter() { free(picture); }
};

std::atomic<Presenter*> g_presenter{nullptr};
std::atomic<uint32_t> g_starting{0};  // a start has been made; there is one per process

// The last screenshot name given out, so that two in one millisecond get different names.
plat::Lock g_shot_lock;
std::string g_last_shot_stamp;
unsigned g_last_shot_sequence = 0;

void PaintPicture(void* context, int client_width, int client_height, plat::DrawPicture draw,
                  void* painter) {
  Presenter* presenter = static_cast<Presenter*>(context);
  // In this mode the renderer draws into the window itself; painting the last software picture
  // would cover its frame.
  if (presenter->opengl_presents.load()) return;
  presenter->picture_lock.Enter();
  const int width = presenter->width, height = presenter->height;
  if (width > 0)
    presenter->painted.assign(presenter->picture,
                              presenter->picture + static_cast<size_t>(width) * height);
  presenter->picture_lock.Leave();
  if (width > 0) {
    // The rectangle follows the display aspect, not the pixel size, so a 720x480 picture is still
    // shown as 4:3 or 16:9.
    const PictureRect rect = LetterboxRect(client_width, client_height, presenter->aspect);
    draw(painter, presenter->painted.data(), width, height,
         plat::WindowRect{rect.x, rect.y, rect.width, rect.height});
  } else {
    draw(painter, nullptr, 0, 0, plat::WindowRect{0, 0, client_width, client_height});
  }
}

void NoteClosedByUser(void* context) {
  static_cast<Presenter*>(context)->closed_by_user = 1;
}

void ScreenshotKey(void* context) {
  Presenter* presenter = static_cast<Presenter*>(context);
  // The shared picture does not hold the OpenGL frame, so the key only leaves a request for the
  // renderer. Presses made before it is collected merge into one.
  if (presenter->opengl_presents.load()) {
    presenter->screenshot_requested = 1;
    return;
  }
  char path[kScreenshotPathCapacity];
  std::string text = SavePicture(nullptr, path, sizeof path) == 0
                         ? std::string("gfx: screenshot at ") + path + "\n"
                         : std::string("gfx: could not save the screenshot\n");
  plat::WriteStderr(text.data(), text.size());
}

// Counts a frame under the picture lock; the title is posted after the lock is released.
void TickFrame(Presenter* presenter) {
  // The rate is copied while locked because the title is built afterwards. The title text is not
  // written after StartPresenter, so reading it needs no lock.
  presenter->picture_lock.Enter();
  const bool due = CountFrame(&presenter->rate, plat::TickCountMs());
  const double rate = presenter->rate.rate;
  presenter->picture_lock.Leave();
  if (due) plat::SetPresentWindowTitle(TitleWithRate(presenter->title, rate).c_str());
}

bool NewScreenshotPath(char* path, size_t size) {
  const std::string shots = ShotsFolder();
  if (shots.empty()) return false;
  return IssueScreenshotPath(shots, plat::Now(), path, size);
}

}  // namespace

std::string ShotsFolder() {
  const std::string runs = DefaultRunsFolder();
  if (runs.empty()) return std::string();
  plat::CreateFolder(runs.c_str());
  const std::string shots = runs + plat::PathSeparator() + "shots";
  plat::CreateFolder(shots.c_str());
  return shots;
}

bool IssueScreenshotPath(const std::string& shots_folder, const plat::LocalTime& time, char* path,
                         size_t size) {
  char stamp[64];
  snprintf(stamp, sizeof stamp, "shot-%04u%02u%02u-%02u%02u%02u-%03u", time.year, time.month,
           time.day, time.hour, time.minute, time.second, time.millisecond);
  const std::string prefix = shots_folder + plat::PathSeparator() + stamp;
  std::string candidate;
  // Held from the comparison to the update of the last name, so two threads cannot both pick the
  // same sequence.
  g_shot_lock.Enter();
  // The remembered stamp includes the folder, so another folder starts again at 1. Two calls in
  // one millisecond give "….png" and then "…-2.png", even if the first file has not been written
  // yet.
  unsigned sequence = prefix == g_last_shot_stamp ? g_last_shot_sequence + 1 : 1;
  for (;; ++sequence) {
    candidate = sequence == 1 ? prefix + ".png" : prefix + "-" + std::to_string(sequence) + ".png";
    // A temporary file left under the ".part" name also rules the candidate out, because writing
    // the picture would use that name.
    if (!plat::PathExists(candidate.c_str()) &&
        !plat::PathExists((candidate + kPartSuffix).c_str()))
      break;
  }
  g_last_shot_stamp = prefix;
  g_last_shot_sequence = sequence;
  g_shot_lock.Leave();
  // A cut name would be another file: refuse it.
  if (candidate.size() >= size || candidate.size() + sizeof kPartSuffix > kPngPathCapacity) {
    LogLine("gfx: no screenshot: %s, with its temporary name, does not fit in %u characters",
            candidate.c_str(),
            static_cast<unsigned>((size < kPngPathCapacity ? size : kPngPathCapacity) - 1));
    return false;
  }
  memcpy(path, candidate.c_str(), candidate.size() + 1);
  return true;
}

int StartPresenter(const PresenterConfig& config) {
  // Checked before the start is claimed, so a bad size does not use up the process's one start.
  // Later failures do use it up, because g_starting is not set back.
  if (config.width < 1 || config.width > kPictureMaxSide || config.height < 1 ||
      config.height > kPictureMaxSide)
    return -1;
  if (g_starting.exchange(1) != 0) return -1;
  Presenter* presenter = new (std::nothrow) Presenter;
  if (presenter == nullptr) return -1;
  presenter->title = PresenterTitle(config.title);
  presenter->aspect = config.widescreen ? kAspect16x9 : kAspect4x3;
  const int scale = config.scale < 1                 ? 1
                    : config.scale > kMaxWindowScale ? kMaxWindowScale
                                                     : config.scale;
  // The cast comes first so that the product is computed in size_t rather than int.
  presenter->capacity = static_cast<size_t>(config.width) * config.height;
  presenter->picture = static_cast<uint32_t*>(calloc(presenter->capacity, sizeof(uint32_t)));
  if (presenter->picture == nullptr) {
    delete presenter;
    return -1;
  }
  ResetFrameRate(&presenter->rate, plat::TickCountMs());

  // The client width comes from the height, scale and aspect, not from config.width. A height of
  // 480 at scale 2 asks for a client height of 960.
  const plat::PresentWindowConfig window{
      presenter->title.c_str(), ClientWidthFor(config.height, scale, presenter->aspect),
      scale * config.height,    config.hidden,
      config.fullscreen,        config.opengl};
  const plat::PresentWindowHandlers handlers{presenter, PaintPicture, NoteClosedByUser,
                                             ScreenshotKey};
  switch (plat::OpenPresentWindow(window, handlers, kPresenterReadyMs)) {
    case plat::WindowOpening::kOpen:
      // Published only now, so other threads never see a presenter without a window. The window
      // callbacks do not depend on it for their state: they get the object as their context.
      g_presenter = presenter;
      return 0;
    case plat::WindowOpening::kFailed:
      delete presenter;  // the window thread has ended: nothing can touch the picture now
      return -1;
    case plat::WindowOpening::kFailedThreadRunning:
      // The thread may still paint from the picture: it stays allocated for the process's life.
      LogLine("gfx: the window thread did not end; its picture is kept");
      return -1;
  }
  return -1;
}

bool PresenterRunning() {
  return g_presenter.load() != nullptr;
}

int PresentPicture(const void* pixels, int width, int height, int pitch, int kind) {
  Presenter* presenter = g_presenter.load();
  if (presenter == nullptr || !PictureAcceptable(pixels, width, height, pitch, kind)) return -1;
  const size_t needed = static_cast<size_t>(width) * height;
  presenter->picture_lock.Enter();
  // The new buffer is obtained before the old one is freed, so a failed allocation leaves the
  // previous picture intact. The buffer grows but never shrinks.
  if (needed > presenter->capacity) {
    uint32_t* grown = static_cast<uint32_t*>(malloc(needed * sizeof(uint32_t)));
    if (grown == nullptr) {
      presenter->picture_lock.Leave();
      return -1;
    }
    free(presenter->picture);
    presenter->picture = grown;
    presenter->capacity = needed;
    presenter->width = presenter->height = 0;
  }
  ConvertPicture(pixels, width, height, pitch, kind, presenter->picture);
  presenter->width = width;
  presenter->height = height;
  presenter->picture_lock.Leave();
  // Called after the lock is released because TickFrame enters the same lock.
  TickFrame(presenter);
  plat::InvalidatePresentWindow();
  return 0;
}

void PresenterFrameTick() {
  Presenter* presenter = g_presenter.load();
  if (presenter != nullptr) TickFrame(presenter);
}

double PresenterFrameRate() {
  Presenter* presenter = g_presenter.load();
  if (presenter == nullptr) return 0;
  presenter->picture_lock.Enter();
  const double rate = presenter->rate.rate;
  presenter->picture_lock.Leave();
  return rate;
}

void SetOpenGlPresents(bool on) {
  Presenter* presenter = g_presenter.load();
  if (presenter != nullptr) presenter->opengl_presents = on ? 1 : 0;
}

bool TakeScreenshotRequest(char* path, size_t size) {
  Presenter* presenter = g_presenter.load();
  // The exchange takes and clears the request in one step, so one request yields one screenshot.
  // It stays cleared even when no path can be made.
  if (presenter == nullptr || presenter->screenshot_requested.exchange(0) == 0) return false;
  return NewScreenshotPath(path, size);
}

int SavePicture(const char* path, char* result, size_t size) {
  Presenter* presenter = g_presenter.load();
  if (presenter == nullptr) return -1;
  std::vector<uint32_t> copy;
  int width, height;
  // Only the copy is made under the lock; encoding and writing the PNG happen later, so a slow
  // disk does not hold up PresentPicture.
  presenter->picture_lock.Enter();
  width = presenter->width;
  height = presenter->height;
  if (width > 0)
    copy.assign(presenter->picture, presenter->picture + static_cast<size_t>(width) * height);
  presenter->picture_lock.Leave();
  if (width == 0) return -1;

  char own[kScreenshotPathCapacity];
  if (path == nullptr) {
    if (!NewScreenshotPath(own, sizeof own)) return -1;
    path = own;
  }
  // Tested before anything is written, so no file appears whose name the caller could not receive.
  // A size of 260 takes a path of up to 259 characters.
  if (result != nullptr && strlen(path) >= size) {
    LogLine("gfx: the picture is not saved: %s does not fit in %u characters", path,
            static_cast<unsigned>(size - 1));
    return -1;
  }
  if (WritePng(path, copy.data(), width, height) != 0) return -1;
  if (result != nullptr) memcpy(result, path, strlen(path) + 1);
  return 0;
}

// Stays true once the user has closed the window, as nothing here clears the flag.
bool WindowClosedByUser() {
  Presenter* presenter = g_presenter.load();
  return presenter != nullptr && presenter->closed_by_user.load() != 0;
}

bool PresenterKeyDown(uint32_t windows_virtual_key) {
  return g_presenter.load() != nullptr && plat::PresentWindowKeyDown(windows_virtual_key);
}

void* PresenterWindowHandle() {
  return g_presenter.load() != nullptr ? plat::PresentWindowHandle() : nullptr;
}

}  // namespace orv
