// The presenter's plain work: the PNG writer, picture conversion, letterbox, title, frame rate and
// screenshot names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/present/picture.h"
#include "core/present/png.h"
#include "core/present/presenter.h"
#include "core/runtime/log.h"
#include "tests/unit/png_reader.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

// The run log of this test program, opened at the first call: refusals must be logged.
std::string LogText() {
  // Both statics are set up once and last until the program ends, so all callers read the same
  // growing log. Tests that expect a logged refusal call this function before they provoke it,
  // because the log is not open until then.
  static orv_test::ScratchFolder folder;
  static const int opened = OpenLog((folder / "run.log").c_str());
  if (opened != 0) return "";
  // Flushed before the read so that lines still held in a buffer are found too.
  FlushLog();
  return orv_test::ReadFile(folder / "run.log");
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = orv_test::ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A picture whose every pixel differs, with alpha bytes that must not reach the file.
std::vector<uint32_t> Gradient(int width, int height) {
  std::vector<uint32_t> pixels;
  // Row by row, as the encoder takes them. The pixel at x = 1, y = 0 is 0x07010001: alpha 7, red
  // 1, green 0, blue 1.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back((uint32_t((x * 7 + y) & 0xFF) << 24) | (uint32_t(x & 0xFF) << 16) |
                       (uint32_t(y & 0xFF) << 8) | uint32_t((x ^ y) & 0xFF));
  return pixels;
}

TEST(PngTest, ChecksumsMatchTheirPublishedCheckValues) {
  const char* digits = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
  const char* word = "Wikipedia";
  EXPECT_EQ(Adler32(reinterpret_cast<const uint8_t*>(word), 9), 0x11E60398u);
  // Long enough for the sums to need the modulus many times over.
  std::vector<uint8_t> ones(1 << 20, 0xFF);
  // PlainAdler32 reduces after each byte, so a sum that is reduced too late in the tested code
  // would show as a difference.
  EXPECT_EQ(Adler32(ones.data(), ones.size()), orv_test::PlainAdler32(ones));
}

TEST(PngTest, OnePixelFileHasTheMinimalLayout) {
  // The alpha of 0x80 has no place in an RGB file; the bytes checked below hold 12 34 56 and
  // nothing of it.
  const uint32_t pixel = 0x80123456;
  std::vector<uint8_t> file;
  ASSERT_EQ(EncodePng(&pixel, 1, 1, &file), 0);
  // 8 bytes of signature, 25 of IHDR (12 of framing and 13 of data), 27 of IDAT (12 and 15) and 12
  // of an empty IEND make 72.
  ASSERT_EQ(file.size(), 72u);
  EXPECT_EQ(orv_test::Big32(&file[8]), 13u);  // IHDR data
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "IHDR");
  // IHDR ends at 8 + 25 = 33, where the length of the next chunk starts; its type follows at 37
  // and its data at 41.
  EXPECT_EQ(orv_test::Big32(&file[33]), 15u);  // the zlib stream
  EXPECT_EQ(std::string(file.begin() + 37, file.begin() + 41), "IDAT");
  // The zlib header 78 01, a final stored block (01), its length 4 and the complement FFFB, both
  // low byte first, then the filter byte and the pixel. The four Adler-32 bytes that end the
  // stream are left to DecodePng below.
  const uint8_t stream[11] = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, memcmp(&file[41], stream, sizeof stream));
  EXPECT_EQ(std::string(file.begin() + 64, file.begin() + 68), "IEND");
  orv_test::DecodedPng png = orv_test::DecodePng(file);
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.rgb, std::vector<uint32_t>{0x123456});
}

