// The presenter with a real window, headless (SDL's offscreen driver): pictures painted with
// their bars, F12 screenshots in both modes, Alt+Enter, key states, the title's frame rate and
// the close by the user. One window per process, so the steps share it, the close coming last.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "core/input/keyboard.h"
#include "core/present/picture.h"
#include "core/present/presenter.h"
#include "platform/platform.h"
#include "platform/present_window.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

constexpr int kWidth = 64, kHeight = 48;

bool WaitFor(const std::function<bool()>& condition, uint32_t ms = 10000) {
  for (uint32_t waited = 0; waited < ms; waited += 10) {
    if (condition()) return true;
    plat::SleepMs(10);
  }
  return condition();
}

// Four quadrants of 16-bit colour; the expected BGRA of a point is computed here on its own.
std::vector<uint16_t> Quadrants() {
  std::vector<uint16_t> pixels(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixels[y * kWidth + x] = x < kWidth / 2 ? (y < kHeight / 2 ? 0xF800 : 0x07E0)
                                              : (y < kHeight / 2 ? 0x001F : 0xFFFF);
  return pixels;
}
uint32_t QuadrantColour(double fx, double fy) {  // position as a fraction of the picture
  if (fx < 0.5) return fy < 0.5 ? 0xFF0000 : 0x00FF00;
  return fy < 0.5 ? 0x0000FF : 0xFFFFFF;
}

std::vector<std::string> Shots(const std::string& data) {
  std::vector<std::string> names;
  const std::string folder = data + "/runs/shots";
  if (!std::filesystem::exists(folder)) return names;
  // A shot is written under a ".part" name first and renamed when complete: only those count.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() != ".part") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What differs between the window's pixels and the picture in the letterbox rectangle with black
// around it; empty when nothing does. Points within a pixel and a half of a quadrant edge are
// left out (the stretch may round either way).
std::string WindowMismatch(double aspect, int client_width, int client_height) {
  std::vector<uint32_t> shown;
  int width = 0, height = 0;
  if (!plat::PresentWindowPixels(&shown, &width, &height)) return "nothing shown";
  if (width != client_width || height != client_height)
    return "shown " + std::to_string(width) + "x" + std::to_string(height);
  // The rectangle, from the aspect alone.
  int w = static_cast<int>(height * aspect + 0.5), h = height;
  if (w > width) w = width, h = static_cast<int>(width / aspect + 0.5);
  const int left = (width - w) / 2, top = (height - h) / 2;
  int checked = 0;
  for (int y = 0; y < height; y += 7) {
    for (int x = 0; x < width; x += 7) {
      const uint32_t pixel = shown[y * width + x] & 0xFFFFFF;
      uint32_t expected = 0;
      if (x >= left && x < left + w && y >= top && y < top + h) {
        const double fx = (x - left + 0.5) / w, fy = (y - top + 0.5) / h;
        if (std::abs(fx - 0.5) * w < 1.5 || std::abs(fy - 0.5) * h < 1.5) continue;
        expected = QuadrantColour(fx, fy);
        ++checked;
      }
      if (pixel != expected)
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               std::to_string(pixel) + ", not " + std::to_string(expected);
    }
  }
  return checked > 100 ? "" : "too few points inside";
}

void ExpectWindowShows(double aspect, int client_width, int client_height) {
  std::string mismatch;
  EXPECT_TRUE(WaitFor([&] {
    mismatch = WindowMismatch(aspect, client_width, client_height);
    return mismatch.empty();
  })) << mismatch;
}

class PresenterWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new orv_test::ScratchFolder;
    plat::SetEnv("ORV_DATA", data_->path().string().c_str());
    // Headless whatever the machine has: the tests never need a display.
    plat::SetEnv("SDL_VIDEODRIVER", "offscreen");
    const PresenterConfig config{
        "orv test \xC2\xB7 window", kWidth, kHeight, 4, true, false, false, false};
    started_ = StartPresenter(config);
  }
  static void TearDownTestSuite() { delete data_; }
  static std::string Data() { return data_->path().string(); }

  static orv_test::ScratchFolder* data_;
  static int started_;
};
orv_test::ScratchFolder* PresenterWindowTest::data_ = nullptr;
int PresenterWindowTest::started_ = -1;

