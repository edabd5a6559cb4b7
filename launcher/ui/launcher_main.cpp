// orv-launcher: start-up, options, the off-screen modes, and the window's message handling.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/art/art_view.h"
#include "launcher/art/game_art.h"
#include "launcher/draw/theme.h"
#include "launcher/import/import_paths.h"
#include "launcher/platform/shell.h"
#include "launcher/platform/text.h"
#include "launcher/platform/window.h"
#include "launcher/ui/launcher_main.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/strings.h"
#include "launcher/update/update_ui.h"
#include "platform/platform.h"

namespace orv {

namespace {

// A whole decimal integer, optionally signed; false (and 0) for anything else, as the option
// then reads as 0.
bool ParseInteger(const std::string& text, int* value) {
  *value = 0;
  size_t i = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Tested after each digit, so v never grows past about ten times the limit and a long digit
    // string cannot overflow it. Both limits, 1000000000 and -1000000000, fit an int.
    if (v > 1000000000) return false;
  }
  *value = static_cast<int>(text[0] == '-' ? -v : v);
  return true;
}

}  // namespace

// Walks the arguments from index 1, because index 0 is the program itself. Problems never stop the
// parse: they are collected in messages, which LauncherMain writes to stderr. An unknown argument
// is passed over without a message, and when an option is repeated the last one wins.
LauncherOptions ParseLauncherOptions(const std::vector<std::string>& args) {
  LauncherOptions o;
  auto say = [&o](const std::string& text) { o.messages.push_back("orv-launcher: " + text); };
  // The next argument, or an empty string when there is none.
  auto value = [&args, &say](size_t* i) -> std::string {
    // Moves the caller's index on, so the main loop does not read the value as an option. The
    // argument is taken whatever it looks like, which lets "--shot-delay -50" reach the check for
    // negative delays.
    if (*i + 1 < args.size()) return args[++*i];
    say(args[*i] + " needs a value");
    return std::string();
  };
  auto number = [&value, &say, &args](size_t* i) {
    // Bound before value() moves the index, so the message below names the option and not its
    // value.
    const std::string& name = args[*i];
    std::string text = value(i);
    int v;
    // Empty text gets no second message here: a missing value was already reported by value(), and
    // the number is 0 in either case.
    if (!ParseInteger(text, &v) && !text.empty())
      say(name + " " + text + ": not a whole number; read as 0");
    return v;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--shot")
      o.shot = value(&i);
    else if (a == "--shot-delay") {
      o.shot_delay_ms = number(&i);
      if (o.shot_delay_ms < 0) {
        say("--shot-delay " + std::to_string(o.shot_delay_ms) + ": negative; 0 is used");
        o.shot_delay_ms = 0;
      }
    } else if (a == "--shot-after-import")
      o.shot_after_import = true;
    else if (a == "--page") {
      int page = number(&i);
      // A page outside the range leaves o.page as it was. A missing or unreadable number arrives
      // here as 0, which is a valid page.
      if (page >= 0 && page <= 5)
        o.page = page;
      else
        say("--page " + std::to_string(page) + ": pages are 0 to 5; ignored");
    } else if (a == "--lang") {
      std::string code = value(&i);
      // Any code but "es" selects English, including a missing one, for which value() has already
      // left a message.
      o.lang = code == "es" ? 1 : 0;
      if (!code.empty() && code != "es" && code != "en")
        say("--lang " + code + ": not en or es; English is used");
    } else if (a == "--log-view")
      o.log_view = true;
    else if (a == "--maximized")
      o.maximized = true;
    else if (a == "--no-game-art")
      o.no_game_art = true;
    else if (a == "--no-embedded-fonts")
      o.no_embedded_fonts = true;
    else if (a == "--iso")
      o.iso = value(&i);
    else if (a == "--update-url") {
      std::string url = value(&i);
      // An address that is too long is dropped whole, not cut. With update_url empty,
      // UpdateCheckDue then decides as if the option had not been given.
      if (url.size() > kMaxUpdateUrl) {
        say("--update-url: longer than 1023 characters; ignored");
        url.clear();
      }
      o.update_url = url;
    } else if (a == "--install-update")
      o.install_update = true;
    else if (a == "--updated")
      o.updated = value(&i).substr(0, 31);
    else if (a == "--dpi") {
      int dpi = number(&i);
      // Zero passes through unclamped, and LauncherMain then keeps the screen's own DPI. Since it
      // equals the request, it causes no message below.
      o.dpi = dpi == 0 ? 0 : std::clamp(dpi, kMinStartDpi, kMaxStartDpi);  // 0: the screen's
      if (dpi != o.dpi)
        say("--dpi " + std::to_string(dpi) + ": outside " + std::to_string(kMinStartDpi) + " to " +
            std::to_string(kMaxStartDpi) + "; " + std::to_string(o.dpi) + " is used");
    } else if (a == "--emblem-mask")
      o.emblem_mask = value(&i);
    else if (a == "--perf-anim")
      o.perf_anim = value(&i);
    else if (a == "--fonts")
      o.fonts = value(&i);
    else if (a == "--demo") {
      std::string mode = value(&i);
      // A missing or unknown mode falls through to the failure demo.
      o.demo = mode == "progress" ? kDemoProgress : mode == "widgets" ? kDemoWidgets : kDemoFailure;
    }
  }
  return o;
}

