// The interface's side of the artwork.
#include "launcher/art/art_view.h"

#include <string>

#include "launcher/art/game_art.h"
#include "launcher/art/landscape.h"
#include "launcher/draw/theme.h"
#include "launcher/platform/window.h"
#include "launcher/ui/launcher_ui.h"
#include "platform/platform.h"

namespace orv {

namespace {

// Positions and widths only: DrawGameLogo derives both heights from the images, so their
// proportions are kept.
constexpr int kLogoX = 66, kLogoY = 250, kLogoWidth = 560;
constexpr int kSecondLineX = 206, kSecondLineY = 456, kSecondLineWidth = 290;
constexpr int kLogoOpacity = 245, kSecondLineOpacity = 255;

bool ArtWanted(const LauncherState& s) {
  return s.store.settings.game_art && !s.game_art_disabled && s.game_present && s.game.valid;
}

// Keeps the text before the last separator: "D:/games/default.xbe" gives "D:/games". A separator
// at the very start is kept, so "/default.xbe" gives "/", and a bare file name gives an empty
// folder.
std::string GameFolder(const LauncherState& s) {
  const std::string& xbe = s.store.settings.xbe;
  size_t cut = xbe.size();
  while (cut > 0 && !plat::IsPathSeparator(xbe[cut - 1])) --cut;
  return cut > 1 ? xbe.substr(0, cut - 1) : xbe.substr(0, cut);
}

// Called on the loader's worker thread, so it only posts a message; the window thread does the
// rest through TakeNewGameArt.
void NotifyWindow() {
  lplat::PostArtReady();
}

void SetIconFromArt(const LauncherState& s) {
  const ArtImage* emblem = ArtWanted(s) ? ArtSlot(kSlotEmblem) : nullptr;
  if (!emblem) {
    lplat::SetWindowIcons(nullptr, 0, nullptr, 0);
    return;
  }
  int large = 0, small = 0;
  lplat::IconSizes(&large, &small);
  std::vector<uint32_t> big = EmblemIcon(*emblem, large), little = EmblemIcon(*emblem, small);
  lplat::SetWindowIcons(big.data(), large, little.data(), small);
}

// Image i of the slideshow is slot kSlotEmblem + i, so those three slots must stay consecutive.
Slideshow CurrentSlideshow(const LauncherState& s) {
  bool available[3];
  for (int i = 0; i < 3; ++i) available[i] = ArtSlot(kSlotEmblem + i) != nullptr;
  return SlideshowAt(s.anim_clock, available);
}

}  // namespace

void ReloadGameArt(LauncherState* s) {
  ResetBackgrounds(&s->backgrounds);
  if (ArtWanted(*s))
    StartGameArt(GameFolder(*s), NotifyWindow);
  else
    StopGameArt();
  // Both branches have joined the previous worker by now, so its results, or the step StopGameArt
  // makes, are not mistaken for new ones later.
  s->art_generation = GameArtGeneration();
  SetIconFromArt(*s);
}

bool TakeNewGameArt(LauncherState* s) {
  // Slots can be read only once the load is done; the generation then tells whether this state has
  // seen them.
  if (!GameArtDone() || GameArtGeneration() == s->art_generation) return false;
  s->art_generation = GameArtGeneration();
  ResetBackgrounds(&s->backgrounds);
  SetIconFromArt(*s);
  return true;
}

bool GameArtInUse(const LauncherState& s) {
  if (!ArtWanted(s)) return false;
  // The two logo slots are masks drawn over the page, so they do not count as a background.
  for (int i = 0; i < kArtSlots; ++i)
    if (i != kSlotLogo && i != kSlotLogoSecondLine && ArtSlot(i)) return true;
  return false;
}

void DrawPageBackground(LauncherState* s, bool inner) {
  // New results must be taken in first, or the page would be composed from caches built with the
  // earlier art.
  TakeNewGameArt(s);
  Slideshow show = ArtWanted(*s) ? CurrentSlideshow(*s) : Slideshow{};
  ComposeBackground(&s->backgrounds, &s->surface.canvas, inner, show, s->anim_clock);
}

bool DrawGameLogo(LauncherState* s) {
  const ArtImage* logo = ArtWanted(*s) ? ArtSlot(kSlotLogo) : nullptr;
  if (!logo) return false;
  // The logo fades out as the emblem fades in: an emblem weight of 0.25 leaves the logo 0.75 of
  // its opacity.
  float fade = 1 - EmblemWeight(CurrentSlideshow(*s));
  Canvas* c = &s->surface.canvas;
  // A mask of 512 by 256 drawn 560 wide becomes 256 * 560 / 512 = 280 high.
  int h = logo->height * kLogoWidth / logo->width;
  DrawMask(c, logo->mask.data(), logo->width, logo->height, kLogoX, kLogoY, kLogoWidth, h, kInk,
           static_cast<int>(kLogoOpacity * fade + 0.5f));
  if (const ArtImage* line = ArtSlot(kSlotLogoSecondLine)) {
    int lh = line->height * kSecondLineWidth / line->width;
    DrawMask(c, line->mask.data(), line->width, line->height, kSecondLineX, kSecondLineY,
             kSecondLineWidth, lh, kAccent, static_cast<int>(kSecondLineOpacity * fade + 0.5f));
  }
  return true;
}

// Polls in steps of 20 ms; a timeout of 0 returns at once.
void WaitForGameArt(int timeout_ms) {
  for (int waited = 0; !GameArtDone() && waited < timeout_ms; waited += 20) plat::SleepMs(20);
}

}  // namespace orv
