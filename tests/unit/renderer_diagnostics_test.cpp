// The renderer's diagnostics without a GL context: the "perf gl" text from its slots and
// counters, and RenderDoc captures through a stand-in library laid out as RenderDoc's API.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gl/perf.h"
#include "core/gl/renderdoc.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/library.h"
#include "platform/platform.h"
#include "tests/unit/run_log.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

TEST(RendererPerfTest, TextGivesEachSlotAndCounterPerFrameAndResets) {
  WriteRendererPerfText(nullptr, 0, 1);  // whatever earlier tests left
  const uint64_t ms = plat::PerfFrequency() / 1000;
  // 300 frames: 150 ms of draws is 0.50 a frame, 3 ms of flips 0.01, 600 draws 2 a frame.
  AddPerfTicks(kSlotDraw, 150 * ms);
  AddPerfTicks(kSlotFlip, 3 * ms);
  AddPerfTicks(kSlotWriteWatch, 900 * ms);
  CountPerFrame(kCountDraws, 600);
  CountPerFrame(kCountDrawsOnGpu, 300);
  CountPerFrame(kCountNewSurfaces, 30);
  CountPerFrame(kCountUniformVec4, 4800);
  char text[1024];
  WriteRendererPerfText(text, sizeof text, 300);
  EXPECT_EQ(std::string(text),
            "perf gl (ms/frame): target 0.00 indices 0.00 program 0.00 state 0.00 textures 0.00 "
            "uniforms 0.00 gather 0.00 vertices 0.00 draw 0.50 flip 0.01 write-watch 3.00; per "
            "frame: 2 draws (1 with the vertices already on the GPU), 0 vertices uploaded, 0.1 "
            "new surfaces, 0.0 textures uploaded, 0 texture hashes, 0 state changes, 0 uniforms "
            "(16 vec4)");
  // Reset: the next interval starts from nothing; 0 frames count as 1.
  WriteRendererPerfText(text, sizeof text, 0);
  EXPECT_NE(std::string(text).find("draw 0.00 flip 0.00"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("per frame: 0 draws (0 with"), std::string::npos) << text;
  // A small buffer gets the text's start, terminated.
  char small[24];
  std::memset(small, 'x', sizeof small);
  WriteRendererPerfText(small, sizeof small, 1);
  EXPECT_EQ(std::string(small), std::string("perf gl (ms/frame): target").substr(0, 23));
}

class RenderDocTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log_path_ = orv_test::OpenScratchRunLog(); }
  void SetUp() override {
    ResetRenderDocForTesting();
    setenv("ORV_RENDERDOC_DLL", ORV_FAKE_RENDERDOC, 1);
    unsetenv("FAKE_RENDERDOC_REFUSE");
    Journal();  // emptied
  }
  static std::string Journal() {
    void* fake = plat::OpenLibrary(ORV_FAKE_RENDERDOC, nullptr);
    auto journal =
        reinterpret_cast<const char* (*)()>(plat::LibrarySymbol(fake, "FakeRenderDocJournal"));
    return journal != nullptr ? journal() : "(no stand-in library)";
  }
  static std::string Log() {
    FlushLog();
    return orv_test::ReadFile(log_path_);
  }
  static std::string Template() { return log_path_.substr(0, log_path_.size() - 4) + "-rdoc"; }

  static std::string log_path_;
};
std::string RenderDocTest::log_path_;

TEST_F(RenderDocTest, NothingIsLoadedUnlessACaptureIsAskedFor) {
  EXPECT_EQ(LoadRenderDoc(0, false), 0);
  RenderDocFrame(1, true);
  EXPECT_EQ(Journal(), "");
}

// Each case: the frame option, the F11 mode, F11's state at hooks 0..7, and what RenderDoc was
// asked after loading, hook by hook ("|" between hooks).
TEST_F(RenderDocTest, CapturesTheChosenFrameBetweenTwoSwaps) {
  const struct {
    uint32_t frame;
    bool f11_mode;
    const char* f11;  // '1' down at that hook
    const char* calls;
    uint32_t captured;  // the frame named in the log line, 0 for none
  } cases[] = {
      {3, false, "00000000", "||start;|end;||||", 3},
      {1, false, "00000000", "start;|end;||||||", 1},
      // F11 at hook 2 chooses frame 4; held down, it chooses nothing more.
      {0, true, "00111000", "|||start;|end;|||", 4},
      // Pressed again after the capture: frame 7 as well.
      {0, true, "01000100", "||start;|end;|||start;|end;", 7},
      {0, false, "11111111", "|||||||", 0},  // not loaded: F11 alone does nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.calls);
    ResetRenderDocForTesting();
    if (c.frame != 0 || c.f11_mode) {
      ASSERT_EQ(LoadRenderDoc(c.frame, c.f11_mode), 0);
      EXPECT_EQ(Journal(), "version 10600;template " + Template() + ";overlay 0 0;");
    }
    std::string calls;
    for (uint32_t i = 0; i < 8; ++i) {
      RenderDocFrame(i, c.f11[i] == '1');
      calls += Journal() + (i < 7 ? "|" : "");
    }
    EXPECT_EQ(calls, c.calls);
    if (c.captured != 0) {
      EXPECT_NE(Log().find("rdoc: frame " + std::to_string(c.captured) + " captured in " +
                           Template() + "_capture"),
                std::string::npos);
    }
  }
  const std::string log = Log();
  EXPECT_NE(
      log.find("rdoc: RenderDoc loaded; frame 3 will be captured in " + Template() + "_*.rdc"),
      std::string::npos);
  EXPECT_NE(
      log.find("rdoc: RenderDoc loaded; F11 captures the next frame in " + Template() + "_*.rdc"),
      std::string::npos);
}

TEST_F(RenderDocTest, AMissingOrRefusingLibraryIsLoggedAndChangesNothing) {
  const std::string missing = log_path_ + ".missing/librenderdoc.so";
  setenv("ORV_RENDERDOC_DLL", missing.c_str(), 1);
  EXPECT_EQ(LoadRenderDoc(2, false), -1);
  EXPECT_NE(Log().find("rdoc: could not load " + missing + " (is RenderDoc installed?)"),
            std::string::npos);

  setenv("ORV_RENDERDOC_DLL", ORV_FAKE_RENDERDOC, 1);
  setenv("FAKE_RENDERDOC_REFUSE", "1", 1);
  EXPECT_EQ(LoadRenderDoc(2, true), -1);
  EXPECT_NE(Log().find(std::string("rdoc: ") + ORV_FAKE_RENDERDOC + " does not offer API 1.6.0"),
            std::string::npos);
  Journal();
  for (uint32_t i = 0; i < 4; ++i) RenderDocFrame(i, true);
  EXPECT_EQ(Journal(), "");
}

}  // namespace
}  // namespace orv