// Ticks come from the window's 100 ms timer. A delay of 250 ms is due at tick 3, since 200 is
// below 250 and 300 is not. With shot_after_import the delay is ignored: an import must have been
// seen and have ended, and at least six ticks must have passed.
bool ShotIsDue(const LauncherOptions& o, uint32_t tick, bool import_seen, bool import_running) {
  if (o.shot_after_import) return import_seen && !import_running && tick > 5;
  // Multiplied in 64 bits, as tick * 100 would wrap in 32 bits.
  return static_cast<uint64_t>(tick) * 100 >= static_cast<uint64_t>(std::max(o.shot_delay_ms, 0));
}

// Days since 1 January 1601, which is itself day 0; 1 March 2000 gives 730485 - 584694 = 145791.
// UpdateCheckDue only compares the result for equality with the saved day.
int64_t DayNumber(unsigned year, unsigned month, unsigned day) {
  // Days from 1 March of year 0 of the proleptic Gregorian calendar, less those up to 1601.
  auto days_from_civil = [](int64_t y, int64_t m, int64_t d) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the very end.
    y -= m <= 2;
    int64_t era = y / 400;
    int64_t yoe = y - era * 400;
    // Day of the March-based year, from 0. March becomes month 0 and February month 11; 1 January
    // gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // Within a 400-year era, each fourth year adds a day and each hundredth takes one back. The
    // era's own leap day falls at its end, so it needs no term here.
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
  };
  return days_from_civil(year, month, day) - days_from_civil(1601, 1, 1);
}

// The order decides: an address given by option forces a check even for a screenshot, while a
// screenshot otherwise suppresses it. After that the user's setting applies, at most once per
// calendar day.
bool UpdateCheckDue(const LauncherOptions& o, const Settings& settings, int64_t today) {
  if (!o.update_url.empty()) return true;
  if (!o.shot.empty()) return false;
  return settings.check && today != settings.last_day;
}

// Writes an uncompressed 32-bit bitmap and returns false if opening, writing or closing fails.
// Rows are four bytes per pixel, so they already meet the format's four-byte alignment and need no
// padding.
bool WriteBmp(const char* path, const uint32_t* pixels, int width, int height) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  uint32_t data_size = static_cast<uint32_t>(width) * height * 4;
  uint8_t header[54] = {'B', 'M'};
  // Stores the value lowest byte first, as the format wants, whatever the byte order of the
  // machine.
  auto put32 = [&header](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + data_size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  // A negative height marks the rows as running from top to bottom, which matches the order in
  // which the loop below writes them.
  put32(22, static_cast<uint32_t>(-height));
  header[26] = 1;
  header[28] = 32;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  for (int y = 0; ok && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      row[x * 4 + 0] = p & 0xFF;
      row[x * 4 + 1] = (p >> 8) & 0xFF;
      row[x * 4 + 2] = (p >> 16) & 0xFF;
      row[x * 4 + 3] = 0;
    }
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // The close comes first in the test so that the file is closed even after a failed write; it can
  // also report an error in flushing buffered data.
  return (std::fclose(f) == 0) && ok;
}

