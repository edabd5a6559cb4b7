// The frame end driven directly: FLIP_STALL through a kick, the pacer's three ways (vblanks,
// timer, none), the watchdog report and when it comes, the stall rescue in OpenGL mode (a stand-in
// render thread, a Direct3D device and a thread asleep on its event) and not in software mode,
// the --dump-ram list and names, and the conversion of surfaces that are not 32-bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/gpu/fixups.h"
#include "core/gpu/frame_end.h"
#include "core/gpu/graphics.h"
#include "core/gpu/nv2a.h"
#include "core/gpu/pgraph_log.h"
#include "core/gpu/pusher.h"
#include "core/gpu/rasteriser.h"
#include "core/image/address_space.h"
#include "core/kernel/dispatcher_objects.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/objects.h"
#include "core/kernel/waits.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "tests/unit/gpu_test_run.h"

namespace orv {
namespace {

constexpr uint32_t kPushInstance = 0x100;  // DMA object at RAMIN 0x1000
constexpr uint32_t kBufferBytes = 0x1000;
constexpr uint32_t kDeviceBytes = 0x2000;
constexpr uint32_t kRingOffset = 0x800;  // the device's ring inside the push buffer
constexpr uint32_t kRingBytes = 0x400;

uint32_t Header(uint32_t subchannel, uint32_t method, uint32_t count) {
  return (count << 18) | (subchannel << 13) | method;
}

double Milliseconds(uint64_t ticks) {
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(plat::PerfFrequency());
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FrameEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orv_test::GpuTestRun run;
    orv_test::OpenGpuTestRun(&run);
    if (::testing::Test::HasFatalFailure()) return;
    log_path_ = run.log_path;
    pgraph_path_ = run.pgraph_path;
    arena_ = run.arena;
    buffer_ = static_cast<uint8_t*>(ArenaAllocate(kBufferBytes, 0x1000, 0, 0));
    device_ = Address(ArenaAllocate(kDeviceBytes, 0x1000, 0, 0));
    ASSERT_NE(buffer_, nullptr);
    ASSERT_NE(device_, 0u);
    SetDefaultOptions(&g_options);
    std::snprintf(g_options.log_path, sizeof g_options.log_path, "%s", log_path_.c_str());
    ASSERT_EQ(StartGraphicsEngine(pgraph_path_.c_str()), 0);
  }
  void SetUp() override {
    ResetNv2aForTesting(plat::PerfCounter, plat::PerfFrequency());
    SetModelledForTesting(true);
    std::memset(buffer_, 0, kBufferBytes);
    std::memset(At(device_), 0, kDeviceBytes);
    uint8_t* object = InstanceMemory(kPushInstance * 16, 12);
    Store32(object, 0x0000303D);
    Store32(object + 4, kBufferBytes - 1);
    Store32(object + 8, Physical() | 3);
    g_options.no_pacing = false;
    g_options.pgraph_frames = 3;
    ResetPusherForTesting();
    ResetGraphicsForTesting();
    ResetFixupsForTesting();
    ResetFrameEndForTesting();
    SetD3dDevicePointerAddressForTesting(0);
    log_mark_ = RunLogText().size();
  }
  void TearDown() override {
    SetFifoWorkerPoster(nullptr);
    SetModelledForTesting(false);
  }
  static uint32_t Physical() { return static_cast<uint32_t>(buffer_ - arena_); }
  // One kick of a push buffer that ends a frame: FLIP_STALL on the 3D class.
  void KickFlipStall() {
    Store32(buffer_, Header(0, kMethodFlipStall, 1));
    Store32(buffer_ + 4, 0);
    KickFifo(kPushInstance, 0, 8);
  }
  // Vblanks as the register model raises them (counted, hook run), with the interrupt enabled.
  static void TickVblanks(uint32_t n) {
    SetShadowWord(kPcrtcIntrEn0, 1);
    for (uint32_t i = 0; i < n; ++i) VblankTick();
  }
  static std::string RunLogText() {
    FlushLog();
    return orv_test::ReadFile(log_path_);
  }
  std::string NewLogText() { return RunLogText().substr(log_mark_); }

