// The XBE certificate check, the result texts and the progress figures of the import.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/import/game_import.h"
#include "launcher/import/import_progress_text.h"
#include "launcher/import/xbe_identity.h"
#include "tests/unit/scratch.h"

namespace {

using orv_test::ScratchFolder;
using orv_test::WriteFile;

// Builds small XBE headers in memory and checks what the import code makes of them, then compares
// the texts for results and progress with exact strings. XbeStart and Put32 make the bytes, so a
// test can spoil one field of a good header and expect it to be rejected. The same bytes, written
// to a scratch folder, drive the functions that take a path. The tests share no changing state, so
// their order does not matter.
constexpr uint32_t kBase = 0x10000;

// Stores the value lowest byte first: 0x10000 becomes 00 00 01 00. There is no bounds check, so at
// + 3 must lie inside the vector.
void Put32(std::vector<uint8_t>* x, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*x)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The start of an XBE: magic, base, certificate address and a certificate.
std::vector<uint8_t> XbeStart(uint32_t title_id, const std::u16string& title, uint32_t region,
                              uint32_t certificate_offset = 0x180, size_t size = 4096) {
  std::vector<uint8_t> x(size, 0);
  std::memcpy(x.data(), "XBEH", 4);
  Put32(&x, 0x104, kBase);
  Put32(&x, 0x118, kBase + certificate_offset);
  // 164 is 0xA0 + 4, the end of the region field. With offset 4000 in 4096 bytes the end would be
  // 4164, so no certificate is stored and only the address points there.
  if (certificate_offset + 164 <= size) {
    Put32(&x, certificate_offset + 8, title_id);
    // Titles are cut at 40 UTF-16 units, each stored low byte first. A title of 40 units leaves no
    // terminating zero of its own.
    for (size_t i = 0; i < title.size() && i < 40; ++i) {
      x[certificate_offset + 12 + 2 * i] = static_cast<uint8_t>(title[i]);
      x[certificate_offset + 13 + 2 * i] = static_cast<uint8_t>(title[i] >> 8);
    }
    Put32(&x, certificate_offset + 0xA0, region);
  }
  return x;
}

// The title ID is enough whatever the title says. With another ID, Dumaro and Ostrel must both
// occur, in either order and any letter case. Kirrel alone does not count, even with an ID that is
// only one off.
TEST(XbeIdentityTest, RecognisesByTitleIdOrByBothWordsOfTheTitle) {
  struct Case {
    uint32_t title_id;
    std::u16string title;
    bool recognised;
  };
  const Case cases[] = {
      {0x4B56002A, u"Anything", true},
      {0x12345678, u"Kirrel Dumaro Ostrel", true},
      {0x12345678, u"ostrel of the dumaro", true},
      {0x12345678, u"DuMaRo OsTrEl", true},
      {0x12345678, u"Dumaro", false},
      {0x12345678, u"Ostrel racing", false},
      {0x4B56002B, u"Kirrel", false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> x = XbeStart(c.title_id, c.title, 1);
    orv::XbeIdentity identity = orv::CheckXbeBytes(x.data(), x.size());
    // Validity is about the structure, so games that are not recognised must still pass it.
    EXPECT_TRUE(identity.valid);
    EXPECT_EQ(identity.recognised, c.recognised) << std::hex << c.title_id;
  }
}

TEST(XbeIdentityTest, InvalidStartsAreNotValid) {
  std::vector<uint8_t> good = XbeStart(0x4B56002A, u"Kirrel Dumaro Ostrel", 1);
  EXPECT_TRUE(orv::CheckXbeBytes(good.data(), good.size()).valid);
  // The certificate address at 0x118 ends at byte 284, so 283 bytes cut off its last byte.
  EXPECT_FALSE(orv::CheckXbeBytes(good.data(), 283).valid);  // too short for the header
  // The certificate must lie in the bytes checked: 0x180 + 164 of them here.
  EXPECT_TRUE(orv::CheckXbeBytes(good.data(), 0x180 + 164).valid);
  // One byte less cuts into the region field, which ends at 384 + 164 = 548.
  EXPECT_FALSE(orv::CheckXbeBytes(good.data(), 0x180 + 163).valid);

  std::vector<uint8_t> magic = good;
  // Only the fourth letter changes, so comparing fewer than four bytes would miss it.
  magic[3] = 'X';
  EXPECT_FALSE(orv::CheckXbeBytes(magic.data(), magic.size()).valid);
  std::vector<uint8_t> below = good;
  Put32(&below, 0x118, kBase - 4);  // certificate below the base
  EXPECT_FALSE(orv::CheckXbeBytes(below.data(), below.size()).valid);
  std::vector<uint8_t> far = good;
  // The stored address wraps to 0xFF5C. Taking the base off in 32 bits gives 0xFFFFFF5C again, and
  // adding 164 to that gives 0, which a simple comparison of the end with the size would accept.
  Put32(&far, 0x118, kBase + 0xFFFFFF5C);  // an offset that would wrap
  EXPECT_FALSE(orv::CheckXbeBytes(far.data(), far.size()).valid);
  // The certificate starts inside the 4096 bytes but would end at 4164.
  std::vector<uint8_t> beyond = XbeStart(0x4B56002A, u"Kirrel Dumaro Ostrel", 1, 4000);
  EXPECT_FALSE(orv::CheckXbeBytes(beyond.data(), beyond.size()).valid);
}

TEST(XbeIdentityTest, TitleRegionAndFileChecks) {
  // The trailing blanks must not reach the title text.
  std::vector<uint8_t> x = XbeStart(0x4B56002A, u"Kirrel Dumaro Ostrel   ", 4);
  orv::XbeIdentity identity = orv::CheckXbeBytes(x.data(), x.size());
  EXPECT_EQ(orv::XbeTitleText(identity), "Kirrel Dumaro Ostrel");
  EXPECT_STREQ(orv::EditionSuffix(identity.region), " (PAL)");
  EXPECT_STREQ(orv::EditionSuffix(1), " (NTSC-U)");

  ScratchFolder scratch;
  // The accented letter is one UTF-16 unit, stored as E9 00, and must come out as the UTF-8 bytes
  // C3 A9.
  std::vector<uint8_t> other = XbeStart(0x4D530004, u"Caf\u00e9 Racer", 1, 0x180, 9000);
  // Building the string from iterators keeps the zero bytes; a conversion from a C string would
  // stop at the first.
  WriteFile(scratch / "other.xbe", std::string(other.begin(), other.end()));
  WriteFile(scratch / "junk.xbe", "not an executable");
  WriteFile(scratch / "good/default.xbe", std::string(x.begin(), x.end()));
  orv::XbeIdentity file = orv::CheckXbeFile((scratch / "other.xbe").c_str());
  EXPECT_TRUE(file.valid);
  EXPECT_EQ(file.file_size, 9000u);
  EXPECT_EQ(orv::GameVerificationLine((scratch / "other.xbe").c_str()),
            "Not recognised as Kirrel Dumaro Ostrel (Caf\xC3\xA9 Racer)");
  // The file is junk.xbe, yet the text says default.xbe: that name is fixed wording, not taken
  // from the path.
  EXPECT_EQ(orv::GameVerificationLine((scratch / "junk.xbe").c_str()),
            "default.xbe is not a valid Xbox executable");
  EXPECT_EQ(orv::GameVerificationLine((scratch / "missing.xbe").c_str()),
            "The game file is missing");
  EXPECT_EQ(orv::GameVerificationLine((scratch / "good/default.xbe").c_str()),
            "Verified: this is Kirrel Dumaro Ostrel (PAL)");

  // A dropped default.xbe stands for its folder.
  std::string game_path;
  orv::ImportResult result;
  // Checking a folder needs neither a data folder nor callbacks, and the result is filled in on
  // return, without FinishImport.
  EXPECT_EQ(orv::ImportPath((scratch / "good/default.xbe").c_str(), "", nullptr, nullptr, &result,
                            &game_path),
            orv::ImportPathAction::FolderChecked);
  EXPECT_EQ(result.kind, orv::ImportResultKind::FolderVerified);
  EXPECT_EQ(game_path, scratch / "good/default.xbe");
}

TEST(ImportTextTest, ErrorMessages) {
  EXPECT_EQ(orv::ImportErrorText(orv::ImportError::WrongGame, "Another Game", 0),
            "This is \"Another Game\", not Kirrel Dumaro Ostrel. Please pick your Kirrel Dumaro "
            "Ostrel disc or folder.");
  // 4.25 is exact in binary and so a true tie at one decimal; the expected 4.2 takes the even
  // digit.
  EXPECT_EQ(orv::ImportErrorText(orv::ImportError::NoSpace, "", 4.25),
            "Not enough free disk space in the data folder (about 4.2 GB needed).");
  EXPECT_EQ(orv::ImportErrorText(static_cast<orv::ImportError>(77), "", 0),
            "Something unexpected went wrong.");
  EXPECT_EQ(orv::ImportErrorOfDisc(orv::DiscStatus::NoMemory), orv::ImportError::Unexpected);
  EXPECT_EQ(orv::ImportErrorOfDisc(orv::DiscStatus::DiskFull), orv::ImportError::NoSpace);
}

TEST(ImportTextTest, ProgressFigures) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    orv::ImportPhase phase;
    uint64_t elapsed_ms, copied, total;
    const char* figures;
    const char* status;
    const char* speed;
  };
  // Percentages are cut, not rounded: 300 of 3072 MiB is 9.77 and shows as 9%. A GB is 1024 MiB
  // here, so 690 MiB shows as 0.67. The zero total in the first row must give 0% without a
  // division by zero.
  const Case cases[] = {
      {orv::ImportPhase::Reading, 100, 0, 0, "0%   \xC2\xB7   0.00 of 0.00 GB",
       "Reading the disc image\xE2\x80\xA6", ""},
      // No speed during the first three seconds.
      {orv::ImportPhase::Extracting, 3000, 300 * kMiB, 3072 * kMiB,
       "9%   \xC2\xB7   0.29 of 3.00 GB", "Extracting  media\\intro.sfd", ""},
      // 10 MB/s with 590 MB left: 59 seconds.
      {orv::ImportPhase::Extracting, 10000, 100 * kMiB, 690 * kMiB,
       "14%   \xC2\xB7   0.10 of 0.67 GB", "Extracting  media\\intro.sfd",
       "10 MB/s  \xC2\xB7  less than a minute left"},
      // 10 MB/s with 900 MB left: 90 seconds, about 2 minutes.
      {orv::ImportPhase::Extracting, 10000, 100 * kMiB, 1000 * kMiB,
       "10%   \xC2\xB7   0.10 of 0.98 GB", "Extracting  media\\intro.sfd",
       "10 MB/s  \xC2\xB7  about 2 min left"},
      {orv::ImportPhase::Finishing, 20000, 1000 * kMiB, 1000 * kMiB,
       "100%   \xC2\xB7   0.98 of 0.98 GB", "Finishing\xE2\x80\xA6", ""},
  };
  for (const Case& c : cases) {
    orv::ImportProgress progress{};
    progress.state = orv::ImportState::Running;
    progress.phase = c.phase;
    progress.elapsed_ms = c.elapsed_ms;
    progress.bytes_copied = c.copied;
    progress.total_bytes = c.total;
    // Set for every row, though only the Extracting texts may show it.
    progress.current_file = "media\\intro.sfd";
    orv::ImportProgressText text = orv::DescribeImportProgress(progress);
    EXPECT_EQ(text.figures, c.figures);
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.speed, c.speed);
  }
}

}  // namespace