int WriteFontReport(LauncherState* s, const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  const struct {
    const char* role;
    int slot;
  } roles[] = {{"body", 1}, {"label", 3}, {"display", 6}, {"kanji", kKanjiSlot}};
  for (const auto& r : roles) {
    std::string face = s->surface.fonts.face[r.slot].substr(0, 31);
    // The kanji slot is reported as "none" when the surface has no kanji font, whatever name the
    // slot holds.
    if (r.slot == kKanjiSlot && !s->surface.fonts.kanji) face = "none";
    std::fprintf(f, "%s=%s\n", r.role, face.c_str());
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

// How long a screenshot or a measurement waits for the game's art to load.
constexpr int kArtWaitMs = 20000;

// Times 120 repaints of each of two pages and writes the mean milliseconds per frame. The art wait
// and one untimed paint per page come first, so loading and first-time work stay out of the
// figures.
int WritePerfAnim(LauncherState* s, const char* path) {
  double results[2];
  const Page pages[2] = {kPagePlay, kPageGraphics};
  WaitForGameArt(kArtWaitMs);
  for (int i = 0; i < 2; ++i) {
    s->page = pages[i];
    PaintInterface(s);
    uint64_t start = plat::PerfCounter();
    for (int frame = 0; frame < 120; ++frame) {
      // Steps the clock by 50 ms a frame, from 0 to 5.95 s, so each run paints the same moments
      // however fast the machine is.
      s->anim_clock = frame / 20.0f;
      PaintInterface(s);
    }
    uint64_t ticks = plat::PerfCounter() - start;
    results[i] = ticks * 1000.0 / plat::PerfFrequency() / 120.0;
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  std::fprintf(f, "hero_ms=%.3f inner_ms=%.3f\n", results[0], results[1]);
  return std::fclose(f) == 0 ? 0 : 1;
}

int WriteEmblemMask(const char* path) {
  Surface surface;
  ResetCanvas(&surface.canvas, 96);
  lplat::TextFont* font = lplat::CreateTextFont("Yuji Boku", 512 * 86 / 100, 400, 4);
  // The face actually obtained is compared with the one asked for, so a substitute font ends in
  // exit code 1 instead of a mask with the wrong glyph shape.
  if (lplat::TextFontFace(font) != "Yuji Boku") {
    lplat::DestroyTextFont(font);
    return 1;
  }
  std::vector<uint32_t> pixels(512 * 512, 0);
  lplat::PixelTarget target{pixels.data(), 512, 512, 0, 0, 512, 512};
  int m = 512 * 14 / 100;
  const char32_t dragon = U'龍';
  int gw = lplat::TextAdvance(font, &dragon, 1);
  lplat::TextFontMetrics tm = lplat::TextMetricsOf(font);
  // The glyph is centred in a square reduced by part of the margin, which shifts it left and up.
  // With m = 71, an advance of 440 gives x = (512 - 35 - 440) / 2 = 18.
  lplat::DrawTextRun(font, target, (512 - m / 2 - gw) / 2, (512 - m / 3 - tm.height) / 2, &dragon,
                     1, 0xFFFFFF);
  lplat::DestroyTextFont(font);
  return WriteBmp(path, pixels.data(), 512, 512) ? 0 : 1;
}

namespace {

// Connects window events to the shared LauncherState. Input handlers change the state and ask for
// a repaint, and Paint redraws all of it. Timer 1 is the 100 ms tick for imports, updates,
// sessions and screenshots; timer 2 only moves the animation clock and is started and stopped by
// UpdateAnimation.
class LauncherWindow : public lplat::WindowHandler {
 public:
  LauncherWindow(LauncherState* s, const LauncherOptions& o) : s_(s), o_(o) {}

  // Hands out a pointer into the state's own canvas, not a copy.
  void Paint(const uint32_t** pixels, int* width, int* height) override {
    PaintInterface(s_);
    *pixels = s_->surface.canvas.pixels.data();
    *width = s_->surface.canvas.width;
    *height = s_->surface.canvas.height;
  }
  void Resized(int w, int h) override {
    client_w_ = w;
    client_h_ = h;
    // An empty client area gives no usable DPI, and a screenshot keeps the DPI chosen at start-up.
    // The client size is stored before this test because ToLayout needs it in either case.
    if (w <= 0 || h <= 0 || !o_.shot.empty()) return;
    int dpi = CanvasDpiFor(w, h);
    if (dpi != s_->surface.canvas.dpi) {
      SetSurfaceDpi(&s_->surface, dpi);
      lplat::StopTimer(2);  // its period depends on the DPI
      // Cleared so that UpdateAnimation sees a stopped animation and starts the timer again with
      // the new period.
      animating_ = false;
    }
    UpdateAnimation();
    lplat::Invalidate();
  }
  void MouseMove(int x, int y) override {
    int lx, ly;
    ToLayout(x, y, &lx, &ly);
    if (MouseMoved(s_, lx, ly)) lplat::Invalidate();
  }
  void MouseLeave() override {
    s_->hover = 0;
    lplat::Invalidate();
  }
  void MouseDown(int x, int y) override {
    int lx, ly;
    ToLayout(x, y, &lx, &ly);
    if (MousePressed(s_, lx, ly)) lplat::Invalidate();
  }
  void MouseUp(int x, int y) override {
    int lx, ly;
    ToLayout(x, y, &lx, &ly);
    if (MouseReleased(s_, lx, ly)) lplat::Invalidate();
  }
  void Wheel(int notches) override {
    if (s_->page != kPageAdvanced || !s_->log_view || s_->log_lines.empty()) return;
    // The scroll position stops 31 lines short of the end: 100 lines allow 0 to 69. One positive
    // notch goes back four lines, from 69 to 65.
    int max_scroll = std::max(0, static_cast<int>(s_->log_lines.size()) - 31);
    s_->log_scroll = std::clamp(s_->log_scroll - 4 * notches, 0, max_scroll);
    lplat::Invalidate();
  }
  void KeyDown(lplat::Key key) override {
    if (KeyPressed(s_, key)) lplat::Invalidate();
  }
  void Dropped(const std::string& path) override {
    ImportChosenPath(s_, path, true);
    lplat::Invalidate();
  }
  void Timer(int id) override {
    if (id != 1) {
      s_->anim_clock = (plat::TickCountMs() - anim_start_) / 1000.0f;
      lplat::Invalidate();
      return;
    }
    ++s_->tick_count;
    ImportProgress progress = CurrentImport(*s_);
    // A small image can be imported between two ticks: its start counts as seen too.
    if (progress.state == ImportState::Running || s_->image_import_started) seen_import_ = true;
    // A demo's progress is made up for display, so it must not be finished as a real import or
    // change the saved game path.
    if (s_->demo == kDemoNone &&
        (progress.state == ImportState::Done || progress.state == ImportState::Failed)) {
      ImportResult result = FinishImport();
      s_->last_result = result;
      // The settings are saved and the game is refreshed only when an image was imported and
      // SetGamePath returned true; other results are just kept for display.
      if (result.kind == ImportResultKind::ImportedFromImage &&
          SetGamePath(&s_->store, GamePathIn(s_->paths.data_folder.c_str()))) {
        SaveSettings(&s_->store);
        RefreshGame(s_);
      }
      lplat::Invalidate();
    }
    UpdatePoll update = PollUpdate(s_);
    if (update.repaint) lplat::Invalidate();
    // Both timers stop before quitting, and the return skips the rest of the tick, including the
    // screenshot.
    if (update.quit) {
      lplat::StopTimer(1);
      lplat::StopTimer(2);
      lplat::Quit(update.exit_code);
      return;
    }
    // copied_until is a time in tick milliseconds, with 0 meaning that nothing is pending.
    if (s_->copied_until && static_cast<uint64_t>(s_->tick_count) * 100 >= s_->copied_until) {
      s_->copied_until = 0;
      lplat::Invalidate();
    }
    // Session and log polling run on every fifth tick, about twice a second.
    if (s_->tick_count % 5 == 0) {
      if (PollSession(s_)) {
        UpdateAnimation();
        lplat::Invalidate();
      }
      if (s_->session || (s_->log_view && s_->page == kPageAdvanced)) {
        ReloadLogTailIfChanged(s_);
        lplat::Invalidate();
      }
    }
    if (progress.state == ImportState::Running) lplat::Invalidate();
    UpdateAnimation();
    // Comes last, so the picture includes whatever this tick changed.
    if (!o_.shot.empty()) TakeShotWhenDue(progress);
  }
  void Activated() override { UpdateAnimation(); }
  void ArtReady() override {
    TakeNewGameArt(s_);
    anim_started_ = true;  // the slideshow starts from its first image
    anim_start_ = plat::TickCountMs();
    s_->anim_clock = 0;
    UpdateAnimation();
    lplat::Invalidate();
  }
  bool CloseRequested() override {
    // Only a real running import asks for confirmation; answering no keeps the window open.
    if (CurrentImport(*s_).state == ImportState::Running && s_->demo == kDemoNone) {
      if (!lplat::AskYesNo("Kirrel Dumaro Ostrel", T(*s_, kStrQuitImportQuestion))) return false;
      CancelAndWait();
    }
    lplat::StopTimer(1);
    lplat::StopTimer(2);
    return true;
  }
  bool HandCursor() override { return s_->hover != 0; }

 private:
  void ToLayout(int x, int y, int* lx, int* ly) {
    const Canvas& c = s_->surface.canvas;
    // The canvas is centred in the client area, so its offset is removed before scaling to 96 DPI
    // units. With a client width of 1300 and a canvas 1200 wide at 120 DPI, x = 170 becomes (170 -
    // 50) * 96 / 120 = 96.
    int ox = std::max(0, (client_w_ - c.width) / 2), oy = std::max(0, (client_h_ - c.height) / 2);
    *lx = MulDiv(x - ox, 96, c.dpi);
    *ly = MulDiv(y - oy, 96, c.dpi);
  }
  void CancelAndWait() {
    CancelImport();
    // Cancelling only asks the import to stop, so this polls for its end, for about 15 seconds at
    // most.
    for (int i = 0; i < 300 && ImportSnapshot().state == ImportState::Running; ++i)
      plat::SleepMs(50);
  }
  // Compares the wanted state with animating_ and touches the timer only on a change, so it can be
  // called after any event that may matter.
  void UpdateAnimation() {
    bool run = o_.shot.empty() && s_->demo == kDemoNone && !s_->session_running &&
               !lplat::WindowIsMinimized() && lplat::WindowIsForeground() &&
               lplat::AnimationsEnabled() && (s_->page == kPagePlay || GameArtInUse(*s_));
    if (run && !animating_) {
      // The start time is set once. After a pause the clock therefore jumps to the full elapsed
      // time instead of resuming where it stopped.
      if (!anim_started_) {
        anim_started_ = true;
        anim_start_ = plat::TickCountMs();
      }
      // At 121 DPI and above the frames come less often, as each has more pixels to paint.
      lplat::StartTimer(2, s_->surface.canvas.dpi >= 121 ? 66 : 50);
    } else if (!run && animating_) {
      lplat::StopTimer(2);
    }
    animating_ = run;
  }
  void TakeShotWhenDue(const ImportProgress& progress) {
    if (!ShotIsDue(o_, s_->tick_count, seen_import_, progress.state == ImportState::Running))
      return;
    WaitForGameArt(kArtWaitMs);
    // Painted here directly, since the canvas may predate the latest changes or the art just
    // waited for.
    PaintInterface(s_);
    const Canvas& c = s_->surface.canvas;
    bool ok = WriteBmp(o_.shot.c_str(), c.pixels.data(), c.width, c.height);
    if (ImportSnapshot().state == ImportState::Running) {
      CancelImport();
      for (int i = 0; i < 200 && ImportSnapshot().state == ImportState::Running; ++i)
        plat::SleepMs(50);
    }
    lplat::Quit(ok ? 0 : 1);
  }

  LauncherState* s_;
  LauncherOptions o_;
  int client_w_ = 0, client_h_ = 0;
  bool seen_import_ = false;
  bool animating_ = false;
  bool anim_started_ = false;
  uint32_t anim_start_ = 0;
};

}  // namespace

// The order matters: settings load first, options then override them, the DPI is fixed before
// fonts and canvas are set up, and the report modes return before any update work or window.
int LauncherMain(const std::vector<std::string>& args, const char* loader_name) {
  static LauncherState state;
  LauncherState* s = &state;
  LauncherOptions o = ParseLauncherOptions(args);
  for (const std::string& message : o.messages)
    plat::WriteStderr((message + "\n").c_str(), message.size() + 1);
  int dpi = lplat::ScreenDpi();
  s->paths.program_folder = lplat::ProgramFolder();
  s->paths.settings_file = s->paths.program_folder + "orv.ini";
  s->paths.loader = s->paths.program_folder + loader_name;
  LoadSettings(&s->store, &s->paths, lplat::SystemLanguageIsSpanish());
  for (const std::string& message : s->store.messages)
    plat::WriteStderr((message + "\n").c_str(), message.size() + 1);
  s->game_art_disabled = o.no_game_art;
  RefreshGame(s);  // and starts loading the game's art
  // A negative lang means no option was given, and the language from the settings stays.
  if (o.lang >= 0) s->store.settings.lang = o.lang == 1 ? Language::Spanish : Language::English;
  s->demo = static_cast<DemoMode>(o.demo);
  if (s->demo == kDemoFailure)
    s->last_result = ImportResult{ImportResultKind::Failed, ImportError::WrongGame,
                                  "SAMPLE TITLE OF ANOTHER GAME", 0};
  s->page = static_cast<Page>(o.page);
  if (o.dpi > 0) dpi = o.dpi;
  bool offscreen =
      !o.fonts.empty() || !o.perf_anim.empty() || !o.emblem_mask.empty() || o.install_update;
  // Only a normal window is fitted to the work area. Screenshots and off-screen modes keep the
  // screen's DPI or the one given by --dpi, so their size does not depend on the desktop's free
  // space.
  if (!offscreen && o.shot.empty()) {
    int work_w, work_h, frame_w, frame_h;
    if (lplat::WorkArea(&work_w, &work_h, &frame_w, &frame_h))
      dpi = StartDpi(dpi, work_w, work_h, frame_w, frame_h);
  }
  dpi = std::max(dpi, 72);
  if (!o.no_embedded_fonts) RegisterEmbeddedFaces();
  SetSurfaceDpi(&s->surface, dpi);
  lplat::MonitorSize(&s->monitor_width, &s->monitor_height);
  // If several report options are given, only the first in this order runs.
  if (!o.fonts.empty()) return WriteFontReport(s, o.fonts.c_str());
  if (!o.perf_anim.empty()) return WritePerfAnim(s, o.perf_anim.c_str());
  if (!o.emblem_mask.empty()) return WriteEmblemMask(o.emblem_mask.c_str());
  // Restarted by the updater: its staging folder has served.
  if (!o.updated.empty() && !s->paths.data_folder.empty())
    DeleteFolderTree(JoinUnder(s->paths.data_folder.c_str(), "updates").c_str());
  s->updated_to = o.updated;
  plat::LocalTime today = plat::Now();
  int64_t day = DayNumber(today.year, today.month, today.day);
  if (UpdateCheckDue(o, s->store.settings, day)) {
    // The updater takes the request over; a check of the user's own is counted once a day.
    s->update_check_requested = true;
    s->update_url = o.update_url;
    // A check forced by --update-url leaves last_day alone, so the day's ordinary check is still
    // to come.
    if (o.update_url.empty()) {
      s->store.settings.last_day = day;
      SaveSettings(&s->store);
    }
  }
  BeginUpdates(s, o.install_update);
  // Needs the update state set up by BeginUpdates, and returns its exit code without opening a
  // window.
  if (o.install_update) return RunUnattendedUpdate(s);
  if (o.log_view && o.page == kPageAdvanced) {
    s->log_view = true;
    LoadLogTail(s);
  }
  LauncherWindow window(s, o);
  lplat::WindowSetup setup{T(*s, kStrWindowTitle),   s->surface.canvas.width,
                           s->surface.canvas.height, o.maximized,
                           !o.shot.empty(),          true};
  lplat::StartTimer(1, 100);
  if (!o.iso.empty()) ImportChosenPath(s, o.iso, false);
  int code = lplat::RunWindow(setup, &window);
  StopGameArt();
  // A game still running goes on: only the launcher's hold on it ends, and it is not recorded.
  if (s->session) lplat::ReleaseChild(s->session);
  s->session = nullptr;
  return code;
}

}  // namespace orv