  static std::string log_path_, pgraph_path_;
  static uint8_t* arena_;
  static uint8_t* buffer_;
  static uint32_t device_;
  size_t log_mark_ = 0;
};
std::string FrameEndTest::log_path_, FrameEndTest::pgraph_path_;
uint8_t* FrameEndTest::arena_ = nullptr;
uint8_t* FrameEndTest::buffer_ = nullptr;
uint32_t FrameEndTest::device_ = 0;

TEST_F(FrameEndTest, FlipStallEndsTheFrameAndLogsItInTheTraceWindow) {
  g_options.pgraph_frames = 1;
  EXPECT_FALSE(FirstFrameComplete());
  KickFlipStall();
  KickFlipStall();
  EXPECT_EQ(FlipStallCount(), 2u);
  EXPECT_EQ(FrameNumber(), 2u);
  EXPECT_EQ(CurrentFrame(), 2u);
  EXPECT_TRUE(FirstFrameComplete());
  FlushPgraphLogFile();
  std::string pgraph = orv_test::ReadFile(pgraph_path_);
  EXPECT_NE(pgraph.find("f0 s0 0130 FLIP_STALL                         = 0x00000000\n==== end "
                        "of frame 0 (FLIP_STALL): 0 BEGIN_END, 0 DRAW_ARRAYS, 0 clears\n"),
            std::string::npos);
  EXPECT_EQ(pgraph.find("end of frame 1"), std::string::npos);  // outside the window
}

std::string g_flip_path = "?";
int g_flip_result = 0;
int RecordFlip(const char* path) {
  g_flip_path = path != nullptr ? path : "(none)";
  return g_flip_result;
}

TEST_F(FrameEndTest, OpenGlFramesFlipWithDebugShotsOfEveryNthFrame) {
  g_options.debug_shots = 2;
  g_options.no_pacing = true;
  SetRendererFlip(RecordFlip);
  const std::string shot = pgraph_path_.substr(0, pgraph_path_.size() - 4) + "-shot-0000";
  struct Case {
    int result;
    std::string path;  // given to the flip
    bool logged;
  };
  const Case cases[] = {
      {0, "(none)", false},         // frame 1: no shot asked for
      {0, shot + "2.png", true},    // frame 2: written
      {0, "(none)", false},         // frame 3
      {-1, shot + "4.png", false},  // frame 4: not written, nothing said
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++n);
    g_flip_result = c.result;
    g_flip_path = "?";
    KickFlipStall();
    EXPECT_EQ(g_flip_path, c.path);
    char line[512];
    std::snprintf(line, sizeof line, "    \xC2\xB7 gfx: capture of frame %u -> %s (0.0 fps, GL)\n",
                  n, c.path.c_str());
    EXPECT_EQ(NewLogText().find(line) != std::string::npos, c.logged) << line;
  }
  g_options.debug_shots = 0;
}

TEST_F(FrameEndTest, PacingIsPendingAfterAFrameUntilTheNextChance) {
  g_options.no_pacing = true;  // the pacer returns at once; only the hand-over is looked at
  KickFlipStall();
  PacerChance();
  EXPECT_EQ(PacingTicks(), 0u);
  g_options.no_pacing = false;
  TickVblanks(1);  // a vblank since the last pacing: the pacer runs but does not wait
  KickFlipStall();
  PacerChance();
  EXPECT_GT(PacingTicks(), 0u);
  const uint64_t after_first = PacingTicks();
  PacerChance();  // consumed: nothing more
  EXPECT_EQ(PacingTicks(), after_first);
}

TEST_F(FrameEndTest, InOpenGlModeTheRenderThreadPacesAfterTheKick) {
  SetFifoWorkerPoster([] {});
  TickVblanks(1);
  Store32(buffer_, Header(0, kMethodFlipStall, 1));
  Store32(buffer_ + 4, 0);
  KickFifo(kPushInstance, 0, 8);  // queued: no frame yet
  EXPECT_EQ(FlipStallCount(), 0u);
  RunFifoWorker();  // the stand-in render thread: the kick, then the pacer
  EXPECT_EQ(FlipStallCount(), 1u);
  EXPECT_GT(PacingTicks(), 0u);
}

