// Painting: the background, the top bar, every page, the import screens, the widget gallery and
// the open drop-down list.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "launcher/art/art_view.h"
#include "launcher/draw/theme.h"
#include "launcher/format_text.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/strings.h"
#include "launcher/update/update_ui.h"

namespace orv {

namespace {

constexpr const char* kInscription = "墨龍之道";
// Settings rows span x 358 to 1192 (358 + 834), the same right edge as the language labels, the
// gamepad column and the log box. Row text starts 16 units inside, at kRowX, so the hover tint
// reaches past the text on the left.
constexpr int kContentX = 358;
constexpr int kRowX = 374;
constexpr int kRowWidth = 834;

using launcher_text::Format;

// Painted after the page, so the bar covers anything a page drew in the top 64 units. The two
// title words are placed by adding up measured widths, while the tabs start at a fixed x of 330.
void TopBar(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  FillRect(&sf->canvas, 0, 0, kLayoutWidth, 64, kTopBar);
  HRule(&sf->canvas, 0, 64, kLayoutWidth);
  DrawSeal(sf, 42, 12, 40, kInk, kAccent);
  int x = 96;
  x += SpacedText(sf, 4, "KIRREL DUMARO", x, 18, 28, 0.34f, kInk);
  // The gap between the two title words is the measured width of two spaces, so it follows the
  // font and the letter spacing.
  x += SpacedWidth(sf, 4, "  ", 0.34f);
  SpacedText(sf, 4, "OSTREL", x, 18, 28, 0.34f, kAccent);
  int tx = 330;
  // Tab i stands for page i: command kCmdPage0 + i and string kStrTabPlay + i. The Page enum, the
  // command ids and the tab strings therefore have to keep the same order. In the widget gallery
  // no tab is marked active.
  for (int i = 0; i < 6; ++i) {
    bool active = s->demo != kDemoWidgets && s->page == i;
    tx += Tab(p, kCmdPage0 + i, T(*s, kStrTabPlay + i), tx, active) + 30;
  }
  bool spanish = Lang(*s) == Language::Spanish;
  int rx = 1192;
  // Labels are laid out from right to left: rx is moved back by the label's width before drawing,
  // then by a gap of 10. The calls below therefore run in reverse of the reading order, "EN / ES".
  // Id 0 registers no hit region, which keeps the slash from being clickable.
  auto lang_label = [&](const char* label, int id, bool current) {
    int w = SpacedWidth(sf, 4, label, 0.24f);
    rx -= w;
    uint32_t colour = current ? kInk : p->hover == id ? kMuted : kDim;
    SpacedText(sf, 4, label, rx, 0, 64, 0.24f, colour);
    if (id) AddHit(p, rx - 6, 14, w + 12, 36, id);
    rx -= 10;
  };
  lang_label("ES", kCmdSpanish, spanish);
  lang_label("/", 0, false);
  lang_label("EN", kCmdEnglish, !spanish);
}

// Fills the left column, which the vertical rule at x 310 closes. The log view passes number 5
// too, because it is a view inside the Advanced page and not a page of its own.
void PageHeader(LauncherState* s, int number, int title, const char* kanji, int description) {
  Surface* sf = &s->surface;
  TextBox(sf, 10, Format("%02d", number), 76, 76, 240, 150, kPageNumber, kTextSingleLine);
  float spacing = 0.06f;
  std::string title_text = T(*s, title);
  // FitSpacing gets the spacing by pointer and may change it so that the title fits 204 units. The
  // title has to be drawn with that result; from x 88 it then ends by 292, short of the rule at
  // 310.
  FitSpacing(sf, 7, title_text, 204, &spacing);
  SpacedText(sf, 7, title_text, 88, 176, 56, spacing, kInk);
  // The kanji slot is used only when its font is loaded; without it the sign is left out and
  // nothing else moves.
  if (sf->fonts.kanji) TextBox(sf, kKanjiSlot, kanji, 92, 244, 40, 32, kAccent, kTextSingleLine);
  TextBox(sf, 2, T(*s, description), 92, 282, 190, 160, kMuted, kTextWordBreak);
  VRule(&sf->canvas, 310, 64, kLayoutHeight - 64);
}

// Draws the parts shared by switch and drop-down rows. A row is 80 units high with its rule on the
// last one, y + 79, so rows placed 80 apart meet without overlapping. The tint goes down first so
// that the text stays on top of it.
void RowFrame(LauncherState* s, Painter* p, int y, int id, int label, int description,
              int description_width) {
  Surface* sf = &s->surface;
  // hover is 0 while nothing is pointed at, and disabled rows pass id 0. Without the test of id,
  // every disabled row would light up whenever the pointer is over nothing.
  if (id && p->hover == id) BlendRect(&sf->canvas, kContentX, y, kRowWidth, 80, kInk, 8);
  TextBox(sf, 5, T(*s, label), kRowX, y + 12, 700, 24, kInk, kTextSingleLine | kTextEndEllipsis);
  TextBox(sf, 2, T(*s, description), kRowX, y + 37, description_width, 2 * LineHeight(sf, 2),
          kDescription, kTextWordBreak);
  HRule(&sf->canvas, kContentX, y + 79, kRowWidth);
}

// The whole row is the click target, under the same id as the switch, so pointing anywhere in it
// also highlights the row. A disabled row adds no hit region and hands id 0 to RowFrame, but is
// still drawn with its switch. The description ends at 374 + 720 = 1094, left of the switch at
// 1132.
void SwitchRow(LauncherState* s, Painter* p, int y, int id, int label, int description, bool on,
               bool enabled = true) {
  if (enabled) AddHit(p, kContentX, y, kRowWidth, 80, id);
  RowFrame(s, p, y, enabled ? id : 0, label, description, 720);
  Switch(p, id, 1132, y + 29, on, enabled);
}

// Text of option n of a list, used both for the closed row and for the open panel. It indexes
// consecutive string ids, so the strings of one list must stay together and in option order. A
// list id that is neither renderer nor resolution is taken as the log cap list.
std::string ListOption(const LauncherState& s, int list, int n) {
  switch (list) {
    case kCmdListRenderer:
      return T(s, kStrRendererAutomatic + n);
    case kCmdListResolution:
      // Resolution 0 is the "match screen" entry and shows the size it resolves to. The fixed
      // sizes start at option 1, hence the n - 1 below: option 3 reads string kStrRes1 + 2.
      if (n == 0) {
        int w, h;
        ResolutionSize(s, 0, &w, &h);
        return Format(T(s, kStrMatchScreen), w, h);
      }
      return T(s, kStrRes1 + n - 1);
    default:
      return T(s, kStrCap500 + n);
  }
}

// These counts must agree with the strings ListOption reaches and, for the log cap, with the four
// entries of kLogCaps that ListCurrent searches.
int ListSize(int list) {
  return list == kCmdListRenderer ? 3 : list == kCmdListResolution ? 5 : 4;
}

// Turns the stored setting into an option index. Renderer and resolution are stored as the index
// itself, so reordering the Renderer enum would also reorder what the list shows. The log cap is
// stored as a value and has to be looked up.
int ListCurrent(const LauncherState& s, int list) {
  const Settings& st = s.store.settings;
  if (list == kCmdListRenderer) return static_cast<int>(st.renderer);
  if (list == kCmdListResolution) return st.resolution;
  for (int i = 0; i < 4; ++i)
    if (kLogCaps[i] == st.log_cap) return i;
  // A stored cap that matches none of the four entries is shown as the second option.
  return 1;
}

// Draws the closed row and, when its list is open, only records where the panel belongs. OpenList
// paints the panel at the end of the frame; painted here, it would be covered by the rows that
// follow.
void DropDownRow(LauncherState* s, Painter* p, int y, int id, int label, int description) {
  Surface* sf = &s->surface;
  bool open = s->open_list == id;
  AddHit(p, kContentX, y, kRowWidth, 80, id);
  RowFrame(s, p, y, id, label, description, 480);
  FrameRect(&sf->canvas, 876, y + 12, 304, 36, kInk, p->hover == id || open ? 60 : 30);
  TextBox(sf, 1, ListOption(*s, id, ListCurrent(*s, id)), 876, y + 12, 276, 36, kInk,
          kTextRight | kTextSingleLine | kTextVCenter | kTextEndEllipsis);
  Chevron(&sf->canvas, 1166, y + 22 + 5, open ? kAccent : kMuted);
  // The anchor is refreshed on each paint in which the open row is drawn. OpenList starts the
  // panel 16 above list_y: for the row at y 198 the value box ends at 246, list_y is 270 and the
  // panel begins at 254, leaving a gap of 8.
  if (open) {
    s->list_x = 876;
    s->list_y = y + 72;
    s->list_w = 304;
  }
}

// Relies on DropDownRow having set the anchor earlier in the same paint. If open_list stayed set
// on a page without that row, the panel would appear at the old position, so leaving the page has
// to close the list.
void OpenList(LauncherState* s, Painter* p) {
  if (!s->open_list) return;
  Surface* sf = &s->surface;
  int n = ListSize(s->open_list), current = ListCurrent(*s, s->open_list);
  int x = s->list_x, y = s->list_y, w = s->list_w;
  // 34 units for each option plus 4 of padding above and below: five resolutions give a panel 178
  // high, with the first option at y - 12.
  RoundRect(&sf->canvas, x, y - 16, w, n * 34 + 8, 3, kList, kList, 0, 255);
  FrameRect(&sf->canvas, x, y - 16, w, n * 34 + 8, kInk, 40);
  for (int i = 0; i < n; ++i) {
    int oy = y - 12 + i * 34;
    // The three lists share these option ids, so an id alone does not say which setting was
    // chosen; open_list does. The longest list has five options and uses 100 to 104.
    int id = kCmdOption0 + i;
    if (p->hover == id) BlendRect(&sf->canvas, x + 1, oy, w - 2, 34, kInk, 14);
    TextBox(sf, 1, ListOption(*s, s->open_list, i), x + 16, oy, w - 32, 34,
            i == current ? kAccent : kInk, kTextSingleLine | kTextVCenter | kTextEndEllipsis);
    AddHit(p, x, oy, w, 34, id);
  }
}

// Fills y 588 down to 700, the bottom of the layout. Call it before drawing the footer's buttons
// and texts, since the fill would cover them.
void Footer(LauncherState* s) {
  FillRect(&s->surface.canvas, 0, 588, kLayoutWidth, 112, kFooter);
  HRule(&s->surface.canvas, 0, 588, kLayoutWidth);
}

// Draws nothing when there is no text for the last result, so callers need not check. Any result
// that has a line and is not Failed is shown in the success colour.
void ResultLine(LauncherState* s, Painter* p, int y) {
  std::string line = ImportResultLine(*s, s->last_result);
  if (line.empty()) return;
  bool failed = s->last_result.kind == ImportResultKind::Failed;
  Bullet(p, 96, y + 8, failed ? kError : kSuccess);
  TextBox(&s->surface, 2, line, 108, y, 760, 20, failed ? kError : kSuccess,
          kTextSingleLine | kTextEndEllipsis);
}

void DataFolderBlock(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  int x = 640;
  SpacedText(sf, 3, Caps(T(*s, kStrFilesSavedIn)), x, 606, 18, 0.22f, kDim);
  TextBox(sf, 2, s->paths.data_folder, x, 628, 552, 20, kInk, kTextSingleLine | kTextEndEllipsis);
  // The data folder cannot be changed while a game session or an import is running. Opening it
  // stays possible.
  bool busy = s->session_running || CurrentImport(*s).state == ImportState::Running;
  // Link returns the width it used, so the second link follows the first whatever the length of
  // the translated label.
  int w = Link(p, kCmdChangeData, T(*s, kStrChange), x, 660, !busy);
  Link(p, kCmdOpenData, T(*s, kStrOpen), x + w + 28, 660, true);
}

void Kicker(LauncherState* s, int text, int x, int y) {
  FillRect(&s->surface.canvas, x, y + 8, 22, 1, kAccent);
  SpacedText(&s->surface, 3, Caps(T(*s, text)), x + 34, y, 18, 0.26f, kAccent);
}

// The Play page while no game is present and no import is running. The result line at y 466 tells
// the user how the last attempt ended, next to the buttons for trying again.
void ImportYourGame(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  VerticalKanji(sf, kInscription, 50, 104);
  Kicker(s, kStrBeforeYouStart, 92, 100);
  SpacedText(sf, 8, T(*s, kStrImportHeading), 88, 126, 80, 0.06f, kInk);
  TextBox(sf, 1, T(*s, kStrImportParagraph), 92, 214, 640, 64, kMuted, kTextWordBreak);
  const char* numerals[3] = {"一", "二", "三"};
  for (int i = 0; i < 3; ++i) {
    // Three columns of 190 with gaps of 24, at x 92, 306 and 520. Without the kanji font the
    // numerals fall back to the digits 1 to 3 in a text font.
    int x = 92 + i * 214;
    HRule(&sf->canvas, x, 296, 190);
    if (sf->fonts.kanji)
      TextBox(sf, kKanjiSlot, numerals[i], x, 306, 40, 30, kAccent, kTextSingleLine);
    else
      TextBox(sf, 5, std::to_string(i + 1), x, 308, 40, 24, kAccent, kTextSingleLine);
    TextBox(sf, 2, T(*s, kStrStep1 + i), x, 342, 190, 40, kInk, kTextWordBreak);
  }
  FrameRect(&sf->canvas, 92, 400, 640, 40, kInk, 40);
  TextBox(sf, 2, T(*s, kStrTip), 108, 400, 612, 40, kMuted,
          kTextSingleLine | kTextVCenter | kTextEndEllipsis);
  ResultLine(s, p, 466);
  TextBox(sf, 2, T(*s, kStrDisclaimer), 92, 548, 1100, 20, kDim,
          kTextSingleLine | kTextEndEllipsis);
  Footer(s);
  PrimaryButton(p, kCmdImportImage, T(*s, kStrDiscImageButton), "", 92, 614, 250, 60, true);
  SecondaryButton(p, kCmdImportFolder, T(*s, kStrFolderButton), 358, 615, 220, 58, true);
  DataFolderBlock(s, p);
}

// Takes one snapshot of the import and draws every figure from it, so percentage, sizes, file name
// and speed belong to the same moment.
void ImportScreen(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  ImportProgress progress = CurrentImport(*s);
  VerticalKanji(sf, kInscription, 50, 104);
  Kicker(s, kStrImportingKicker, 92, 100);
  SpacedText(sf, 8, T(*s, kStrImportingHeading), 88, 126, 80, 0.06f, kInk);
  // A total of 0, before the size is known, gives 0 instead of a division by zero. Multiplying
  // before dividing keeps the fraction in integer arithmetic: 1.5 of 6 GiB gives 250, shown as 25
  // percent, while the bar takes the finer permille.
  int permille = progress.total_bytes
                     ? static_cast<int>(progress.bytes_copied * 1000 / progress.total_bytes)
                     : 0;
  double gib = 1024.0 * 1024.0 * 1024.0;
  TextBox(sf, 5,
          Format(T(*s, kStrFigures), permille / 10, progress.bytes_copied / gib,
                 progress.total_bytes / gib),
          92, 250, 700, 26, kInk, kTextSingleLine);
  ProgressBar(p, 92, 292, 1100, permille);
  std::string status = progress.phase == ImportPhase::Reading ? T(*s, kStrReadingImage)
                       : progress.phase == ImportPhase::Finishing
                           ? T(*s, kStrFinishing)
                           : Format(T(*s, kStrExtracting), progress.current_file.c_str());
  TextBox(sf, 2, status, 92, 316, 1100, 20, kMuted, kTextSingleLine | kTextEndEllipsis);
  // The speed is an average since the start, so the estimate waits for three seconds of data. It
  // is shown only while extracting and once bytes have been copied.
  if (progress.phase == ImportPhase::Extracting && progress.elapsed_ms > 3000 &&
      progress.bytes_copied) {
    double speed = progress.bytes_copied / 1048576.0 / (progress.elapsed_ms / 1000.0);
    // Seconds left at the average speed. With 600 of 6000 MiB copied in 10 s the speed is 60 MiB/s
    // and 5400 / 60 gives 90 s; 90 / 60 + 0.5 is 2, so "2" minutes are shown. Below 60 s the text
    // without a minute count is used. The lower bound of 0.01 keeps a very slow copy from dividing
    // by almost nothing.
    double left =
        (progress.total_bytes - progress.bytes_copied) / 1048576.0 / std::max(speed, 0.01);
    std::string line =
        left < 60 ? Format(T(*s, kStrSpeedSoon), speed)
                  : Format(T(*s, kStrSpeedMinutes), speed, static_cast<long>(left / 60 + 0.5));
    TextBox(sf, 2, line, 92, 340, 1100, 20, kDim, kTextSingleLine);
  }
  TextBox(sf, 2, T(*s, kStrKeepUsing), 92, 400, 1100, 20, kMuted, kTextSingleLine);
  Footer(s);
  SecondaryButton(p, kCmdCancelImport, T(*s, kStrCancel), 92, 615, 220, 58, true);
  DataFolderBlock(s, p);
}

// The Play page once a game is present: logo, status, last session and import result above the
// footer, then the current settings and the Play or Stop button in it.
void PlayScreen(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  const Settings& st = s->store.settings;
  // The game's own logo, when its art is loaded, stands where the text logo would; the lines
  // below it move down and keep to the room above the footer.
  int status_y = 338, session_y = 374, result_y = 404;
  // With the logo there is room for one line under the status: 564 + 20 ends at 584, just above
  // the footer at 588. The session and result lines therefore share one y, which the test before
  // ResultLine further down depends on.
  if (DrawGameLogo(s)) {
    status_y = 540;
    session_y = result_y = 564;
  } else {
    VerticalKanji(sf, kInscription, 50, 104);
    Kicker(s, kStrNativePcPort, 92, 100);
    SpacedText(sf, 6, "KIRREL DUMARO", 86, 120, 120, 0.1f, kInk);
    SpacedText(sf, 11, "OSTREL", 94, 238, 40, 1.0f, kAccent);
  }
  uint32_t colour = kSuccess;
  // StatusLine returns the text and may replace the bullet's colour, so it has to run before the
  // bullet is drawn.
  std::string status = StatusLine(*s, &colour);
  Bullet(p, 96, status_y + 9, colour);
  TextBox(sf, 5, status, 108, status_y, 900, 24, kInk, kTextSingleLine | kTextEndEllipsis);
  const SessionRecord& rec = s->store.session;
  bool session_line = rec.code != kNoSession;
  if (session_line) {
    std::string line =
        Format(T(*s, kStrLastSessionLine), rec.start.c_str(),
               FormatDuration(rec.duration_s).c_str(), ExitCodeText(*s, rec.code).c_str());
    // The text box is cut at 760, so the width is capped the same way. Otherwise the log link
    // would be placed far beyond the shortened text; now it starts at 886 at the latest.
    int w = std::min(TextWidth(sf, 2, line), 760);
    TextBox(sf, 2, line, 108, session_y, 760, 20, kMuted, kTextSingleLine | kTextEndEllipsis);
    if (!rec.log.empty())
      Link(p, kCmdViewLog, T(*s, kStrViewLog), 108 + w + 18, session_y - 1, true);
  }
  // When both lines share a position the session line wins, and the result shows only if there is
  // no session line. In the text logo layout they stand at 374 and 404 and both can appear.
  if (result_y != session_y || !session_line) ResultLine(s, p, result_y);
  Footer(s);
  int w, h;
  // The footer shows the resolved size, so the "match screen" setting appears as real pixels too.
  ResolutionSize(*s, st.resolution, &w, &h);
  struct Item {
    int label;
    std::string value;
    int x;
  } items[] = {
      {kStrRenderer,
       T(*s, st.renderer == Renderer::OpenGL     ? kStrOpenGL
             : st.renderer == Renderer::Software ? kStrSoftware
                                                 : kStrAutomatic),
       92},
      {kStrResolution, Format("%d × %d  ·  %s", w, h, st.widescreen ? "16:9" : "4:3"), 262},
      {kStrPace, T(*s, st.limit_fps ? kStrFps60 : kStrUnlimited), 522},
      {kStrVersion, "0.8.0", 672},
  };
  for (size_t i = 0; i < 4; ++i) {
    if (i) VRule(&sf->canvas, items[i].x - 18, 612, 48);
    SpacedText(sf, 3, Caps(T(*s, items[i].label)), items[i].x, 612, 18, 0.22f, kDim);
    TextBox(sf, 5, items[i].value, items[i].x, 634, 240, 26, kInk, kTextSingleLine);
  }
  bool play_enabled = CanPlay(*s);
  // Stop takes the exact place and size of Play while a session runs, so the two are never shown
  // together. The Enter hint is right-aligned to end 20 units before the button and appears only
  // when CanPlay holds.
  if (s->session_running) {
    PrimaryButton(p, kCmdStop, T(*s, kStrStop), "", 964, 614, 232, 60, true);
  } else {
    if (play_enabled) {
      std::string hint = Caps(T(*s, kStrEnterToPlay));
      int hw = SpacedWidth(sf, 3, hint, 0.22f);
      SpacedText(sf, 3, hint, 944 - hw, 636, 18, 0.22f, kDim);
    }
    PrimaryButton(p, kCmdPlay, T(*s, kStrTabPlay), "始", 964, 614, 232, 60, play_enabled);
  }
}

void GraphicsPage(LauncherState* s, Painter* p) {
  const Settings& st = s->store.settings;
  PageHeader(s, 2, kStrTabGraphics, "画", kStrGraphicsDesc);
  SectionTitle(p, T(*s, kStrSectionWindow), 88);
  DropDownRow(s, p, 118, kCmdListRenderer, kStrRendererRow, kStrRendererDesc);
  DropDownRow(s, p, 198, kCmdListResolution, kStrResolutionRow, kStrResolutionDesc);
  SwitchRow(s, p, 278, kCmdWidescreen, kStrWidescreenRow, kStrWidescreenDesc, st.widescreen);
  SwitchRow(s, p, 358, kCmdFullscreen, kStrFullscreenRow, kStrFullscreenDesc, st.fullscreen);
  SwitchRow(s, p, 438, kCmdLimitFps, kStrLimitRow, kStrLimitDesc, st.limit_fps);
  SectionTitle(p, T(*s, kStrSectionLauncher), 528);
  // The game art switch needs a present, valid game and no --no-game-art. Otherwise it is drawn
  // off and disabled whatever the saved setting says; the setting itself is not touched and shows
  // again once art is possible.
  bool art_possible = s->game_present && s->game.valid && !s->game_art_disabled;
  SwitchRow(s, p, 558, kCmdGameArt, kStrGameArtRow, kStrGameArtDesc, st.game_art && art_possible,
            art_possible);
}

void AudioPage(LauncherState* s, Painter* p) {
  const Settings& st = s->store.settings;
  PageHeader(s, 3, kStrTabAudio, "音", kStrAudioDesc);
  SectionTitle(p, T(*s, kStrSectionSound), 88);
  SwitchRow(s, p, 118, kCmdMute, kStrMuteRow, kStrMuteDesc, st.mute);
  SwitchRow(s, p, 198, kCmdWav, kStrWavRow, kStrWavDesc, st.wav);
}

// These tables only describe the controls on screen; changing a row does not change what a key
// does in the game. The Spanish arrays are matched to the English tables by index, so rows must be
// added, removed or moved in both.
void ControlsPage(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  PageHeader(s, 4, kStrTabControls, "操", kStrControlsDesc);
  static const char* const keyboard[][2] = {{"Enter", "Start and A"},
                                            {"Esc", "Back and B"},
                                            {"↑|↓|←|→", "D-pad"},
                                            {"W|A|S|D", "Left stick"},
                                            {"J", "A"},
                                            {"K", "B"},
                                            {"L", "X"},
                                            {"I", "Y"},
                                            {"Q", "White"},
                                            {"E", "Black"},
                                            {"U", "Left trigger"},
                                            {"O", "Right trigger"},
                                            {"F12", "Screenshot"},
                                            {"F11", "RenderDoc capture"}};
  static const char* const keyboard_es[] = {"Start y A",
                                            "Back y B",
                                            "Cruceta",
                                            "Stick izquierdo",
                                            "A",
                                            "B",
                                            "X",
                                            "Y",
                                            "Blanco",
                                            "Negro",
                                            "Gatillo izquierdo",
                                            "Gatillo derecho",
                                            "Captura de pantalla",
                                            "Captura de RenderDoc"};
  static const char* const pad[][2] = {{"A|B|X|Y", "A, B, X, Y"},
                                       {"LB", "White"},
                                       {"RB", "Black"},
                                       {"LT|RT", "Left and right triggers"},
                                       {"L stick", "Left stick"},
                                       {"R stick", "Right stick"},
                                       {"L3|R3", "Stick buttons"},
                                       {"D-pad", "D-pad"},
                                       {"Start", "Start"},
                                       {"Back", "Back"}};
  static const char* const pad_es[] = {"A, B, X, Y",
                                       "Blanco",
                                       "Negro",
                                       "Gatillos izquierdo y derecho",
                                       "Stick izquierdo",
                                       "Stick derecho",
                                       "Botones de los sticks",
                                       "Cruceta",
                                       "Start",
                                       "Back"};
  bool es = Lang(*s) == Language::Spanish;
  struct Column {
    int x, w, header;
  } columns[2] = {{kRowX, 395, kStrKeyboard}, {799, 393, kStrGamepad}};
  for (int c = 0; c < 2; ++c) {
    const Column& col = columns[c];
    FillRect(&sf->canvas, col.x, 96, 22, 1, kAccent);
    SpacedText(sf, 3, T(*s, col.header), col.x + 34, 88, 18, 0.26f, kMuted);
    // The row counts are written out and must follow the tables above. Fourteen rows of 32 from y
    // 122 end at 570; the ten gamepad rows end at 442, which leaves room for the note at 458.
    int rows = c == 0 ? 14 : 10;
    for (int r = 0; r < rows; ++r) {
      int y = 122 + r * 32;
      const char* keys = c == 0 ? keyboard[r][0] : pad[r][0];
      const char* action =
          c == 0 ? (es ? keyboard_es[r] : keyboard[r][1]) : (es ? pad_es[r] : pad[r][1]);
      KeyCaps(p, keys, col.x, y + 4);
      // Each column is split 46 to 54 between keys and action: for the width of 395 the keys get
      // 181 units and the action text 213.
      TextBox(sf, 2, action, col.x + col.w * 46 / 100, y + 4, col.w * 54 / 100, 22, kInk,
              kTextSingleLine | kTextVCenter | kTextEndEllipsis);
      HRule(&sf->canvas, col.x, y + 31, col.w - 10);
    }
  }
  TextBox(sf, 2, T(*s, kStrControlsNote), 799, 122 + 10 * 32 + 16, 393, 60, kMuted, kTextWordBreak);
}

// Rows are placed by a running y, because the log cap row exists only with detailed logging on and
// pushes everything below it down by 80. The copy button reads "Copied" until the tick clock, 100
// ms a tick, reaches copied_until: a value of 5000 ends it at tick 50.
void AdvancedPage(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  const Settings& st = s->store.settings;
  PageHeader(s, 5, kStrTabAdvanced, "設", kStrAdvancedDesc);
  SwitchRow(s, p, 80, kCmdCheck, kStrCheckRow, kStrCheckDesc, st.check);
  SectionTitle(p, T(*s, kStrSectionDebugging), 172);
  SwitchRow(s, p, 202, kCmdRdoc, kStrRdocRow, kStrRdocDesc, st.rdoc_key);
  SwitchRow(s, p, 282, kCmdLenient, kStrLenientRow, kStrLenientDesc, st.lenient);
  SwitchRow(s, p, 362, kCmdDetailedLog, kStrDetailedRow, kStrDetailedDesc, st.detailed_log);
  int y = 442;
  if (st.detailed_log) {
    DropDownRow(s, p, y, kCmdListLogCap, kStrLogCapRow, kStrLogCapDesc);
    y += 80;
  }
  y += 14;
  // Each button is as wide as its label needs (Spanish labels are longer), at least 190.
  bool copied = s->copied_until && static_cast<uint64_t>(s->tick_count) * 100 < s->copied_until;
  const struct {
    int id, text;
  } buttons[] = {{kCmdViewLog, kStrViewLog},
                 {kCmdOpenRuns, kStrOpenRunsFolder},
                 {kCmdCopyInfo, copied ? kStrCopied : kStrCopySessionInfo}};
  int bx = kRowX;
  for (const auto& b : buttons) {
    std::string label = T(*s, b.text);
    // Label width plus 24 of padding on either side, measured with the same capitals and letter
    // spacing used for the label.
    int w = std::max(190, SpacedWidth(sf, 4, Caps(label), 0.3f) + 48);
    if (b.id == kCmdCopyInfo)  // "Copied" must not shrink the button under the pointer
      w = std::max({w, SpacedWidth(sf, 4, Caps(T(*s, kStrCopied)), 0.3f) + 48,
                    SpacedWidth(sf, 4, Caps(T(*s, kStrCopySessionInfo)), 0.3f) + 48});
    SecondaryButton(p, b.id, label, bx, y, w, 40, true);
    bx += w + 16;
  }
  y += 56;
  // Needs 34 units: 24 for the heading and at least 10 for the box. Without the log cap row y is
  // 512 here, so the box runs from 536 to 582. With it y is 592 and the command line is left out.
  if (582 - y >= 34) {
    SpacedText(sf, 3, Caps(T(*s, kStrPlayCommandLine)), kRowX, y, 18, 0.22f, kDim);
    int box_y = y + 24;
    int box_h = std::min(70, 582 - box_y);  // the box ends at the footer line
    FrameRect(&sf->canvas, kRowX, box_y, 818, box_h, kInk, 40);
    TextBox(sf, 0, LoaderCommandLine(*s), kRowX + 12, box_y + 8, 794, box_h - 12, kMuted,
            kTextWordBreak);
  }
}

// Shows up to 31 lines of the loaded log tail from log_scroll on, which must not be negative
// because it is cast to an unsigned index. With no lines it prints a note and returns before any
// clip is set.
void LogView(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  PageHeader(s, 5, kStrLogTitle, "録", kStrLogDesc);
  SecondaryButton(p, kCmdLeaveLog, T(*s, kStrBack), kRowX, 84, 130, 36, true);
  Link(p, kCmdOpenRuns, T(*s, kStrOpenFolder), kRowX + 154, 94, true);
  if (s->log_lines.empty()) {
    TextBox(sf, 2, T(*s, kStrNoLogs), kRowX, 140, 818, 20, kMuted, kTextSingleLine);
    return;
  }
  TextBox(sf, 2, s->log_name + "  ·  " + s->log_loaded_at, kRowX, 136, 818, 20, kMuted,
          kTextSingleLine | kTextEndEllipsis);
  FillRect(&sf->canvas, kContentX, 160, kRowWidth, 532, kLogBox);
  // Keeps long lines inside the log box. The clip belongs to the canvas and outlives this
  // function, so it must be cleared below, or the top bar painted later would be cut off.
  SetClip(&sf->canvas, kContentX, 160, kRowWidth, 532);
  int lines = static_cast<int>(s->log_lines.size());
  for (int i = 0; i < 31 && s->log_scroll + i < lines; ++i) {
    std::string line = s->log_lines[static_cast<size_t>(s->log_scroll + i)];
    // Only the first 159 characters decide the colour, which bounds the work for very long lines;
    // the full line is still drawn.
    std::string lower = line.substr(0, 159);
    // std::tolower is undefined for negative values other than EOF, and char may be signed, so
    // bytes above 127 have to pass through unsigned char.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto has = [&lower](const char* word) { return lower.find(word) != std::string::npos; };
    // Error words are tested before the separator patterns, so a line such as "---- crash ----"
    // gets the error colour and not the warning one.
    uint32_t colour = (has("crash") || has("exception") || has("failed") || has("unimplemented") ||
                       has("not implemented"))
                          ? kError
                      : (has("----") || has("====") || has("could not")) ? kWarning
                                                                         : kLogText;
    TextBox(sf, 0, line, kRowX, 164 + i * 17, 800, 17, colour, kTextSingleLine);
  }
  ClearClip(&sf->canvas);
  if (lines > 31) {
    // 16368 is 528 * 31, the track height times the visible lines, so the thumb's share of the
    // track equals the visible share of the log: 62 lines give 264. For 1000 lines the result
    // would be 16 and is raised to 24. At the last scroll position, 969, top is 162 + 504 = 666
    // and the thumb ends exactly at the track's end, 690.
    int thumb = std::max(24, 16368 / lines);
    int top = 162 + (528 - thumb) * s->log_scroll / std::max(1, lines - 31);
    BlendRect(&sf->canvas, 1184, 162, 2, 528, kInk, kRuleOpacity);
    FillRect(&sf->canvas, 1184, top, 2, thumb, kMuted);
  }
}

void AboutPage(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  PageHeader(s, 6, kStrTabAbout, "記", kStrAboutDesc);
  DrawSeal(sf, 1066, 92, 110, kInk, kAccent);
  TextBox(sf, 11, T(*s, kStrAboutHeading), kRowX, 88, 680, 34, kInk, kTextSingleLine);
  // The same version text is written out in the Play page's footer; change both together.
  TextBox(sf, 2, Format(T(*s, kStrVersionLine), "0.8.0"), kRowX, 130, 600, 20, kMuted,
          kTextSingleLine);
  TextBox(sf, 2, T(*s, kStrAuthorLine), kRowX, 152, 660, 20, kMuted, kTextSingleLine);
  int x = kRowX;
  // Link i pairs command kCmdLink0 + i with string kStrLinkSource + i, so both sequences must keep
  // the same order.
  for (int i = 0; i < 3; ++i)
    x += Link(p, kCmdLink0 + i, T(*s, kStrLinkSource + i), x, 184, true) + 30;
  SectionTitle(p, T(*s, kStrCredits), 226);
  static const char* const credits[][2] = {
      {"Public NV2A and APU hardware research",
       "NV2A and APU behavior the renderer and audio follow"},
      {"nxdk", "Xbox kernel export list (CC0)"},
      {"XboxDevWiki", "XBE, kernel and hardware documentation"},
      {"envytools", "NV2A documentation"},
      {"RenderDoc", "Capture API header (MIT)"},
      {"Josefin Sans, Shippori Mincho, Yuji", "SIL OFL 1.1"}};
  // The count must match the credits table. Six rows of 28 end at 426, just above the line at 430,
  // so another row needs everything below to move.
  for (int i = 0; i < 6; ++i) {
    int y = 258 + i * 28;
    TextBox(sf, 2, credits[i][0], kRowX, y, 400, 20, kInk, kTextSingleLine | kTextEndEllipsis);
    TextBox(sf, 2, credits[i][1], 780, y, 412, 20, kMuted, kTextSingleLine | kTextEndEllipsis);
    HRule(&sf->canvas, kRowX, y + 24, 818);
  }
  TextBox(sf, 2, T(*s, kStrFullList), kRowX, 430, 600, 20, kDim, kTextSingleLine);
  SectionTitle(p, T(*s, kStrLegal), 466);
  for (int i = 0; i < 4; ++i)
    TextBox(sf, 2, T(*s, kStrLegal1 + i), kRowX, 500 + i * 24, 818, 20, kMuted,
            kTextSingleLine | kTextEndEllipsis);
}

// Shows the widgets in fixed states, independent of settings and game. Its ids start at
// kCmdGallery, 910, away from the page commands and list options, so hover and press can be tried
// without naming a real command.
void WidgetGallery(LauncherState* s, Painter* p) {
  Surface* sf = &s->surface;
  int y = 100;
  // Captures y by reference: each heading moves the running position down by 36, and the code
  // after it adds the height of its own widgets.
  auto heading = [&](int text) {
    Kicker(s, text, 92, y);
    y += 36;
  };
  heading(kStrGalleryPrimary);
  PrimaryButton(p, 910, T(*s, kStrTabPlay), "始", 92, y, 232, 60, true);
  PrimaryButton(p, 911, T(*s, kStrDiscImageButton), "", 344, y, 250, 60, true);
  PrimaryButton(p, 912, T(*s, kStrGalleryDisabled), "", 614, y, 232, 60, false);
  y += 100;
  heading(kStrGallerySecondary);
  SecondaryButton(p, 913, T(*s, kStrFolderButton), 92, y, 220, 58, true);
  SecondaryButton(p, 914, T(*s, kStrGalleryDisabled), 332, y, 220, 58, false);
  int lx = 580;
  lx += Link(p, 915, T(*s, kStrGalleryLink), lx, y + 20, true) + 30;
  Link(p, 916, T(*s, kStrChange), lx, y + 20, true);
  y += 98;
  heading(kStrGallerySwitches);
  Switch(p, 920, 92, y, true, true);
  Switch(p, 921, 160, y, false, true);
  Switch(p, 922, 228, y, true, false);
  ProgressBar(p, 320, y + 10, 400, 620);
  Chevron(&sf->canvas, 760, y + 7, kAccent);
}

}  // namespace

void PaintInterface(LauncherState* s) {
  Surface* sf = &s->surface;
  // The regions are rebuilt with the picture, so a control that is not drawn this time cannot be
  // hit. Hover and pressed come from the state as the last input left it.
  s->hits.clear();
  Painter painter{sf, &s->hits, s->hover, s->pressed};
  Painter* p = &painter;
  bool landscape = s->demo != kDemoWidgets && s->page == kPagePlay;
  DrawPageBackground(s, !landscape);
  if (s->demo == kDemoWidgets) {
    WidgetGallery(s, p);
  } else {
    switch (s->page) {
      case kPagePlay:
        // A running import replaces both other Play screens, whether or not a game is already
        // present. This break leaves the switch, so the update banner is not painted over the
        // import screen.
        if (CurrentImport(*s).state == ImportState::Running) {
          ImportScreen(s, p);
          break;
        }
        if (!s->game_present)
          ImportYourGame(s, p);
        else
          PlayScreen(s, p);
        PaintUpdateBanner(s, p);
        break;
      case kPageGraphics:
        GraphicsPage(s, p);
        break;
      case kPageAudio:
        AudioPage(s, p);
        break;
      case kPageControls:
        ControlsPage(s, p);
        break;
      case kPageAdvanced:
        if (s->log_view)
          LogView(s, p);
        else
          AdvancedPage(s, p);
        break;
      case kPageAbout:
        AboutPage(s, p);
        break;
    }
  }
  TopBar(s, p);
  // Must stay last: the panel covers rows below its own, and its hit regions are appended after
  // theirs.
  OpenList(s, p);
}

}  // namespace orv
