// The presenter: the window in which the game's frames appear, its frame-rate counter, F12
// screenshots and the shared picture that software mode hands it at each frame end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace orv {

struct PresenterConfig {
  const char* title;  // UTF-8
  int width, height, scale;
  bool widescreen, hidden, fullscreen;
  bool opengl;  // the OpenGL renderer may draw into the window
};

constexpr uint32_t kPresenterReadyMs = 5000;
constexpr size_t kScreenshotPathCapacity = 260;

// Opens the window; 0, or -1 when the presenter already runs, a size is outside 1..4096 or the
// window did not come up within 5 s.
int StartPresenter(const PresenterConfig& config);
bool PresenterRunning();

// Software mode: a finished frame (kinds in picture.h). 0, or -1 when refused; a refused picture
// leaves the previous one on screen.
int PresentPicture(const void* pixels, int width, int height, int pitch, int kind);
// OpenGL mode: the renderer's flip counts a frame.
void PresenterFrameTick();
double PresenterFrameRate();  // 0 before the presenter started
// While on, the window does not paint and F12 only raises the screenshot request.
void SetOpenGlPresents(bool on);

// Takes the F12 request raised in OpenGL mode; when there was one, fills path with a new default
// screenshot path and returns true.
bool TakeScreenshotRequest(char* path, size_t size);
// Writes the shared picture as PNG to path (null: a new default screenshot path) and puts the
// final path in result. 0 or -1.
int SavePicture(const char* path, char* result, size_t size);
int WritePng(const char* path, const uint32_t* bgra, int width, int height);  // png.h

bool WindowClosedByUser();
bool PresenterKeyDown(uint32_t windows_virtual_key);  // F10 = 0x79, F12 = 0x7B
void* PresenterWindowHandle();

// Screenshot names: "shot-YYYYMMDD-HHMMSS-mmm.png" in the shots folder, with "-2", "-3" ...
// before ".png" when that millisecond's name was already given out or exists. False (logged)
// when the path would not fit in size or leave room for the writer's temporary name.
bool IssueScreenshotPath(const std::string& shots_folder, const plat::LocalTime& time, char* path,
                         size_t size);
// The shots folder under the runs folder ("runs/shots"), created if missing; empty without
// ORV_DATA and the profile folder.
std::string ShotsFolder();

}  // namespace orv