TEST(PngTest, RoundTripThroughAnIndependentReader) {
  // Sizes around the 65535-byte stored block: one block, exactly one full block, several.
  struct Case {
    int width, height;
  } cases[] = {{3, 2}, {1456, 15}, {300, 300}, {4096, 7}, {1, 4096}};
  // The raw size is height * (1 + 3 * width). 1456x15 gives 15 * 4369 = 65535, exactly a full
  // block; 300x300 gives 270300, which needs five; 4096x7 gives 86023, which needs two. 3x2 and
  // 1x4096 stay within one.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<uint32_t> pixels = Gradient(c.width, c.height);
    std::vector<uint8_t> file;
    ASSERT_EQ(EncodePng(pixels.data(), c.width, c.height, &file), 0);
    orv_test::DecodedPng png = orv_test::DecodePng(file);
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, uint32_t(c.width));
    EXPECT_EQ(png.height, uint32_t(c.height));
    ASSERT_EQ(png.rgb.size(), pixels.size());
    // The mask removes the alpha that Gradient put in, since the test reader returns 0x00RRGGBB.
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(png.rgb[i], pixels[i] & 0xFFFFFF) << i;
  }
}

// The highest byte goes first, the order Big32 reads back.
void PutBig32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

void PutChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(file, uint32_t(data.size()));
  // The type and the data are gathered in one buffer because the CRC runs over both, while the
  // length written before them counts the data alone.
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  file->insert(file->end(), body.begin(), body.end());
  PutBig32(file, orv_test::BitwiseCrc32(body.data(), body.size()));
}

// A file put together here, field by field, so that each case can change one of them.
struct PngFields {
  uint8_t depth = 8, colour = 2, interlace = 0;
  uint8_t second_row_filter = 0;
  uint8_t block_type = 0;  // the BTYPE bits of the one deflate block
  bool wrong_adler = false;
};

std::vector<uint8_t> BuildPng(const PngFields& f) {
  // Colour type 6 carries a fourth byte, alpha, in each pixel; any other value here is laid out as
  // three.
  const int width = 2, height = 2, channels = f.colour == 6 ? 4 : 3;
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // The first row keeps filter 0, so a reader that checks just the first row would miss the
    // changed one.
    raw.push_back(y == 1 ? f.second_row_filter : 0);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) raw.push_back(uint8_t(0x10 * (y * 2 + x) + c));
  }
  // A final block with its length and complement. Three channels give 2 * 7 = 14 raw bytes, so 0E
  // 00 F1 FF; four give 18. The high bytes are fixed at 0 and 0xFF, which holds only while the raw
  // data stays below 256 bytes.
  std::vector<uint8_t> zlib = {
      0x78, 0x01, uint8_t(1 | f.block_type << 1), uint8_t(raw.size()), 0, uint8_t(~raw.size()),
      0xFF};
  zlib.insert(zlib.end(), raw.begin(), raw.end());
  // Flipping the lowest bit spoils the checksum and leaves the rest of the stream valid. PutChunk
  // computes the CRC afterwards, so the Adler-32 is the one thing wrong.
  PutBig32(&zlib, orv_test::PlainAdler32(raw) ^ (f.wrong_adler ? 1 : 0));
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(&header, width);
  PutBig32(&header, height);
  // The two zeros are the compression and filter methods, which no case varies.
  header.insert(header.end(), {f.depth, f.colour, 0, 0, f.interlace});
  PutChunk(&file, "IHDR", header);
  PutChunk(&file, "IDAT", zlib);
  PutChunk(&file, "IEND", {});
  return file;
}

