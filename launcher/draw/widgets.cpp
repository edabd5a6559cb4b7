/*
 * Draws the pages' controls with the canvas and text primitives and records where the live ones
 * can be clicked. The Painter carries the state they share: the surface, the hit list and the ids
 * under the mouse and the button. A control compares its id with these to pick its colours, draws
 * itself, then hands its bounds to AddHit unless it is disabled. HitTest later turns a mouse
 * position back into an id, and since the newest region wins, drawing order is also click
 * priority.
 */
#include "launcher/draw/widgets.h"

#include "launcher/draw/theme.h"

namespace orv {

// A widget whose region is dropped is still drawn, but the mouse no longer reaches it.
void AddHit(Painter* p, int x, int y, int w, int h, int id) {
  if (p->hits->size() >= kMaxHitRegions) return;
  p->hits->push_back(HitRegion{x, y, w, h, id});
}

// Scans from the back so that what was drawn last wins. The right and bottom edges are exclusive:
// x 10 with w 5 covers 10 to 14, so touching regions never share a point. A result of 0 means no
// hit, so a widget needs a non-zero id.
int HitTest(const std::vector<HitRegion>& hits, int x, int y) {
  for (size_t i = hits.size(); i-- > 0;) {
    const HitRegion& r = hits[i];
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return r.id;
  }
  return 0;
}

void PrimaryButton(Painter* p, int id, const std::string& label, const std::string& kanji, int x,
                   int y, int w, int h, bool enabled) {
  Surface* s = p->surface;
  bool hovered = enabled && p->hover == id;
  // The pressed colour needs the mouse to be still over the button; dragging off it returns the
  // fill to the plain accent.
  uint32_t fill = !enabled                      ? kDisabledButton
                  : hovered && p->pressed == id ? kAccentPressed
                  : hovered                     ? kAccentHover
                                                : kAccent;
  FillRect(&s->canvas, x, y, w, h, fill);
  FrameRect(&s->canvas, x + 4, y + 4, w - 8, h - 8, kButtonText, enabled ? 72 : 30);
  std::string caps = Caps(label);
  bool show_kanji = !kanji.empty() && s->fonts.kanji;
  int kanji_w = show_kanji ? TextWidth(s, kKanjiSlot, kanji) : 0;
  // Keeps 16 units free on each side, plus 18 between label and kanji. With w 300 and kanji 40
  // wide, the label gets 300 - 32 - 58 = 210.
  int room = w - 32 - (show_kanji ? kanji_w + 18 : 0);
  int slot = 9;
  float spacing = 0.52f;
  if (!FitSpacing(s, slot, caps, room, &spacing)) {
    slot = 4;
    // The failed attempt has already lowered the spacing, so it starts again from 0.52 for the
    // other slot.
    spacing = 0.52f;
    FitSpacing(s, slot, caps, room, &spacing);
  }
  int label_w = SpacedWidth(s, slot, caps, spacing);
  int total = label_w + (show_kanji ? 18 + kanji_w : 0);
  // Label, gap and kanji are centred as one group; without kanji the label is centred alone.
  int lx = x + (w - total) / 2;
  uint32_t colour = enabled ? kButtonText : kDim;
  SpacedText(s, slot, caps, lx, y, h, spacing, colour);
  if (show_kanji) {
    uint32_t kc = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      uint32_t a = (colour >> shift) & 0xFF, b = (kAccent >> shift) & 0xFF;
      // Mixes each channel from 166 parts label colour and 90 parts accent. The weights add up to
      // 256, so no channel can spill into the next: enabled red gives (251 * 166 + 210 * 90) / 256
      // = 236.
      kc |= ((a * 166 + b * 90) / 256) << shift;
    }
    TextBox(s, kKanjiSlot, kanji, lx + label_w + 18, y, kanji_w + 4, h, kc,
            kTextSingleLine | kTextVCenter);
  }
  if (enabled) AddHit(p, x, y, w, h, id);
}

void SecondaryButton(Painter* p, int id, const std::string& label, int x, int y, int w, int h,
                     bool enabled) {
  Surface* s = p->surface;
  bool hovered = enabled && p->hover == id;
  if (hovered) BlendRect(&s->canvas, x, y, w, h, kInk, 10);
  FrameRect(&s->canvas, x, y, w, h, kInk, !enabled ? 30 : hovered ? 150 : 82);
  std::string caps = Caps(label);
  int tw = SpacedWidth(s, 4, caps, 0.3f);
  SpacedText(s, 4, caps, x + (w - tw) / 2, y, h, 0.3f, enabled ? kInk : kDim);
  if (enabled) AddHit(p, x, y, w, h, id);
}