TEST_F(FrameEndTest, VblankPacingWaitsForTheNextVblankUnlessOneHasPassed) {
  RunPacer();  // the first pacing remembers the count
  // A frame slower than a vblank: the count moved already and the pacer does not wait. The
  // fastest of a few tries shows it (one try may be slowed by a loaded machine).
  double fastest = 1e9;
  for (int i = 0; i < 5; ++i) {
    TickVblanks(1);
    uint64_t start = plat::PerfCounter();
    RunPacer();
    fastest = std::min(fastest, Milliseconds(plat::PerfCounter() - start));
  }
  EXPECT_LT(fastest, 20.0);
  // A fast frame waits until the vblank that a thread raises 30 ms later (or, on a machine so
  // loaded that the thread comes later still, gives up after 1/20 s).
  const uint32_t before = VblankCount();
  uint64_t start = plat::PerfCounter();
  std::thread ticker([] {
    plat::SleepMs(30);
    TickVblanks(1);
  });
  RunPacer();
  const double waited = Milliseconds(plat::PerfCounter() - start);
  ticker.join();
  EXPECT_GE(waited, 29.0);
  EXPECT_TRUE(VblankCount() != before || waited >= 49.0) << waited;
}

TEST_F(FrameEndTest, TimerPacingGivesSixtyFramesASecondWhenVblanksStop) {
  RunPacer();
  plat::SleepMs(120);  // no vblank for more than 1/10 s
  const int frames = 12;
  uint64_t start = plat::PerfCounter();
  for (int i = 0; i < frames; ++i) RunPacer();
  const double elapsed = Milliseconds(plat::PerfCounter() - start);
  EXPECT_GE(elapsed, frames * 1000.0 / 60 - 2.0);  // each frame has a slot of its own
}

TEST_F(FrameEndTest, NoPacingNeverWaits) {
  g_options.no_pacing = true;
  double fastest = 1e9;
  for (int i = 0; i < 5; ++i) {
    uint64_t start = plat::PerfCounter();
    RunPacer();  // without vblanks a paced frame would wait 50 ms
    fastest = std::min(fastest, Milliseconds(plat::PerfCounter() - start));
  }
  EXPECT_LT(fastest, 20.0);
  EXPECT_EQ(PacingTicks(), 0u);
}

TEST_F(FrameEndTest, WatchdogReportsOncePerStallAndOnlyAfterAFrame) {
  const std::string report = "pgraph: watchdog: no FLIP_STALL for 3 s (frame ";
  for (uint32_t v = 1; v <= 400; ++v) VblankHook(v);  // no frame yet: silent
  EXPECT_EQ(Occurrences(NewLogText(), report), 0u);
  KickFlipStall();
  for (uint32_t v = 401; v <= 580; ++v) VblankHook(v);  // 179 vblanks after the frame
  EXPECT_EQ(Occurrences(NewLogText(), report), 0u);
  for (uint32_t v = 581; v <= 1000; ++v) VblankHook(v);
  EXPECT_EQ(Occurrences(NewLogText(), report), 1u);
  KickFlipStall();  // re-armed by the next frame
  for (uint32_t v = 1001; v <= 1181; ++v) VblankHook(v);
  std::string text = NewLogText();
  EXPECT_EQ(Occurrences(text, report), 2u);
  EXPECT_NE(text.find(report + "2, 2 kicks)\n"), std::string::npos);
  EXPECT_NE(text.find("pgraph: watchdog: kick -2: GET 0x00000000 -> PUT 0x00000008, ended at "
                      "0x00000008 (words 2)\npgraph: watchdog: kick -1: GET 0x00000000 -> PUT "
                      "0x00000008, ended at 0x00000008 (words 4)\n"),
            std::string::npos);
  EXPECT_NE(text.find("method 0x0134 count 0, subroutine 0 (return 0x00000000), 4 words\n"),
            std::string::npos);
}