TEST(PngTest, ReaderTakesTheWritersLayoutAndRefusesOthers) {
  const std::vector<uint32_t> pixels = Gradient(1456, 15);  // several stored blocks
  std::vector<uint8_t> file;
  ASSERT_EQ(EncodePng(pixels.data(), 1456, 15, &file), 0);
  int width = 0, height = 0;
  std::vector<uint32_t> read;
  // This is the DecodePng of the code under test, not the one in orv_test: it returns null on
  // success and otherwise the reason for the refusal.
  ASSERT_EQ(DecodePng(file, &width, &height, &read), nullptr);
  ASSERT_EQ(width * height, 1456 * 15);
  // The file has no alpha, so the reader must fill in 0xFF whatever Gradient had there.
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_EQ(read[i], 0xFF000000u | (pixels[i] & 0xFFFFFF)) << i;

  const PngFields plain;
  PngFields rgba, filtered, fixed_huffman, adler, sixteen_bits, interlaced;
  rgba.colour = 6;
  filtered.second_row_filter = 1;
  fixed_huffman.block_type = 1;
  adler.wrong_adler = true;
  sixteen_bits.depth = 16;
  interlaced.interlace = 1;
  std::vector<uint8_t> bad_crc = BuildPng(plain);
  // IEND takes the last 12 bytes, so the 13th from the end is the last byte of the CRC before it.
  bad_crc[bad_crc.size() - 13] ^= 1;  // the IDAT chunk's CRC
  std::vector<uint8_t> cut = BuildPng(plain);
  cut.resize(cut.size() - 12);  // no IEND
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* refusal;  // a piece of the reason, or null when the file is read
  } cases[] = {
      {"RGB", BuildPng(plain), nullptr},
      {"RGBA, alpha dropped", BuildPng(rgba), nullptr},
      {"filtered row", BuildPng(filtered), "filter type 0"},
      {"compressed block", BuildPng(fixed_huffman), "only stored deflate blocks"},
      {"wrong Adler-32", BuildPng(adler), "Adler-32"},
      {"16-bit", BuildPng(sixteen_bits), "not 8-bit RGB"},
      {"interlaced", BuildPng(interlaced), "interlaced"},
      {"wrong CRC", bad_crc, "CRC"},
      {"no IEND", cut, "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* refused = DecodePng(c.file, &width, &height, &read);
    if (c.refusal != nullptr) {
      ASSERT_NE(refused, nullptr);
      // Part of the message is enough, so its wording can change around that part.
      EXPECT_NE(std::string(refused).find(c.refusal), std::string::npos) << refused;
      continue;
    }
    ASSERT_EQ(refused, nullptr);
    std::vector<uint32_t> expected;
    // These are the colours BuildPng writes: pixel 3 is 30 31 32, read as 0xFF303132. The RGBA
    // case expects the same, as its fourth byte, 0x33, must not come through as alpha.
    for (int i = 0; i < 4; ++i)
      expected.push_back(0xFF000000u | uint32_t(0x10 * i) << 16 | uint32_t(0x10 * i + 1) << 8 |
                         uint32_t(0x10 * i + 2));
    EXPECT_EQ(read, expected);
  }
}

TEST(PngTest, FileIsRenamedIntoPlaceAndFailuresLeaveNothing) {
  // Opens the log before the refusals below, one of which is looked up in it.
  LogText();
  orv_test::ScratchFolder folder;
  const std::vector<uint32_t> pixels = Gradient(5, 4);
  const std::string path = folder / "a.png";
  // A file name whose temporary name passes 259 characters by one, in a folder that exists.
  const std::string deep = folder / std::string(150, 'd');
  std::filesystem::create_directories(deep);
  // The 5 stands for the slash and \".png\", which brings the path to 255 characters. Adding
  // \".part\" makes 260, one more than the limit of 259.
  const std::string too_long = deep + "/" + std::string(255 - deep.size() - 5, 'n') + ".png";
  ASSERT_EQ(too_long.size(), 255u);
  // Puts a file in the way, so the write must replace it and not fail because the name is taken.
  orv_test::WriteFile(path, "an older file");
  ASSERT_EQ(WritePng(path.c_str(), pixels.data(), 5, 4), 0);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  EXPECT_EQ(orv_test::DecodePng(ReadBytes(path)).error, "");

  struct Refused {
    const char* what;
    std::string path;
    int width, height;
  } refused[] = {
      {"no width", folder / "b.png", 0, 4},
      {"too tall", folder / "b.png", 5, 4097},
      {"too wide", folder / "b.png", 4097, 1},
      {"no such folder", folder / "missing/b.png", 5, 4},
      {"temporary name past the limit", too_long, 5, 4},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    std::vector<uint32_t> big(4097 * 4, 0);
    EXPECT_EQ(WritePng(r.path.c_str(), big.data(), r.width, r.height), -1);
    EXPECT_FALSE(std::filesystem::exists(r.path));
    // The temporary file is checked as well: a failed write must not leave a partial picture under
    // either name.
    EXPECT_FALSE(std::filesystem::exists(r.path + ".part"));
  }
  EXPECT_NE(LogText().find("gfx: the PNG " + too_long +
                           " is not written: its temporary name "
                           "would pass 259 characters\n"),
            std::string::npos)
      << LogText();
  // One character shorter, the temporary name just fits.
  const std::string longest = deep + "/" + std::string(254 - deep.size() - 5, 'n') + ".png";
  EXPECT_EQ(WritePng(longest.c_str(), pixels.data(), 5, 4), 0);
  EXPECT_TRUE(std::filesystem::exists(longest));
}

