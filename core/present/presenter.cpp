// Placeholder until the other half lands.
#include "core/present/presenter.h"

namespace orv {

int StartPresenter(const PresenterConfig&) {
  return -1;
}
bool PresenterRunning() {
  return false;
}
int PresentPicture(const void*, int, int, int, int) {
  return -1;
}
void PresenterFrameTick() {}
double PresenterFrameRate() {
  return 0.0;
}
void SetOpenGlPresents(bool) {}
bool TakeScreenshotRequest(char*, size_t) {
  return false;
}
int SavePicture(const char*, char*, size_t) {
  return -1;
}
int WritePng(const char*, const uint32_t*, int, int) {
  return -1;
}
bool WindowClosedByUser() {
  return false;
}
bool PresenterKeyDown(uint32_t) {
  return false;
}
void* PresenterWindowHandle() {
  return nullptr;
}

}  // namespace orv