TEST_F(FrameEndTest, WatchdogDescribesTheDirect3dDeviceAndItsRing) {
  uint32_t pointer = Address(buffer_) + 0xF00;
  Store32(At(pointer), device_);
  SetD3dDevicePointerAddressForTesting(pointer);
  const uint32_t ring = Address(buffer_) + kRingOffset;
  Store32(At(device_ + kDevicePut), ring + 0x20);
  Store32(At(device_ + 0x24), ring);
  Store32(At(device_ + 0x28), ring + kRingBytes);
  Store32(At(device_ + 0x30), 0x12345678);  // a fence pointer to nowhere
  Store32(At(device_ + kDeviceLastRecord), device_ + kDeviceRecords);
  Store32(At(device_ + kDeviceRecords + 4), kRecordProcessed);
  // A NO_OPERATION(5) wake patched after a WAIT_FOR_IDLE, at ring + 0x48.
  Store32(At(ring + 0x40), 0x00040110);
  Store32(At(ring + 0x48), 0x00040100);
  Store32(At(ring + 0x4C), 5);
  KickFlipStall();
  for (uint32_t v = 1; v <= kWatchdogVblanks + 1; ++v) VblankHook(v);
  std::string text = NewLogText();
  char line[256];
  std::snprintf(line, sizeof line,
                "pgraph: watchdog: D3D device 0x%08X: put 0x%08X, time 0x00000000, fence "
                "0xFFFFFFFF, ring size 0x0, pending fixups 0, last record 0x%08X, KEVENT signal "
                "0, BlockOnTime target 0x00000000\n",
                device_, ring + 0x20, device_ + kDeviceRecords);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  std::snprintf(line, sizeof line,
                "pgraph: watchdog: last record: return 0x00000000 next 0xFFFFFFFF end 0x00000000 "
                "fixups 0x00000000 base 0x00000000\npgraph: watchdog: ring [0x%08X, 0x%08X); "
                "vblank now %u\npgraph: watchdog: NO_OPERATION(5) patch at 0x%08X\n",
                ring, ring + kRingBytes, kWatchdogVblanks + 1, ring + 0x48);
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

// ---- the stall rescue ----

// A thread asleep on a guest event, as Direct3D's D3D_BlockOnTime sleeps on the device's.
class Sleeper {
 public:
  explicit Sleeper(uint32_t event)
      : thread_([this, event] {
          WaitForGuestObjects(1, &event, 1, false, nullptr);
          woken_ = true;
        }) {
    for (int i = 0; i < 5000 && CurrentWaiters() == 0; ++i) plat::SleepMs(1);
  }
  ~Sleeper() {
    if (!woken_) SignalGuestEvent(event_of_last_resort_);
    thread_.join();
  }
  bool WokenWithin(int ms) {
    for (int i = 0; i < ms && !woken_; ++i) plat::SleepMs(1);
    return woken_;
  }
  void SetEvent(uint32_t event) { event_of_last_resort_ = event; }

 private:
  std::atomic<bool> woken_{false};
  uint32_t event_of_last_resort_ = 0;
  std::thread thread_;
};

std::atomic<uint32_t> g_kicked_put{0};
uint32_t RecordKick(uint16_t, uint32_t get, uint32_t put) {
  g_kicked_put = put;
  return get;
}

TEST_F(FrameEndTest, StallRescueWakesOrKicksAnIdleWaitAfterSixVblanks) {
  struct Case {
    const char* what;
    bool opengl;         // the queue runs on a render thread
    bool busy;           // a kick is queued and not yet run
    uint32_t put_delta;  // Direct3D's put, after GET (0: at GET)
    bool woken, kicked;
  };
  const Case cases[] = {
      {"at GET: woken", true, false, 0, true, false},
      {"words not published: kicked", true, false, 0x40, false, true},
      {"GPU busy: nothing", true, true, 0, false, false},
      {"software mode: nothing", false, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    uint32_t pointer = Address(buffer_) + 0xF00;
    Store32(At(pointer), device_);
    SetD3dDevicePointerAddressForTesting(pointer);
    const uint32_t event = device_ + kDeviceBlockEvent;
    *At<uint8_t>(event) = kSynchronizationEvent;
    *At<uint8_t>(event + kHeaderSize) = kEventWords;
    Store32(At(event + kHeaderSignalState), 0);
    // Direct3D's push buffer object starts at physical 0: GET is a physical address.
    const uint32_t get = Physical() + kRingOffset + 0x10;
    const uint32_t ring = Address(buffer_) + kRingOffset;
    Store32(At(device_ + 0x24), ring);
    Store32(At(device_ + 0x28), ring + kRingBytes);
    Store32(At(device_ + kDevicePut), Address(arena_) + get + c.put_delta);
    g_kicked_put = 0;
    SetFifoCallsForTesting(FifoCalls{RecordKick, FifoQueueGet, SetFifoQueueGet});
    if (c.opengl) {
      SetFifoWorkerPoster([] {});
      KickFifo(kPushInstance, get, get);  // started and idle at GET
      if (c.busy) KickFifo(kPushInstance, get, get + 8);
    }
    // The rescue watches the event from the first vblank on and the sleeper then counts; in
    // software mode the rescue watches nothing, so the test does.
    ObserveWaiters(c.opengl ? 0 : event);
    VblankHook(1);
    Sleeper sleeper(event);
    sleeper.SetEvent(event);
    for (uint32_t v = 2; v <= 7; ++v) VblankHook(v);  // pending from 2: too early at 7
    EXPECT_FALSE(sleeper.WokenWithin(1));
    EXPECT_EQ(g_kicked_put.load(), 0u);
    VblankHook(8);
    EXPECT_EQ(sleeper.WokenWithin(c.woken ? 5000 : 20), c.woken);
    EXPECT_EQ(g_kicked_put.load(), c.kicked ? get + c.put_delta : 0u);
    const StallRescueCounters counts = StallRescueCounts();
    EXPECT_EQ(counts.waits_woken, c.woken ? 1u : 0u);
    EXPECT_EQ(counts.kicks, c.kicked ? 1u : 0u);
    std::string text = NewLogText();
    EXPECT_EQ(text.find("waking it") != std::string::npos, c.woken);
    EXPECT_EQ(text.find("kicking D3D's put") != std::string::npos, c.kicked);
    TearDown();
  }
}

// ---- snapshots and pictures ----

struct Shown {
  const void* pixels;
  int width, height, pitch, kind;
  uint32_t first_pixel;
};
Shown g_shown;
int RecordPicture(const void* pixels, int width, int height, int pitch, int kind) {
  g_shown = Shown{pixels, width, height, pitch, kind, Load32(pixels)};
  return 0;
}

TEST_F(FrameEndTest, PresentableSurfacesAreShownConvertedOrRefused) {
  Store32(buffer_, 0x00F8F800);  // 32-bit: one pixel; 16-bit: two R5G6B5 pixels (red)
  struct Case {
    const char* what;
    uint32_t format, pitch, height;
    bool shown;
    const void* pixels;  // null: a converted copy
    int pitch_shown;
    uint32_t first_pixel;
  };
  const Case cases[] = {
      {"32-bit as it lies", 5, 2880, 1, true, buffer_, 2880, 0x00F8F800},
      {"R5G6B5 converted", 3, 1440, 2, true, nullptr, 2880, 0xFFFF0000},
      {"G8B8 refused", 10, 1440, 2, false, nullptr, 0, 0},
      {"rows longer than the pitch", 5, 2000, 1, false, nullptr, 0, 0},
      {"bytes beyond memory", 5, 2880, 0x10000, false, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_shown = Shown{};
    PresentableSurface surface = {Physical(), c.pitch, kPresentWidth, c.height, c.format};
    EXPECT_EQ(PresentSurface(surface, RecordPicture), c.shown);
    if (!c.shown) {
      EXPECT_EQ(g_shown.pixels, nullptr);
      continue;
    }
    if (c.pixels != nullptr) {
      EXPECT_EQ(g_shown.pixels, c.pixels);
    }
    EXPECT_EQ(g_shown.width, static_cast<int>(kPresentWidth));
    EXPECT_EQ(g_shown.height, static_cast<int>(c.height));
    EXPECT_EQ(g_shown.pitch, c.pitch_shown);
    EXPECT_EQ(g_shown.kind, 2);  // 32-bit, alpha made opaque
    EXPECT_EQ(g_shown.first_pixel, c.first_pixel);
  }
  PresentableSurface g8b8 = {Physical(), 1440, kPresentWidth, 2, 10};
  PresentSurface(g8b8, RecordPicture);
  EXPECT_EQ(Occurrences(NewLogText(),
                        "gfx: the presentable surface has colour format 10, which "
                        "cannot be shown; its frames are not presented\n"),
            1u);
}

TEST(FrameEndFiles, SnapshotsAtListedFramesAndOncePerF10Press) {
  struct Case {
    const char* list;
    uint32_t frame;
    bool listed;
  };
  const Case cases[] = {
      {"2400,3000", 2400, true}, {"2400,3000", 3000, true}, {"2400,3000", 2401, false},
      {"0x10", 16, true},        {"7,,9", 9, true},         {"", 1, false},
      {"30", 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InDumpList(c.list, c.frame), c.listed) << c.list << " " << c.frame;
  // F10 held over several frames gives one snapshot, at the first of them.
  const bool f10[] = {false, true, true, true, false, true};
  const bool due[] = {false, true, false, false, false, true};
  bool f10_was = false;
  for (uint32_t n = 0; n < 6; ++n)
    EXPECT_EQ(RamSnapshotDue("", n + 1, f10[n], &f10_was), due[n]) << n + 1;
  EXPECT_TRUE(RamSnapshotDue("7", 7, true, &f10_was));  // listed, with F10 still held
  char path[kDebugPathCapacity];
  ASSERT_TRUE(RamSnapshotPath("/runs/h6-1.x/run.log", 12, path, sizeof path));
  EXPECT_STREQ(path, "/runs/h6-1.x/run-ram-000012.bin");
  ASSERT_TRUE(RamSnapshotPath("/runs/h6-1.x/run", 3, path, sizeof path));
  EXPECT_STREQ(path, "/runs/h6-1.x/run-ram-000003.bin");
  std::string long_log(250, 'a');
  EXPECT_FALSE(RamSnapshotPath(long_log.c_str(), 1, path, sizeof path));  // never cut
}

TEST(FrameEndFiles, SurfacesThatAreNot32BitAreConvertedOrRefused) {
  struct Case {
    uint32_t format;
    uint32_t pixel;  // as stored, little-endian
    bool shown;
    uint32_t bgra;
  };
  const Case cases[] = {
      {3, 0xF800, true, 0xFFFF0000},
      {3, 0x07E0, true, 0xFF00FF00},
      {3, 0x001F, true, 0xFF0000FF},
      {1, 0x7C00, true, 0xFFFF0000},
      {2, 0x03E0, true, 0xFF00FF00},
      {5, 0x00123456, true, 0xFF123456},
      {8, 0x80ABCDEF, true, 0xFFABCDEF},
      {9, 0x80, true, 0xFF808080},
      {10, 0x1234, false, 0},
      {0, 0, false, 0},
  };
  for (const Case& c : cases) {
    uint8_t row[8] = {};
    std::memcpy(row, &c.pixel, 4);
    std::memcpy(row + SurfaceBytesPerPixel(c.format), &c.pixel, 4);  // a second pixel
    uint32_t out[2] = {};
    EXPECT_EQ(ConvertSurfaceRow(c.format, row, 2, out), c.shown) << c.format;
    if (c.shown) {
      EXPECT_EQ(out[0], c.bgra) << c.format;
      EXPECT_EQ(out[1], c.bgra) << c.format;
    }
  }
}

}  // namespace
}  // namespace orv
