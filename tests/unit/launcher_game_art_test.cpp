// The game art: archives and bundles written by the test from pixels it chooses are read back
// into the art slots; damaged archives are refused with the reason and leave no art; the masks,
// the grading, the icon, the slideshow; and the Play page showing the art end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "launcher/art/art_view.h"
#include "launcher/art/game_art.h"
#include "launcher/ui/launcher_main.h"
#include "launcher/ui/launcher_ui.h"
#include "tests/unit/art_fixture.h"
#include "tests/unit/launcher_state_fixture.h"
#include "tests/unit/scratch.h"

namespace {

using art_fixture::Bytes;
namespace fx = art_fixture;

void WriteBytes(const std::string& path, const Bytes& b) {
  orv_test::WriteFile(path, std::string(b.begin(), b.end()));
}

uint32_t Rgb(uint32_t argb) {
  return argb & 0xFFFFFF;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

struct Loaded {
  orv::ArtImage slots[orv::kArtSlots];
  std::vector<std::string> lines;
};

Loaded LoadFrom(const orv_test::ScratchFolder& dir) {
  Loaded out;
  orv::LoadGameArt(dir.path().string(), out.slots, nullptr, &out.lines);
  return out;
}

TEST(GameArt, EverySlotComesFromTheArchivesPixels) {
  orv_test::ScratchFolder dir;
  WriteBytes(dir / "demo.afs", fx::DemoAfs());
  Loaded art = LoadFrom(dir);
  EXPECT_TRUE(art.lines.empty()) << art.lines[0];

  // Key art 0: cropped by its sprite to (128, 128)-(896, 512); each cell its palette colour.
  const orv::ArtImage& key0 = art.slots[orv::kSlotKeyArt0];
  ASSERT_EQ(key0.width, 768);
  ASSERT_EQ(key0.height, 384);
  for (int y : {0, 100, 383})
    for (int x : {0, 65, 767})
      EXPECT_EQ(key0.colour[y * 768 + x],
                Rgb(fx::KeyArtColour(fx::KeyArtIndex(x + 128, y + 128), 0)))
          << x << "," << y;
  // Key art 1: no sprite of its own, so whole.
  const orv::ArtImage& key1 = art.slots[orv::kSlotKeyArt1];
  ASSERT_EQ(key1.width, 1024);
  ASSERT_EQ(key1.height, 512);
  EXPECT_EQ(key1.colour[511 * 1024 + 1023], Rgb(fx::KeyArtColour(fx::KeyArtIndex(1023, 511), 1)));
  // The emblem: texture 4 is P8 but 256 x 256, so texture 5.
  const orv::ArtImage& emblem = art.slots[orv::kSlotEmblem];
  ASSERT_EQ(emblem.width, 512);
  EXPECT_EQ(emblem.colour[164 * 512 + 219], 0xE0C080u);
  EXPECT_EQ(emblem.colour[0], 0x102030u);
  // The logo: opaque white inside the band, transparent outside.
  const orv::ArtImage& logo = art.slots[orv::kSlotLogo];
  ASSERT_EQ(logo.width, 512);
  ASSERT_EQ(logo.height, 256);
  EXPECT_EQ(logo.mask[fx::kLogoTop * 512 + 5], 255);
  EXPECT_EQ(logo.mask[(fx::kLogoTop - 1) * 512 + 5], 0);
  EXPECT_EQ(logo.mask[(fx::kLogoBottom - 1) * 512 + 300], 255);
  // The second line: cut at the blank band under the word.
  EXPECT_EQ(art.slots[orv::kSlotLogoSecondLine].height, fx::kWordBottom);
  // The title background: white left half, black right half.
  const orv::ArtImage& title = art.slots[orv::kSlotTitleBackground];
  ASSERT_EQ(title.width, 512);
  EXPECT_EQ(title.colour[10 * 512 + 10], 0xFFFFFFu);
  EXPECT_EQ(title.colour[10 * 512 + 300], 0u);
}

TEST(GameArt, AFolderWithoutTheArchiveHasNoArtAndSaysWhy) {
  orv_test::ScratchFolder dir;
  Loaded art = LoadFrom(dir);
  for (const orv::ArtImage& slot : art.slots) EXPECT_TRUE(slot.empty());
  for (const char* piece : {"key art", "emblem", "logo", "logo OSTREL", "title background"})
    EXPECT_TRUE(
        Contains(art.lines, std::string("orv-launcher: game art: ") + piece + " not available\n"))
        << piece;
  EXPECT_TRUE(Contains(art.lines, "demo.afs: demo.spr: cannot be opened"));
}

// Archive damage, each a change to a good archive, and the reason it is refused with.
TEST(GameArt, DamagedArchivesAreRefusedWithTheReason) {
  const Bytes good = fx::Archive({{"demo.spr", fx::DemoSpr()}});
  const size_t table = 8, names_at = table + 8;  // one entry: the name table's location follows
  struct Case {
    const char* what;
    std::function<void(Bytes*)> damage;
    const char* reason;
  } cases[] = {
      {"truncated to a few bytes", [](Bytes* b) { b->resize(6); }, "not an AFS archive"},
      {"truncated in the table", [](Bytes* b) { b->resize(12); }, "entry table past the end"},
      {"truncated in the data", [](Bytes* b) { b->resize(b->size() / 2); },
       "name table past the end"},
      {"bad magic", [](Bytes* b) { (*b)[0] = 'X'; }, "not an AFS archive"},
      {"no entries", [](Bytes* b) { fx::Set32(b, 4, 0); }, "entry count out of range"},
      {"too many entries", [](Bytes* b) { fx::Set32(b, 4, 65536); }, "entry count out of range"},
      {"count whose table wraps 32 bits", [](Bytes* b) { fx::Set32(b, 4, 0x20000000); },
       "entry count out of range"},
      {"entry offset past the end",
       [&](Bytes* b) { fx::Set32(b, table, static_cast<uint32_t>(good.size())); },
       "entry past the end"},
      {"entry offset and size wrapping 32 bits",
       [&](Bytes* b) {
         fx::Set32(b, table, 0xFFFFF000u);
         fx::Set32(b, table + 4, 0x2000u);
       },
       "entry past the end"},
      {"entry larger than 16 MiB", [&](Bytes* b) { fx::Set32(b, table + 4, 0x1000001u); },
       "entry empty or larger than 16 MiB"},
      {"empty entry", [&](Bytes* b) { fx::Set32(b, table + 4, 0); },
       "entry empty or larger than 16 MiB"},
      {"name table past the end",
       [&](Bytes* b) { fx::Set32(b, names_at, static_cast<uint32_t>(good.size()) - 8); },
       "name table past the end"},
      {"name table offset and size wrapping 32 bits",
       [&](Bytes* b) {
         fx::Set32(b, names_at, 0xFFFFFFF0u);
         fx::Set32(b, names_at + 4, 0x100u);
       },
       "name table past the end"},
      {"name table shorter than its records", [&](Bytes* b) { fx::Set32(b, names_at + 4, 47); },
       "name table past the end"},
      {"entry under another name", [&](Bytes* b) { (*b)[b->size() - 48] = 'X'; }, "no such entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = good;
    c.damage(&damaged);
    orv_test::ScratchFolder dir;
    WriteBytes(dir / "demo.afs", damaged);
    Loaded art = LoadFrom(dir);
    for (const orv::ArtImage& slot : art.slots) EXPECT_TRUE(slot.empty());
    EXPECT_TRUE(Contains(art.lines, std::string("demo.afs: demo.spr: ") + c.reason))
        << (art.lines.empty() ? "" : art.lines[0]);
    EXPECT_TRUE(Contains(art.lines, "orv-launcher: game art: key art not available\n"));
    // The same bytes in memory give the same verdict.
    uint64_t offset = 0, size = 0;
    EXPECT_NE(orv::FindAfsEntry(damaged.data(), damaged.size(), "demo.spr", &offset, &size),
              orv::kArtOk);
  }
}

// Bundle and texture damage: only the pieces concerned go missing.
TEST(GameArt, DamagedTexturesLeaveOnlyTheirSlotsEmpty) {
  std::vector<uint32_t> grey(256, 0xFF808080u);
  auto key = [&] { return fx::P8Texture(1024, 512, fx::KeyArtIndex, grey); };
  auto logo = [&] {
    return fx::P8Texture(
        512, 256, [](int, int) { return 1; }, grey);
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<fx::Texture>*)> damage;
    std::vector<int> missing;  // slots
  } cases[] = {
      {"key art 0 in another format",
       [](std::vector<fx::Texture>* t) { (*t)[0].format = 0x0C; },
       {orv::kSlotKeyArt0}},
      {"key art 0 of another size",
       [](std::vector<fx::Texture>* t) { (*t)[0].height = 256; },
       {orv::kSlotKeyArt0}},
      {"key art 1 data past the bundle",
       [](std::vector<fx::Texture>* t) { (*t)[1].data_offset_bias = 0x7FFFFFFFu; },
       {orv::kSlotKeyArt1}},
      {"key art 1 data offset wrapping 32 bits",
       [](std::vector<fx::Texture>* t) { (*t)[1].data_offset = 0xFFFFFFF0u; },
       {orv::kSlotKeyArt1}},
      {"logo without a palette",
       [](std::vector<fx::Texture>* t) { (*t)[2].palette.clear(); },
       {orv::kSlotLogo}},
      {"logo palette past the bundle",
       [](std::vector<fx::Texture>* t) { (*t)[2].palette_offset_bias = 0x40000000u; },
       {orv::kSlotLogo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fx::Texture> t{key(), key(), logo()};
    c.damage(&t);
    Bytes spr = fx::Bundle(t, {});
    orv::XprBundle bundle;
    ASSERT_TRUE(orv::ParseXprBundle(spr.data(), spr.size(), &bundle));
    const struct {
      int slot;
      uint32_t n, w, h;
    } pieces[] = {{orv::kSlotKeyArt0, 0, 1024, 512},
                  {orv::kSlotKeyArt1, 1, 1024, 512},
                  {orv::kSlotLogo, 2, 512, 256}};
    for (const auto& p : pieces) {
      std::vector<uint8_t> rgba;
      bool want = std::find(c.missing.begin(), c.missing.end(), p.slot) == c.missing.end();
      EXPECT_EQ(orv::FetchTexture(bundle, p.n, orv::kP8Format, p.w, p.h, &rgba), want) << p.slot;
      if (want) {
        EXPECT_EQ(rgba[4 * 1000], 0x80);
      }
    }
  }
}

TEST(GameArt, BrokenBundleHeadersAreRefusedOrCutShort) {
  Bytes good = fx::Bundle({fx::P8Texture(64, 64, [](int, int) { return 0; }, {0xFF000000u})},
                          {{0, 0, 1, 1, 0, 64, 64}});
  orv::XprBundle bundle;
  ASSERT_TRUE(orv::ParseXprBundle(good.data(), good.size(), &bundle));
  ASSERT_EQ(bundle.resources.size(), 2u);
  struct Case {
    const char* what;
    std::function<void(Bytes*)> damage;
    bool parses;
    size_t resources;
  } cases[] = {
      {"not XPR0", [](Bytes* b) { (*b)[3] = '1'; }, false, 0},
      {"header size below 16", [](Bytes* b) { fx::Set32(b, 8, 12); }, false, 0},
      {"total size past the entry", [&](Bytes* b) { fx::Set32(b, 4, b->size() + 1); }, false, 0},
      {"total size below the header size", [](Bytes* b) { fx::Set32(b, 4, 20); }, false, 0},
      {"truncated", [](Bytes* b) { b->resize(10); }, false, 0},
      {"user data size wrapping 32 bits", [](Bytes* b) { fx::Set32(b, 16, 0xFFFFFFFCu); }, true, 0},
      {"user data past the headers", [](Bytes* b) { fx::Set32(b, 16, 0x10000u); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = good;
    c.damage(&damaged);
    EXPECT_EQ(orv::ParseXprBundle(damaged.data(), damaged.size(), &bundle), c.parses);
    if (c.parses) {
      EXPECT_EQ(bundle.resources.size(), c.resources);
    }
  }
}

// Bytes changed at random in the tables and headers of a small archive: whatever comes of it,
// the reader stays inside the file and the bundle (a fault here ends the test program).
TEST(GameArt, RandomDamageIsReadSafely) {
  std::vector<uint32_t> grey(256, 0xFF808080u);
  Bytes spr = fx::Bundle({fx::P8Texture(1024, 512, fx::KeyArtIndex, grey),
                          fx::P8Texture(
                              512, 128, [](int, int y) { return y < 20; }, grey)},
                         {{0, 0, 1, 1, 0, 1024, 512}});
  const Bytes good = fx::Archive({{"titlebg.spr", Bytes(64, 1)}, {"demo.spr", spr}});
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  orv_test::ScratchFolder dir;
  for (int round = 0; round < 100; ++round) {
    Bytes damaged = good;
    for (int k = 0; k < 4; ++k) {
      // The archive's tables (first 2 KiB), the bundle's headers, or the name table.
      size_t regions[3] = {0, 4096, damaged.size() - 96};
      size_t at = regions[next() % 3] + next() % 96;
      damaged[at] = static_cast<uint8_t>(next());
    }
    uint64_t offset = 0, size = 0;
    if (orv::FindAfsEntry(damaged.data(), damaged.size(), "demo.spr", &offset, &size) ==
        orv::kArtOk) {
      ASSERT_LE(offset + size, damaged.size());
      orv::XprBundle bundle;
      if (orv::ParseXprBundle(damaged.data() + offset, size, &bundle)) {
        std::vector<uint8_t> rgba;
        orv::FetchTexture(bundle, 0, orv::kP8Format, 1024, 512, &rgba);
        orv::FetchTexture(bundle, 1, orv::kP8Format, 512, 128, &rgba);
        orv::SpriteRect(bundle, 0, 1024, 512);
      }
    }
    WriteBytes(dir / "demo.afs", damaged);
    LoadFrom(dir);
  }
}

TEST(GameArt, SpriteRecordsPickTheRectangleAndRefuseNonsense) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto whole = orv::PixelRect{0, 0, 1024, 512};
  struct Case {
    const char* what;
    std::vector<fx::Sprite> sprites;
    orv::PixelRect want;
  } cases[] = {
      {"a quarter inset", {{0.25f, 0.25f, 0.75f, 0.75f, 0, 1024, 512}}, {256, 128, 768, 384}},
      // 0.0004882812 x 1024 = 0.49999995 rounds down; 0.00048828125 x 1024 = 0.5 rounds up.
      {"rounding half up", {{0.00048828125f, 0, 0.5f, 1, 0, 1024, 512}}, {1, 0, 512, 512}},
      {"edges beyond the texture clamp", {{-0.1f, 0, 1.2f, 1, 0, 1024, 512}}, {0, 0, 1024, 512}},
      {"other texture's record skipped",
       {{0, 0, 0.5f, 0.5f, 3, 1024, 512}, {0.5f, 0.5f, 1, 1, 0, 1024, 512}},
       {512, 256, 1024, 512}},
      {"record larger than the image skipped",
       {{0, 0, 1, 1, 0, 2048, 512}, {0, 0, 0.5f, 1, 0, 1024, 512}},
       {0, 0, 512, 512}},
      {"NaN edge stops the scan",
       {{nan, 0, 1, 1, 7, 1024, 512}, {0.25f, 0.25f, 0.75f, 0.75f, 0, 1024, 512}},
       whole},
      {"infinite edge refused", {{0, 0, inf, 1, 0, 1024, 512}}, whole},
      {"edge far outside refused", {{-1e9f, 0, 1e9f, 1, 0, 1024, 512}}, whole},
      {"empty rectangle stops the scan", {{0.5f, 0, 0.5f, 1, 0, 1024, 512}}, whole},
      {"zero size refused", {{0, 0, 1, 1, 0, 0, 512}}, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes spr = fx::Bundle({}, c.sprites);
    orv::XprBundle bundle;
    ASSERT_TRUE(orv::ParseXprBundle(spr.data(), spr.size(), &bundle));
    orv::PixelRect r = orv::SpriteRect(bundle, 0, 1024, 512);
    EXPECT_EQ(r.x0, c.want.x0);
    EXPECT_EQ(r.y0, c.want.y0);
    EXPECT_EQ(r.x1, c.want.x1);
    EXPECT_EQ(r.y1, c.want.y1);
  }
}

TEST(GameArt, InkMaskOfChosenColours) {
  // Values worked by hand from the mask's formula.
  struct Case {
    uint8_t r, g, b, a;
    int mask;
  } cases[] = {
      {255, 255, 255, 255, 255},  // opaque white: all ink
      {255, 255, 255, 0, 0},      // transparent
      {255, 255, 255, 140, 0},    // below the alpha threshold (0.55)
      {255, 255, 255, 185, 128},  // halfway up the alpha ramp
      {255, 0, 0, 255, 76},       // pure red: only its luminance 0.299 remains
      {0, 0, 0, 255, 255},        // black ink is ink too: no red in it
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> rgba{c.r, c.g, c.b, c.a};
    orv::ArtImage m = orv::InkMask(rgba, 1, 1);
    EXPECT_NEAR(m.mask[0], c.mask, 1) << int(c.r) << " " << int(c.g) << " " << int(c.a);
  }
}

TEST(GameArt, InkGradingOfChosenColours) {
  // Worked by hand: black becomes the paper, white the ink's cream, red the accent's tone.
  struct Case {
    uint32_t in, out;
  } cases[] = {{0x000000, 0x13110F}, {0xFFFFFF, 0xCEC7B8}, {0xFF0000, 0x632019}};
  for (const Case& c : cases) {
    uint32_t got = orv::InkGrade(c.in);
    for (int shift = 0; shift <= 16; shift += 8)
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF),
                  static_cast<int>((c.out >> shift) & 0xFF), 1)
          << std::hex << c.in << " gave " << got;
  }
}

TEST(GameArt, SecondLineIsCutOnlyWhenMarksFollowTheGap) {
  auto mask = [](std::initializer_list<std::pair<int, int>> bands) {
    orv::ArtImage m;
    m.width = 8;
    m.height = 40;
    m.mask.assign(8 * 40, 0);
    for (auto [top, bottom] : bands)
      for (int y = top; y < bottom; ++y)
        for (int x = 0; x < 8; ++x) m.mask[y * 8 + x] = 200;
    return m;
  };
  struct Case {
    const char* what;
    orv::ArtImage m;
    int height;
  } cases[] = {
      {"word, gap, marks", mask({{5, 15}, {25, 28}}), 15},
      {"word alone", mask({{5, 15}}), 40},
      {"a gap two rows under the first is not a cut", mask({{5, 7}, {8, 20}}), 40},
      {"empty", mask({}), 40},
  };
  for (Case& c : cases) {
    orv::TrimSecondLine(&c.m);
    EXPECT_EQ(c.m.height, c.height) << c.what;
    EXPECT_EQ(c.m.mask.size(), static_cast<size_t>(c.m.height * 8)) << c.what;
  }
}

TEST(GameArt, IconIsTheEmblemsBrightenedCentre) {
  orv::ArtImage emblem;
  emblem.width = emblem.height = 512;
  // Inside the icon's square (214 +- 126, 164 +- 126) a colour, outside another.
  emblem.colour.assign(512 * 512, 0xFFFFFF);
  for (int y = 38; y < 290; ++y)
    for (int x = 88; x < 340; ++x) emblem.colour[y * 512 + x] = 0x406080;
  std::vector<uint32_t> icon = orv::EmblemIcon(emblem, 16);
  ASSERT_EQ(icon.size(), 256u);
  // 0x40, 0x60, 0x80 times 5/4.
  for (uint32_t p : icon) EXPECT_EQ(p, 0x5078A0u);
  emblem.colour.assign(512 * 512, 0xF0F0F0);
  EXPECT_EQ(orv::EmblemIcon(emblem, 32)[100], 0xFFFFFFu);  // limited to 255
}

TEST(GameArt, SlideshowHoldsThenCrossfades) {
  const bool all[3] = {true, true, true}, keys[3] = {false, true, true},
             one[3] = {false, false, true}, none[3] = {false, false, false};
  struct Case {
    const bool* available;
    float t;
    int current, next;
    float weight;
  } cases[] = {
      {all, 0, 0, 1, 0},          {all, 13.9f, 0, 1, 0},
      {all, 14.6f, 0, 1, 0.5f},                                   // halfway through the 1.2 s fade
      {all, 15.3f, 1, 2, 0},      {all, 3 * 15.2f + 1, 0, 1, 0},  // around again
      {keys, 15.2f + 2, 2, 1, 0}, {one, 100, 2, -1, 0},
      {none, 5, -1, -1, 0},
  };
  for (const Case& c : cases) {
    orv::Slideshow s = orv::SlideshowAt(c.t, c.available);
    EXPECT_EQ(s.current, c.current) << c.t;
    EXPECT_EQ(s.next, c.next) << c.t;
    EXPECT_NEAR(s.weight, c.weight, 1e-4) << c.t;
  }
  orv::Slideshow fading = orv::SlideshowAt(14.6f, all);
  EXPECT_NEAR(orv::EmblemWeight(fading), 0.5f, 1e-4);
}

// ---- the interface showing it
// -----------------------------------------------------------------------

// The smallest XBE that the launcher's check takes for a game.
Bytes MinimalXbe() {
  Bytes x(4096, 0);
  x[0] = 'X', x[1] = 'B', x[2] = 'E', x[3] = 'H';
  fx::Set32(&x, 0x104, 0x10000);
  fx::Set32(&x, 0x118, 0x10000 + 0x200);
  return x;
}

class ArtPages : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_test::StartLauncherState(&s, dir, dir / "orv-loader");
    WriteBytes(dir / "game/default.xbe", MinimalXbe());
    s.store.settings.xbe = dir / "game/default.xbe";
  }
  void TearDown() override { orv::StopGameArt(); }
  void Load() {
    orv::RefreshGame(&s);
    orv::WaitForGameArt(60000);
    ASSERT_TRUE(orv::GameArtDone());
  }
  std::vector<uint32_t> Paint(orv::Page page, float clock) {
    s.page = page;
    s.anim_clock = clock;
    orv::PaintInterface(&s);
    return s.surface.canvas.pixels;
  }
  void Save(const std::vector<uint32_t>& pixels, const char* name) {
    const char* keep = std::getenv("ORV_TEST_PICTURES");
    std::string path = keep ? std::string(keep) + "/" + name : dir / name;
    orv::WriteBmp(path.c_str(), pixels.data(), 1240, 700);
  }
  orv_test::ScratchFolder dir;
  orv::LauncherState s;
};

TEST_F(ArtPages, PlayPageShowsTheArchivesPictures) {
  WriteBytes(dir / "game/demo.afs", fx::DemoAfs());
  Load();
  ASSERT_TRUE(orv::ArtSlot(orv::kSlotEmblem));
  EXPECT_TRUE(orv::GameArtInUse(s));
  std::vector<uint32_t> emblem = Paint(orv::kPagePlay, 0);
  std::vector<uint32_t> key0 = Paint(orv::kPagePlay, 15.2f + 1);
  std::vector<uint32_t> graphics = Paint(orv::kPageGraphics, 0);
  Save(emblem, "art-emblem.bmp");
  Save(key0, "art-key0.bmp");
  Save(graphics, "art-graphics.bmp");
  // The emblem is 540 units tall centred at x 910 from y 44: its disc (centre 219, 164 of 512,
  // radius 100) lies around (910 - 270 + 219 x 540/512, 44 + 164 x 540/512) = (871, 217), in the
  // disc's colour plus the paper; the ground around it is the emblem's dark colour plus paper.
  auto px = [](const std::vector<uint32_t>& p, int x, int y) { return p[y * 1240 + x]; };
  EXPECT_EQ(px(emblem, 871, 217), 0xF3D18Fu);   // 0xE0C080 + (19, 17, 15)
  EXPECT_EQ(px(emblem, 1100, 395), 0x23313Fu);  // 0x102030 + (19, 17, 15)
  // Key art 0 is graded into the launcher's inks: its cell there, (73, 182, 64), keeps only a
  // trace of its green.
  uint32_t k = px(key0, 1000, 300);
  int r = (k >> 16) & 0xFF, g = (k >> 8) & 0xFF, b = k & 0xFF;
  EXPECT_LT(std::max({r, g, b}) - std::min({r, g, b}), 30) << std::hex << k;
  EXPECT_GT(g, 60) << std::hex << k;
  // The logo replaces the text logo: its white band (rows 64-191 of 256, drawn 560 wide at
  // (66, 250)) is ink at opacity 245 over the key art, and fades out while the emblem shows.
  uint32_t logo = px(key0, 300, 390);
  for (int shift = 0; shift <= 16; shift += 8)
    EXPECT_NEAR(static_cast<int>((logo >> shift) & 0xFF),
                static_cast<int>((0xEFE7D6u >> shift) & 0xFF), 12)
        << std::hex << logo;
  EXPECT_EQ(px(emblem, 300, 390), 0x13110Fu);
  // Inner pages: the title background's white half tints the left column faintly.
  s.store.settings.game_art = false;
  orv::ReloadGameArt(&s);
  std::vector<uint32_t> plain_graphics = Paint(orv::kPageGraphics, 0);
  EXPECT_GT(px(graphics, 40, 650) & 0xFF, px(plain_graphics, 40, 650) & 0xFF);
  EXPECT_EQ(px(graphics, 1100, 650), px(plain_graphics, 1100, 650));
  EXPECT_FALSE(orv::GameArtInUse(s));
  EXPECT_EQ(orv::ArtSlot(orv::kSlotEmblem), nullptr);
}

TEST_F(ArtPages, NoGameArtOptionKeepsTheProceduralArtwork) {
  WriteBytes(dir / "game/demo.afs", fx::DemoAfs());
  s.game_art_disabled = true;
  Load();
  EXPECT_FALSE(orv::GameArtInUse(s));
  EXPECT_EQ(orv::ArtSlot(orv::kSlotEmblem), nullptr);
}

TEST_F(ArtPages, SameStateGivesTheSamePixels) {
  WriteBytes(dir / "game/demo.afs", fx::DemoAfs());
  Load();
  // In the middle of a crossfade, with the mist drifting.
  std::vector<uint32_t> a = Paint(orv::kPagePlay, 14.5f);
  orv::ReloadGameArt(&s);  // a new load and new caches
  orv::WaitForGameArt(60000);
  EXPECT_EQ(Paint(orv::kPagePlay, 14.5f), a);
}

}  // namespace