TEST(PictureTest, KindsConvertToBgraWithTheirAlphaRules) {
  // Two rows of two pixels with a padded pitch.
  const uint32_t wide[6] = {0x11223344, 0x00FF0000, 0xDEAD, 0x55667788, 0x0000FF00, 0xBEEF};
  // The third value of each row is padding and must not show up in the output. 0x8410 has red 16,
  // green 32 and blue 16; repeating the top bits below gives 0x84, 0x82 and 0x84.
  const uint16_t narrow[6] = {0xF800, 0x07E0, 0xAAAA, 0x001F, 0x8410, 0xBBBB};
  struct Case {
    int kind;
    const void* pixels;
    int pitch;
    uint32_t expected[4];
  } cases[] = {
      {kPicture32, wide, 12, {0x11223344, 0x00FF0000, 0x55667788, 0x0000FF00}},
      {kPicture32Opaque, wide, 12, {0xFF223344, 0xFFFF0000, 0xFF667788, 0xFF00FF00}},
      {kPictureR5G6B5, narrow, 6, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848284}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Checked before converting, so a layout that is refused ends the test before ConvertPicture
    // touches the pixels.
    ASSERT_TRUE(PictureAcceptable(c.pixels, 2, 2, c.pitch, c.kind));
    uint32_t out[4];
    ConvertPicture(c.pixels, 2, 2, c.pitch, c.kind, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expected[i]) << i;
  }
}

TEST(PictureTest, SwizzledPicturesFollowMortonOrderWithXLowest) {
  // Where each (x, y) lies in the swizzled source, written out by hand.
  struct Case {
    int width, height;
    std::vector<uint32_t> index;  // row by row
  } cases[] = {
      {4, 4, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}},
      {4, 2, {0, 1, 4, 5, 2, 3, 6, 7}},
      {2, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
      {8, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  // Bits of x and y alternate with x lowest: in 4x4, x = 2 and y = 1 give 4 + 2 = 6. Once the
  // shorter side has no bits left, the rest of the longer side's follow in order, so 8x1 is simply
  // linear.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint16_t> source(c.index.size());
    // Each source pixel holds its own position, so a wrong output colour tells which pixel was
    // read instead. The largest, 15, fits the five bits of blue.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint16_t>(i);  // blue ramp
    const int kind = kPictureR5G6B5 | kPictureSwizzled;
    // Swizzled pictures have no row pitch, so 0 is accepted here.
    ASSERT_TRUE(PictureAcceptable(source.data(), c.width, c.height, 0, kind));
    std::vector<uint32_t> out(source.size());
    ConvertPicture(source.data(), c.width, c.height, 0, kind, out.data());
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], ExpandR5G6B5(static_cast<uint16_t>(c.index[i]))) << i;
  }
}