TEST_F(PresenterWindowTest, StartsOnceAndPaintsThePictureInItsWindow) {
  ASSERT_EQ(started_, 0);
  EXPECT_TRUE(PresenterRunning());
  EXPECT_NE(PresenterWindowHandle(), nullptr);
  const PresenterConfig again{"again", kWidth, kHeight, 1, false, true, false, false};
  EXPECT_EQ(StartPresenter(again), -1);

  // The client area is the picture height times the scale, at 16:9.
  plat::WindowRect placement;
  ASSERT_TRUE(plat::PresentWindowPlacement(&placement));
  EXPECT_EQ(placement.width, 341);
  EXPECT_EQ(placement.height, 192);

  char path[260];
  EXPECT_EQ(SavePicture(nullptr, path, sizeof path), -1);  // nothing presented yet
  const std::vector<uint16_t> picture = Quadrants();
  EXPECT_EQ(PresentPicture(picture.data(), 4097, 10, 4097 * 2, kPictureR5G6B5), -1);
  ASSERT_EQ(PresentPicture(picture.data(), kWidth, kHeight, kWidth * 2, kPictureR5G6B5), 0);
  ExpectWindowShows(kAspect16x9, 341, 192);
}

TEST_F(PresenterWindowTest, F12SavesTheShownPictureAtOnce) {
  const std::vector<uint16_t> picture = Quadrants();
  ASSERT_EQ(PresentPicture(picture.data(), kWidth, kHeight, kWidth * 2, kPictureR5G6B5), 0);
  const size_t before = Shots(Data()).size();
  plat::SendPresentWindowKey(plat::kVkF12, true, false);
  plat::SendPresentWindowKey(plat::kVkF12, false, false);
  ASSERT_TRUE(WaitFor([&] { return Shots(Data()).size() == before + 1; }));
  const std::string name = Shots(Data()).back();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(shot-\d{8}-\d{6}-\d{3}(-\d+)?\.png)"))) << name;
  const std::string text = orv_test::ReadFile(Data() + "/runs/shots/" + name);
  orv_test::DecodedPng png = orv_test::DecodePng(std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(png.error, "");
  ASSERT_EQ(png.width * png.height, uint32_t(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(png.rgb[y * kWidth + x], QuadrantColour((x + 0.5) / kWidth, (y + 0.5) / kHeight))
          << x << "," << y;
}

TEST_F(PresenterWindowTest, OpenGlModeOnlyRaisesTheRequest) {
  SetOpenGlPresents(true);
  const size_t before = Shots(Data()).size();
  char path[260];
  EXPECT_FALSE(TakeScreenshotRequest(path, sizeof path));
  plat::SendPresentWindowKey(plat::kVkF12, true, false);
  plat::SendPresentWindowKey(plat::kVkF12, false, false);
  ASSERT_TRUE(WaitFor([&] { return TakeScreenshotRequest(path, sizeof path); }));
  EXPECT_EQ(std::filesystem::path(path).parent_path(),
            std::filesystem::path(Data() + "/runs/shots"));
  EXPECT_FALSE(TakeScreenshotRequest(path, sizeof path));  // taken once
  EXPECT_EQ(Shots(Data()).size(), before);                 // written by the renderer's flip
  SetOpenGlPresents(false);
}

TEST_F(PresenterWindowTest, AltEnterTogglesFullscreenAndBack) {
  plat::WindowRect before, after;
  ASSERT_TRUE(plat::PresentWindowPlacement(&before));
  plat::SendPresentWindowKey(plat::kVkReturn, true, true);
  plat::SendPresentWindowKey(plat::kVkReturn, false, true);
  ASSERT_TRUE(WaitFor([] { return plat::PresentWindowFullscreen(); }));
  // The whole display (the offscreen driver's 1024 x 768): bars above and below the 16:9 picture.
  plat::WindowRect full;
  ASSERT_TRUE(WaitFor([&] { return plat::PresentWindowPlacement(&full) && full.width > 341; }));
  const std::vector<uint16_t> picture = Quadrants();
  ASSERT_EQ(PresentPicture(picture.data(), kWidth, kHeight, kWidth * 2, kPictureR5G6B5), 0);
  ExpectWindowShows(kAspect16x9, full.width, full.height);
  // Enter alone does nothing.
  plat::SendPresentWindowKey(plat::kVkReturn, true, false);
  plat::SendPresentWindowKey(plat::kVkReturn, false, false);
  plat::SendPresentWindowKey(plat::kVkReturn, true, true);
  plat::SendPresentWindowKey(plat::kVkReturn, false, true);
  ASSERT_TRUE(WaitFor([] { return !plat::PresentWindowFullscreen(); }));
  ASSERT_TRUE(WaitFor([&] {
    return plat::PresentWindowPlacement(&after) && after.width == before.width &&
           after.height == before.height && after.x == before.x && after.y == before.y;
  })) << after.x
      << "," << after.y << " " << after.width << "x" << after.height;
}

TEST_F(PresenterWindowTest, KeyStatesFollowTheWindowsEvents) {
  struct Key {
    uint32_t virtual_key;
    uint32_t also_down;  // the side-neutral key, or 0
  } keys[] = {{plat::kVkF10, 0}, {'A', 0}, {0xA0, 0x10}, {0xA3, 0x11}, {0x28, 0}};
  for (const Key& key : keys) {
    SCOPED_TRACE(key.virtual_key);
    EXPECT_FALSE(PresenterKeyDown(key.virtual_key));
    plat::SendPresentWindowKey(key.virtual_key, true, false);
    ASSERT_TRUE(WaitFor([&] { return PresenterKeyDown(key.virtual_key); }));
    if (key.also_down != 0) {
      EXPECT_TRUE(PresenterKeyDown(key.also_down));
    }
    plat::SendPresentWindowKey(key.virtual_key, false, false);
    ASSERT_TRUE(WaitFor([&] { return !PresenterKeyDown(key.virtual_key); }));
    if (key.also_down != 0) {
      EXPECT_FALSE(PresenterKeyDown(key.also_down));
    }
  }
}

// The keyboard's gamepad read from the window's key states, as the game's XInputGetState does.
TEST_F(PresenterWindowTest, WindowKeysPlayTheGamepad) {
  struct Step {
    uint32_t key;
    bool down;
    uint16_t buttons;
    uint8_t a;
    int16_t ly;
  } steps[] = {
      {'W', true, 0, 0, 32767},
      {'S', true, 0, 0, 0},  // both: the stick rests
      {plat::kVkReturn, true, 0x10, 255, 0},
      {'W', false, 0x10, 255, -32767},
      {plat::kVkReturn, false, 0, 0, -32767},
      {'S', false, 0, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.key << (step.down ? " down" : " up"));
    plat::SendPresentWindowKey(step.key, step.down, false);
    ASSERT_TRUE(WaitFor([&] { return PresenterKeyDown(step.key) == step.down; }));
    const GamepadState pad = KeyboardGamepad(PresenterKeyDown);
    EXPECT_EQ(pad.buttons, step.buttons);
    EXPECT_EQ(pad.analog[kAnalogA], step.a);
    EXPECT_EQ(pad.thumb[kThumbLy], step.ly);
  }
}

TEST_F(PresenterWindowTest, TitleShowsTheFrameRate) {
  const std::vector<uint16_t> picture = Quadrants();
  const std::regex title(
      "orv test \xC2\xB7 window  \xC2\xB7  (\\d+\\.\\d) fps  \xC2\xB7  F12: screenshot  \xC2\xB7  "
      "Alt\\+Enter: fullscreen");
  std::smatch match;
  std::string text;
  ASSERT_TRUE(WaitFor(
      [&] {
        PresentPicture(picture.data(), kWidth, kHeight, kWidth * 2, kPictureR5G6B5);
        std::vector<char> chars;
        plat::PresentWindowTitleText(&chars);
        text.assign(chars.begin(), chars.end());
        return std::regex_match(text, match, title);
      },
      5000))
      << text;
  EXPECT_GT(std::stod(match[1].str()), 0.0);
  EXPECT_GT(PresenterFrameRate(), 0.0);
}

TEST_F(PresenterWindowTest, ClosingTheWindowIsTheUsersStop) {
  EXPECT_FALSE(WindowClosedByUser());
  plat::ClosePresentWindowAsUser();
  ASSERT_TRUE(WaitFor([] { return WindowClosedByUser(); }));
  ASSERT_TRUE(WaitFor([] { return PresenterWindowHandle() == nullptr; }));
  EXPECT_FALSE(PresenterKeyDown(plat::kVkF10));
}

}  // namespace
}  // namespace orv

// The window's thread runs until the process ends, as in a run, which ends by terminating the
// process: returning from main would tear the libraries' static state down under that thread.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  plat::TerminateProcess(static_cast<uint32_t>(result));
}
