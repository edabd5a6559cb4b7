// The composite widgets the pages are built from. Every enabled widget registers a hit region
// with its command id while it is drawn.
#pragma once

#include <string>
#include <vector>

#include "launcher/draw/fonts.h"

namespace orv {

constexpr size_t kMaxHitRegions = 200;

struct HitRegion {
  int x, y, w, h;  // logical units
  int id;
};

struct Painter {
  Surface* surface;
  std::vector<HitRegion>* hits;
  int hover = 0;    // id under the mouse
  int pressed = 0;  // id where the left button went down
};

// Regions beyond the 200th are dropped.
void AddHit(Painter* p, int x, int y, int w, int h, int id);
// The last registered region that contains the point, or 0.
int HitTest(const std::vector<HitRegion>& hits, int x, int y);

void PrimaryButton(Painter* p, int id, const std::string& label, const std::string& kanji, int x,
                   int y, int w, int h, bool enabled);
void SecondaryButton(Painter* p, int id, const std::string& label, int x, int y, int w, int h,
                     bool enabled);
// Returns the link's width.
int Link(Painter* p, int id, const std::string& label, int x, int y, bool enabled);
// A tab of the top bar (64 units tall) at x; returns its width.
int Tab(Painter* p, int id, const std::string& label, int x, bool active);
void Switch(Painter* p, int id, int x, int y, bool on, bool enabled);
void ProgressBar(Painter* p, int x, int y, int w, int permille);
// A row of key caps ("|" between keys) from x; returns the width used.
int KeyCaps(Painter* p, const std::string& keys, int x, int y);
void Bullet(Painter* p, int cx, int cy, uint32_t colour);
// Section title: a short accent rule, the title in capitals, and a rule below.
void SectionTitle(Painter* p, const std::string& title, int y);

}  // namespace orv