TEST(PictureTest, UnusablePicturesAreRefused) {
  static uint32_t pixels[16];
  struct Case {
    const char* what;
    const void* pixels;
    int width, height, pitch, kind;
  } cases[] = {
      {"no pixels", nullptr, 2, 2, 8, kPicture32},
      {"wider than 4096", pixels, 4097, 10, 4097 * 4, kPicture32},
      {"no height", pixels, 2, 0, 8, kPicture32},
      {"negative width", pixels, -2, 2, 8, kPicture32},
      {"kind 0", pixels, 2, 2, 8, 0},
      {"kind 4", pixels, 2, 2, 8, 4},
      {"unknown flag", pixels, 2, 2, 8, kPicture32 | 0x200},
      {"pitch below a 32-bit row", pixels, 2, 2, 7, kPicture32},
      {"pitch below a 16-bit row", pixels, 2, 2, 3, kPictureR5G6B5},
      {"swizzled side not a power of two", pixels, 6, 4, 0, kPicture32 | kPictureSwizzled},
      {"rows past any address space", pixels, 4096, 4096, 0x7FFFFFF, kPicture32},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(PictureAcceptable(c.pixels, c.width, c.height, c.pitch, c.kind)) << c.what;
  // The largest size, with a pitch of exactly one row, is still accepted. The array has just 16
  // pixels, so the check must judge the arguments without reading the picture.
  EXPECT_TRUE(PictureAcceptable(pixels, 4096, 4096, 4096 * 4, kPicture32));
}

TEST(PictureTest, LetterboxAndWindowSize) {
  struct Case {
    int client_width, client_height;
    double aspect;
    PictureRect expected;
  } cases[] = {
      {1280, 960, kAspect4x3, {0, 0, 1280, 960}},   {1000, 500, kAspect4x3, {166, 0, 667, 500}},
      {500, 1000, kAspect4x3, {0, 312, 500, 375}},  {1920, 1080, kAspect16x9, {0, 0, 1920, 1080}},
      {1024, 768, kAspect16x9, {0, 96, 1024, 576}},
  };
  // The picture fills one side and is centred on the other. At 1000x500 and 4:3 the width is
  // 666.7, rounded to 667, and the margin of 333 halves to 166. At 500x1000 the height is 375 and
  // the margin of 625 halves to 312.
  for (const Case& c : cases) {
    const PictureRect r = LetterboxRect(c.client_width, c.client_height, c.aspect);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}),
              (std::vector<int>{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
        << c.client_width << "x" << c.client_height;
  }
  EXPECT_EQ(ClientWidthFor(480, 2, kAspect4x3), 1280);
  // 480 lines at scale 2 are 960, and 960 * 16 / 9 is 1706.7, rounded to 1707.
  EXPECT_EQ(ClientWidthFor(480, 2, kAspect16x9), 1707);
}

TEST(PictureTest, TitleIsWholeCharactersWithinTheLimit) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"Kirrel Dumaro Ostrel \xC2\xB7 native port (unofficial)",
       "Kirrel Dumaro Ostrel \xC2\xB7 native port (unofficial)"},
      {"", "orv"},
      {"bad \xFF byte", "orv"},
      {"overlong \xC0\xAF", "orv"},
      {std::string(200, 'a'), std::string(128, 'a')},
      {std::string(127, 'a') + astral, std::string(127, 'a')},
      {std::string(126, 'a') + astral + "b", std::string(126, 'a') + astral},
  };
  // The limit is 128 UTF-16 units. After 127 letters the two-unit character would end at 129, so
  // it is dropped whole; after 126 it fits exactly and the \"b\" is cut. An empty text or invalid
  // UTF-8 gives the default title instead of a repaired one.
  for (const Case& c : cases) EXPECT_EQ(PresenterTitle(c.given.c_str()), c.expected);
  EXPECT_EQ(PresenterTitle(nullptr), "orv");
  EXPECT_EQ(TitleWithRate("orv", 59.94),
            "orv  \xC2\xB7  59.9 fps  \xC2\xB7  F12: screenshot  \xC2\xB7  Alt+Enter: fullscreen");
}