// The click area reaches 4 units beyond the 16-unit line on every side, but the returned width is
// the text's alone.
int Link(Painter* p, int id, const std::string& label, int x, int y, bool enabled) {
  Surface* s = p->surface;
  bool hovered = enabled && p->hover == id;
  std::string caps = Caps(label);
  int w = SpacedWidth(s, 3, caps, 0.22f);
  uint32_t colour = !enabled ? kDim : hovered ? kAccentHover : kAccent;
  SpacedText(s, 3, caps, x, y, 16, 0.22f, colour);
  if (hovered) FillRect(&s->canvas, x, y + 14, w, 1, kAccentHover);
  if (enabled) AddHit(p, x - 4, y - 4, w + 8, 24, id);
  return w;
}

// An active tab ignores hover and still registers its region. Its underline takes row 63, the last
// of the bar's 64.
int Tab(Painter* p, int id, const std::string& label, int x, bool active) {
  Surface* s = p->surface;
  std::string caps = Caps(label);
  int w = SpacedWidth(s, 4, caps, 0.24f);
  uint32_t colour = active ? kInk : p->hover == id ? kMuted : kDim;
  SpacedText(s, 4, caps, x, 0, 64, 0.24f, colour);
  if (active) FillRect(&s->canvas, x, 63, w, 1, kAccent);
  AddHit(p, x - 8, 0, w + 16, 64, id);
  return w;
}

void Switch(Painter* p, int id, int x, int y, bool on, bool enabled) {
  Surface* s = p->surface;
  bool hovered = enabled && p->hover == id;
  uint32_t frame = !enabled ? kSwitchDisabled : on ? kAccent : hovered ? kMuted : kSwitchOff;
  uint32_t knob = !enabled ? kSwitchDisabled : on ? kAccent : kDim;
  RoundRect(&s->canvas, x, y, 44, 22, 11, frame, frame, 1, 255);
  // The 14-unit knob keeps 4 units to either end of the 44-unit track: it starts at x + 26 when on
  // and at x + 4 when off.
  int kx = on ? x + 44 - 4 - 14 : x + 44 - 4 - 14 - 22;
  RoundRect(&s->canvas, kx, y + 4, 14, 14, 7, knob, knob, 0, 255);
  if (enabled) AddHit(p, x - 4, y - 4, 52, 30, id);
}

void ProgressBar(Painter* p, int x, int y, int w, int permille) {
  // Clamping keeps the fill inside its track whatever the caller computes; 333 of 1000 on a
  // 300-unit bar fills 99.
  if (permille < 0) permille = 0;
  if (permille > 1000) permille = 1000;
  BlendRect(&p->surface->canvas, x, y, w, 2, kInk, kRuleOpacity);
  FillRect(&p->surface->canvas, x, y, w * permille / 1000, 2, kAccent);
}

int KeyCaps(Painter* p, const std::string& keys, int x, int y) {
  Surface* s = p->surface;
  int start = x;
  size_t pos = 0;
  // The <= lets the text after the last bar through, and an empty string still draws one cap.
  while (pos <= keys.size()) {
    size_t bar = keys.find('|', pos);
    if (bar == std::string::npos) bar = keys.size();
    std::string key = keys.substr(pos, bar - pos);
    int w = TextWidth(s, 2, key) + 16;
    if (w < 26) w = 26;
    FrameRect(&s->canvas, x, y, w, 22, kInk, 56);
    TextBox(s, 2, key, x, y, w, 22, kInk, kTextCenter | kTextSingleLine | kTextVCenter);
    x += w + 5;
    pos = bar + 1;
  }
  // Takes off the gap added after the last cap: two caps of minimum width advance x by 62 and
  // return 57.
  return x - 5 - start;
}

void Bullet(Painter* p, int cx, int cy, uint32_t colour) {
  Dot(&p->surface->canvas, static_cast<float>(cx), static_cast<float>(cy), 3, colour, 255);
}

void SectionTitle(Painter* p, const std::string& title, int y) {
  Surface* s = p->surface;
  FillRect(&s->canvas, 374, y + 6, 22, 1, kAccent);
  SpacedText(s, 3, Caps(title), 408, y - 2, 16, 0.26f, kMuted);
  HRule(&s->canvas, 374, y + 22, 818);
}

}  // namespace orv
