// The presenter window: the frames of the run, screenshots, fullscreen and the frame rate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

struct PresenterConfig {
  const char* title;
  int width, height, scale;
  bool widescreen, hidden, fullscreen;
};
int StartPresenter(const PresenterConfig& config);  // 0 or -1
bool PresenterRunning();
int PresentPicture(const void* pixels, int width, int height, int pitch, int kind);  // 0 or -1
void PresenterFrameTick();
double PresenterFrameRate();
void SetOpenGlPresents(bool on);
bool TakeScreenshotRequest(char* path, size_t size);
int SavePicture(const char* path, char* result, size_t size);  // path null: default path
int WritePng(const char* path, const uint32_t* bgra, int width, int height);
bool WindowClosedByUser();
bool PresenterKeyDown(uint32_t windows_virtual_key);  // F10 = 0x79, F12 = 0x7B
void* PresenterWindowHandle();

}  // namespace orv
