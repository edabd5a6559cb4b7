// Launcher drawing: the time to draw each page once (first paint, with the background caches
// and glyphs cold, then the average of repaints), and an animated frame of the Play page and
// the Graphics page as the launcher's own --perf-anim times them. Goal: an animated frame within
// 4 ms on a PC.
//   bench_launcher_pages [DPI]
#include <cstdio>
#include <cstdlib>

#include "launcher/ui/launcher_main.h"
#include "launcher/ui/launcher_ui.h"
#include "platform/platform.h"

namespace {

constexpr int kRepaints = 60;

double Milliseconds(uint64_t ticks) {
  return ticks * 1000.0 / double(plat::PerfFrequency());
}

}  // namespace

int main(int argc, char** argv) {
  int dpi = argc > 1 ? std::atoi(argv[1]) : 96;
  orv::RegisterEmbeddedFaces();
  static orv::LauncherState s;
  s.store.path = "/nonexistent-folder/orv.ini";
  orv::ReadSettingsText(&s.store, "", false);
  s.paths.data_folder = "/data/orv";
  s.paths.loader = "/opt/orv/orv-loader";
  orv::SetSurfaceDpi(&s.surface, dpi);
  std::printf("canvas %dx%d at %d DPI\n", s.surface.canvas.width, s.surface.canvas.height, dpi);
  struct View {
    const char* name;
    orv::Page page;
    orv::DemoMode demo;
  } views[] = {{"play (import your game)", orv::kPagePlay, orv::kDemoNone},
               {"play (import running)", orv::kPagePlay, orv::kDemoProgress},
               {"graphics", orv::kPageGraphics, orv::kDemoNone},
               {"audio", orv::kPageAudio, orv::kDemoNone},
               {"controls", orv::kPageControls, orv::kDemoNone},
               {"advanced", orv::kPageAdvanced, orv::kDemoNone},
               {"about", orv::kPageAbout, orv::kDemoNone},
               {"widget gallery", orv::kPagePlay, orv::kDemoWidgets}};
  for (const View& v : views) {
    s.page = v.page;
    s.demo = v.demo;
    uint64_t start = plat::PerfCounter();
    orv::PaintInterface(&s);
    double first = Milliseconds(plat::PerfCounter() - start);
    start = plat::PerfCounter();
    for (int i = 0; i < kRepaints; ++i) {
      s.anim_clock = i / 20.0f;
      orv::PaintInterface(&s);
    }
    double again = Milliseconds(plat::PerfCounter() - start) / kRepaints;
    std::printf("%-26s first %7.3f ms   repaint %7.3f ms\n", v.name, first, again);
  }
  // The launcher's own timing, as --perf-anim writes it.
  s.demo = orv::kDemoNone;
  const char* report = "bench_launcher_perf_anim.txt";
  if (orv::WritePerfAnim(&s, report) == 0) {
    if (std::FILE* f = std::fopen(report, "rb")) {
      char line[128] = {0};
      if (std::fgets(line, sizeof line, f)) std::printf("--perf-anim: %s", line);
      std::fclose(f);
    }
    std::remove(report);
  }
  return 0;
}