TEST(PictureTest, FrameRateIsRecomputedOnceASecond) {
  FrameRateCounter counter;
  // The count reaches 0 after 512 ticks, at frame 32 of the loop below, so elapsed time must be
  // taken as an unsigned difference.
  const uint32_t start = 0xFFFFFE00;  // the tick count wraps during the second
  ResetFrameRate(&counter, start);
  for (int frame = 1; frame < 60; ++frame)
    EXPECT_FALSE(CountFrame(&counter, start + frame * 16)) << frame;
  // The 59 frames so far end at 944 ms, short of a second, so no rate has been set yet.
  EXPECT_EQ(counter.rate, 0);
  EXPECT_TRUE(CountFrame(&counter, start + 1250));
  // The frame that closes the second is counted too, and the time is what really passed: 60 frames
  // in 1250 ms are 48 a second.
  EXPECT_DOUBLE_EQ(counter.rate, 60 * 1000.0 / 1250);
  // A new second began at 1250, so 10 ms later there is nothing to report.
  EXPECT_FALSE(CountFrame(&counter, start + 1260));
}

TEST(ScreenshotPathTest, NamesInOneMillisecondNeverCollide) {
  orv_test::ScratchFolder shots;
  const plat::LocalTime t{2026, 12, 17, 16, 34, 5, 7};
  const std::string base = shots / "shot-20261217-163405-007";
  char path[260];
  ASSERT_TRUE(IssueScreenshotPath(shots.path().string(), t, path, sizeof path));
  EXPECT_EQ(std::string(path), base + ".png");
  // No file was written for the first name, so looking at the folder is not enough: names already
  // issued must be remembered.
  ASSERT_TRUE(IssueScreenshotPath(shots.path().string(), t, path, sizeof path));
  EXPECT_EQ(std::string(path), base + "-2.png");
  orv_test::WriteFile(base + "-3.png", "taken");  // written by someone else meanwhile
  // Here the remembered names alone would give \"-3\"; the file on disk pushes the number on to 4.
  ASSERT_TRUE(IssueScreenshotPath(shots.path().string(), t, path, sizeof path));
  EXPECT_EQ(std::string(path), base + "-4.png");

  plat::LocalTime later = t;
  later.millisecond = 8;
  ASSERT_TRUE(IssueScreenshotPath(shots.path().string(), later, path, sizeof path));
  // A new millisecond starts again without a suffix.
  EXPECT_EQ(std::string(path), shots / "shot-20261217-163405-008.png");
  // An existing file of a new millisecond is skipped as well.
  later.millisecond = 9;
  orv_test::WriteFile(shots / "shot-20261217-163405-009.png", "taken");
  ASSERT_TRUE(IssueScreenshotPath(shots.path().string(), later, path, sizeof path));
  EXPECT_EQ(std::string(path), shots / "shot-20261217-163405-009-2.png");
}

TEST(ScreenshotPathTest, PathsPastTheLimitAreRefusedNotCut) {
  LogText();
  orv_test::ScratchFolder shots;
  const plat::LocalTime t{2026, 12, 17, 16, 34, 5, 7};
  char path[260];
  // A known filler, so that the last check can tell whether a refused call wrote to the buffer.
  memset(path, 'x', sizeof path);
  // Fits the caller's buffer, but not with the writer's ".part" name.
  const std::string deep = shots / std::string(220, 'd');
  // The folder name and \"/shot-20261217-163405-007.png\" take 220 + 29 = 249 characters before
  // the scratch folder's own path is added, and \".part\" needs 5 more.
  EXPECT_FALSE(IssueScreenshotPath(deep, t, path, sizeof path));
  EXPECT_NE(LogText().find("gfx: no screenshot: " + deep +
                           "/shot-20261217-163405-007.png, with "
                           "its temporary name, does not fit in 259 characters\n"),
            std::string::npos)
      << LogText();
  // Fits the limits, but not a small buffer.
  char small[40];
  // The file name alone takes 28 of the 40 bytes, and the folder, the slash and the closing zero
  // must fit as well.
  EXPECT_FALSE(IssueScreenshotPath(shots.path().string(), t, small, sizeof small));
  EXPECT_EQ(path[0], 'x');  // nothing written on refusal
}

}  // namespace
}  // namespace orv
