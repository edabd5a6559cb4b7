// Artwork read from the user's imported game: the AFS archive "demo.afs" beside default.xbe, the
// XPR0 bundles inside it, their P8 textures decoded with the shared texture decoder, and what the
// launcher makes of them (emblem, key art, logo masks, title background, window icon, slideshow
// and the backgrounds built from them). Loading runs on one worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// ---- the archive and its bundles ----------------------------------------------------------------

enum ArtError : int {
  kArtOk = 0,
  kArtNoFile = -1,
  kArtBadMagic = -2,
  kArtBadCount = -3,
  kArtTablePastEnd = -4,
  kArtNamesPastEnd = -5,
  kArtNoEntry = -6,
  kArtEntryPastEnd = -7,
  kArtEntryTooLarge = -8,
  kArtReadFailed = -9,
  kArtBadName = -10,
  kArtNoMemory = -11,
};
const char* ArtErrorText(int code);

constexpr uint32_t kAfsMaxCount = 65535;
constexpr uint32_t kAfsNameRecordBytes = 48;
constexpr uint32_t kAfsNameBytes = 32;
constexpr uint32_t kAfsMaxEntryBytes = 0x1000000;  // 16 MiB

// Finds the entry called name (1 to 32 characters) in an AFS archive held in memory, or read from
// a file; offsets and sizes are checked in 64-bit arithmetic against the archive's size.
int FindAfsEntry(const uint8_t* archive, uint64_t archive_size, const char* name, uint64_t* offset,
                 uint64_t* size);
int ReadAfsEntry(const char* archive_path, const char* name, std::vector<uint8_t>* out);

constexpr uint32_t kXprMaxHeaders = 4096;
constexpr uint32_t kXprEnd = 0xFFFFFFFF;
constexpr uint32_t kXprUserData = 0x80000000;
constexpr uint32_t kXprTypeTexture = 4;
constexpr uint32_t kXprTypePalette = 3;
constexpr uint32_t kP8Format = 0x0B;

// One resource header of an XPR0 bundle, at its byte offset.
struct XprResource {
  uint32_t type;    // bits 16-18 of the common word
  uint32_t offset;  // of the header within the bundle
};

// The headers of an XPR0 bundle and its first user-data block (the sprite table). False when the
// bundle is not an XPR0 bundle at all.
struct XprBundle {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint32_t header_size = 0;
  std::vector<XprResource> resources;
  const uint8_t* user_data = nullptr;
  uint32_t user_data_size = 0;
};
bool ParseXprBundle(const uint8_t* data, uint64_t size, XprBundle* out);

// Texture n of a bundle as RGBA bytes, when its format code is format and it decodes to exactly
// width x height with one face; false otherwise.
bool FetchTexture(const XprBundle& bundle, uint32_t n, uint32_t format, uint32_t width,
                  uint32_t height, std::vector<uint8_t>* rgba);

struct PixelRect {
  int x0, y0, x1, y1;
};
// The first valid sprite record of texture n that fits a w x h image, else the whole image.
PixelRect SpriteRect(const XprBundle& bundle, uint32_t n, int w, int h);

// ---- conversions
// ----------------------------------------------------------------------------------

// What one art slot holds: 0x00RRGGBB pixels, or an 8-bit mask.
struct ArtImage {
  int width = 0, height = 0;
  std::vector<uint32_t> colour;
  std::vector<uint8_t> mask;
  bool empty() const { return width <= 0 || height <= 0; }
};

enum ArtSlotId : int {
  kSlotEmblem = 0,
  kSlotKeyArt0,
  kSlotKeyArt1,
  kSlotLogo,
  kSlotLogoSecondLine,
  kSlotTitleBackground,
  kArtSlots
};

ArtImage ColourImage(const std::vector<uint8_t>& rgba, int width, const PixelRect& r);
ArtImage InkMask(const std::vector<uint8_t>& rgba, int width, int height);
// Cuts a logo's second line at the first blank band below it, when marks follow the band.
void TrimSecondLine(ArtImage* mask);
// The launcher's ink grading of a 0x00RRGGBB colour.
uint32_t InkGrade(uint32_t colour);

// Reads every slot from the game's folder; the names of the pieces that could not be made, and
// why, go to lines (one per line, as the debugger output shows them). cancel is tested before
// each file and piece.
void LoadGameArt(const std::string& folder, ArtImage slots[kArtSlots],
                 const std::atomic<bool>* cancel, std::vector<std::string>* lines);

// ---- the loader
// -----------------------------------------------------------------------------------

// Starts loading from the game's folder (cancelling and waiting for any earlier load), or stops
// and clears the slots. notify runs on the worker thread once its results are stored, unless
// cancelled.
void StartGameArt(const std::string& folder, void (*notify)());
void StopGameArt();
bool GameArtDone();
// Counts stored results, so that the window thread sees when new ones arrived.
uint32_t GameArtGeneration();
// Slot n once the worker has finished and the slot holds data, else null.
const ArtImage* ArtSlot(int n);

// ---- what the launcher shows
// ----------------------------------------------------------------------

// The window icon from the emblem: s x s pixels 0x00RRGGBB.
std::vector<uint32_t> EmblemIcon(const ArtImage& emblem, int s);

// Images among slots 0, 1 and 2 that cycle on the Play page.
struct Slideshow {
  int current = -1;  // slot, or -1 for none
  int next = -1;
  float weight = 0;  // crossfade toward next
};
constexpr float kSlideHoldSeconds = 14.0f;
constexpr float kSlideFadeSeconds = 1.2f;
Slideshow SlideshowAt(float t, const bool available[3]);
// How much of the emblem the slideshow shows now (0 to 1).
float EmblemWeight(const Slideshow& show);

// Play page backgrounds and the inner-page title background, into canvas-sized buffers.
void BuildEmblemBackground(const ArtImage& emblem, int width, int height, uint32_t* out);
void BuildKeyArtBackground(const ArtImage& art, int width, int height, uint32_t* out);
void AddTitleBackground(const ArtImage& title, int width, int height, uint32_t* glow);

}  // namespace orv
