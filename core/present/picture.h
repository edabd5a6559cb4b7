// The presenter's plain picture work, testable without a window: checking and converting the
// pictures it is given, where a picture goes in the client area, the window's size, the title
// text and the frame-rate counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv {

// Picture kinds: 32-bit pixels as they are, 32-bit with alpha forced opaque, 16-bit R5G6B5.
constexpr int kPicture32 = 1;
constexpr int kPicture32Opaque = 2;
constexpr int kPictureR5G6B5 = 3;
constexpr int kPictureSwizzled = 0x100;  // Morton order, x bit lowest; sides powers of two
constexpr int kPictureMaxSide = 4096;

constexpr double kAspect4x3 = 1.3333333333333333;
constexpr double kAspect16x9 = 1.7777777777777777;
constexpr int kMaxWindowScale = 8;
constexpr size_t kTitleMaxUtf16 = 128;

// Whether a picture is accepted for presentation: pixels given, a known kind, sides 1..4096,
// powers of two when swizzled, a linear pitch of at least a row, and rows that fit in memory.
bool PictureAcceptable(const void* pixels, int width, int height, int pitch, int kind);

// Converts an accepted picture into width x height BGRA pixels (alpha in the top byte).
void ConvertPicture(const void* pixels, int width, int height, int pitch, int kind, uint32_t* out);

// R5G6B5 to opaque BGRA by bit replication.
uint32_t ExpandR5G6B5(uint16_t pixel);

// Index of pixel (x, y) in a swizzled picture of the given sides (powers of two).
uint32_t SwizzledIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

struct PictureRect {
  int x, y, width, height;
};
// The largest rectangle of the aspect in the client area, centred.
PictureRect LetterboxRect(int client_width, int client_height, double aspect);

// Client width for a picture height, scale and aspect (1280 x 960 for 480, x2 at 4:3).
int ClientWidthFor(int picture_height, int scale, double aspect);

// The title as given when it is valid UTF-8 and not empty, cut after whole characters at 128
// UTF-16 units; else "orv".
std::string PresenterTitle(const char* utf8);
// "<title>  ·  <rate> fps  ·  F12: screenshot  ·  Alt+Enter: fullscreen".
std::string TitleWithRate(const std::string& title, double rate);

// Frames counted since the last update; the rate is recomputed once at least a second passed.
struct FrameRateCounter {
  uint32_t frames;
  uint32_t last_update_ms;
  double rate;
};
void ResetFrameRate(FrameRateCounter* counter, uint32_t now_ms);
// Counts one frame; true when the rate was recomputed (the title is then due).
bool CountFrame(FrameRateCounter* counter, uint32_t now_ms);

}  // namespace orv
