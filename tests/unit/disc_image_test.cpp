// The disc image reader: entry names, lookups, layouts, cancellation of a copy and of the
// reading, hostile tables, and the folder deletion that never follows links.
#include "launcher/import/disc_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/import/import_paths.h"
#include "tests/unit/scratch.h"

namespace {

namespace fs = std::filesystem;
using orv::DiscStatus;
using orv_test::ReadFile;
using orv_test::ScratchFolder;
using orv_test::WriteFile;

const std::string kFixtures = ORV_IMPORT_FIXTURES;

// A table holding one entry with the given name (bytes as on the disc).
std::vector<uint8_t> TableWithName(const std::string& name) {
  std::vector<uint8_t> table(14 + name.size() + 2, 0xFF);
  std::memset(table.data(), 0, 14);
  table[12] = 0x80;
  table[13] = static_cast<uint8_t>(name.size());
  std::memcpy(table.data() + 14, name.data(), name.size());
  return table;
}

TEST(DiscEntryTest, NamesThatCannotBeFileNamesAreCorrupt) {
  struct Case {
    const char* name;
    DiscStatus expected;
  };
  const Case cases[] = {
      {"default.xbe", DiscStatus::Ok},     {"COM10", DiscStatus::Ok},
      {"console", DiscStatus::Ok},         {"LPT", DiscStatus::Ok},
      {"CONx.txt", DiscStatus::Ok},        {"caf\xE9", DiscStatus::Ok},  // Latin-1
      {"CON", DiscStatus::Corrupt},        {"aux.txt", DiscStatus::Corrupt},
      {"com1", DiscStatus::Corrupt},       {"LPT9.bin", DiscStatus::Corrupt},
      {"nul.tar.gz", DiscStatus::Corrupt}, {".", DiscStatus::Corrupt},
      {"..", DiscStatus::Corrupt},         {"name.", DiscStatus::Corrupt},
      {"name ", DiscStatus::Corrupt},      {"a:b", DiscStatus::Corrupt},
      {"a\\b", DiscStatus::Corrupt},       {"a/b", DiscStatus::Corrupt},
      {"a*b", DiscStatus::Corrupt},        {"tab\there", DiscStatus::Corrupt},
      {"del\x7F", DiscStatus::Corrupt},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> table = TableWithName(c.name);
    orv::DiscEntry entry;
    EXPECT_EQ(orv::DecodeDiscEntry(table.data(), static_cast<uint32_t>(table.size()), 0, &entry),
              c.expected)
        << c.name;
  }
}

TEST(DiscEntryTest, EntriesMustFitInTheirTable) {
  std::vector<uint8_t> table = TableWithName("file.bin");
  orv::DiscEntry entry;
  EXPECT_EQ(orv::DecodeDiscEntry(table.data(), 14 + 7, 0, &entry), DiscStatus::Corrupt);
  EXPECT_EQ(orv::DecodeDiscEntry(table.data(), 13, 0, &entry), DiscStatus::Corrupt);
  table[13] = 0;  // empty name
  EXPECT_EQ(orv::DecodeDiscEntry(table.data(), static_cast<uint32_t>(table.size()), 0, &entry),
            DiscStatus::Corrupt);
  table[13] = 8;
  table[14] = 0;  // a name that starts with a zero byte
  EXPECT_EQ(orv::DecodeDiscEntry(table.data(), static_cast<uint32_t>(table.size()), 0, &entry),
            DiscStatus::Corrupt);
}

class DiscImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(orv::OpenDiscImage((kFixtures + "/game.xiso").c_str(), &image_), DiscStatus::Ok);
  }
  void TearDown() override { orv::CloseDiscImage(&image_); }
  orv::DiscImage image_{};
};

TEST_F(DiscImageTest, BothLayoutsOpenAtTheirPartition) {
  EXPECT_EQ(image_.partition_offset, 0u);
  orv::DiscImage whole{};
  ASSERT_EQ(orv::OpenDiscImage((kFixtures + "/game-whole-disc.iso").c_str(), &whole),
            DiscStatus::Ok);
  EXPECT_EQ(whole.partition_offset, orv::kWholeDiscPartitionOffset);
  uint64_t total_xiso = 0, total_whole = 0;
  uint32_t files_xiso = 0, files_whole = 0;
  EXPECT_EQ(orv::CountDisc(image_, &total_xiso, &files_xiso), DiscStatus::Ok);
  EXPECT_EQ(orv::CountDisc(whole, &total_whole, &files_whole), DiscStatus::Ok);
  EXPECT_EQ(total_xiso, total_whole);
  EXPECT_EQ(files_xiso, files_whole);
  orv::CloseDiscImage(&whole);

  orv::DiscImage missing{};
  EXPECT_EQ(orv::OpenDiscImage((kFixtures + "/no such image").c_str(), &missing),
            DiscStatus::OpenFailed);
}

TEST_F(DiscImageTest, FindIgnoresCaseAndWantsAFile) {
  struct Case {
    const char* path;
    DiscStatus expected;
  };
  const Case cases[] = {
      {"default.xbe", DiscStatus::Ok},
      {"DEFAULT.XBE", DiscStatus::Ok},
      {"MEDIA\\movies\\Opening.SFD", DiscStatus::Ok},
      {"media", DiscStatus::NotFound},              // a folder
      {"media\\", DiscStatus::NotFound},            // empty component
      {"default.xbe\\more", DiscStatus::NotFound},  // a file in the middle
      {"media\\movies\\missing.sfd", DiscStatus::NotFound},
  };
  for (const Case& c : cases) {
    uint32_t sector = 0, size = 0;
    EXPECT_EQ(orv::FindDiscFile(image_, c.path, &sector, &size), c.expected) << c.path;
  }
  uint32_t sector = 0, size = 0;
  ASSERT_EQ(orv::FindDiscFile(image_, "default.xbe", &sector, &size), DiscStatus::Ok);
  std::string expected = ReadFile(kFixtures + "/game/default.xbe");
  ASSERT_EQ(size, expected.size());
  std::string bytes(size, '\0');
  EXPECT_EQ(orv::ReadDiscData(image_, sector, 0, &bytes[0], size), DiscStatus::Ok);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(orv::ReadDiscData(image_, sector, image_.file_size, &bytes[0], 1),
            DiscStatus::ReadFailed);
}

struct CancelAtFirstData {
  std::atomic<int>* cancel;
  uint64_t copied_when_cancelled;
};

void CancelOnProgress(void* context, const char*, uint64_t copied, uint64_t) {
  auto* state = static_cast<CancelAtFirstData*>(context);
  if (copied > 0 && !state->cancel->load()) {
    state->copied_when_cancelled = copied;
    state->cancel->store(1);
  }
}

TEST_F(DiscImageTest, CancellingStopsWithinOneChunk) {
  ScratchFolder scratch;
  std::atomic<int> cancel{0};
  CancelAtFirstData state{&cancel, 0};
  // The flag is set at the large file's first report: its copy must end within one chunk.
  auto progress = [](void* context, const char* path, uint64_t copied, uint64_t total) {
    if (std::string(path).find("opening.sfd") != std::string::npos) {
      CancelOnProgress(context, path, copied, total);
    }
  };
  EXPECT_EQ(orv::ExtractDisc(image_, (scratch / "out").c_str(), &cancel, progress, &state),
            DiscStatus::Stopped);
  uintmax_t written = fs::file_size(scratch / "out/media/movies/opening.sfd");
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, orv::kDiscCopyChunk);
}

TEST_F(DiscImageTest, CancellingStopsTheReadingOfTheTables) {
  std::atomic<int> cancel{0};
  struct Visits {
    std::atomic<int>* cancel;
    int count;
  } visits{&cancel, 0};
  // The visitor asks to go on; the flag alone must end the walk.
  auto visitor = [](void* context, const char*, bool, uint32_t, uint32_t) {
    auto* v = static_cast<Visits*>(context);
    v->count += 1;
    v->cancel->store(1);
    return 0;
  };
  EXPECT_EQ(orv::WalkDisc(image_, visitor, &visits, &cancel), DiscStatus::Stopped);
  EXPECT_EQ(visits.count, 1);
  uint64_t total = 0;
  uint32_t files = 0;
  EXPECT_EQ(orv::CountDisc(image_, &total, &files, &cancel), DiscStatus::Stopped);
  // An extraction stops while it still counts, before it creates anything.
  ScratchFolder scratch;
  EXPECT_EQ(orv::ExtractDisc(image_, (scratch / "out").c_str(), &cancel, nullptr, nullptr),
            DiscStatus::Stopped);
  EXPECT_FALSE(fs::exists(scratch / "out"));
}

// Tables reached twice, trees that claim more than the image holds, and names that two files
// would share on the target: each is damage, found before anything is written.
TEST(DamagedDiscTest, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* kind;
    DiscStatus find_game;  // looking up default.xbe in the root
  };
  const Case cases[] = {
      {"shared-tables", DiscStatus::Ok},               // two folders share one table: 2^30 paths
      {"overlapping-tables", DiscStatus::Ok},          // a table grows over its subfolder's
      {"repeated-data", DiscStatus::Ok},               // files claim 64 times the image
      {"case-twins", DiscStatus::Corrupt},             // DEFAULT.XBE beside default.xbe
      {"game-file-folder-twin", DiscStatus::Corrupt},  // a folder DEFAULT.XBE beside the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    orv::DiscImage image{};
    ASSERT_EQ(orv::OpenDiscImage((kFixtures + "/damaged-" + c.kind + ".xiso").c_str(), &image),
              DiscStatus::Ok);
    uint32_t sector = 0, size = 0;
    EXPECT_EQ(orv::FindDiscFile(image, "default.xbe", &sector, &size), c.find_game);
    uint64_t total = 0;
    uint32_t files = 0;
    EXPECT_EQ(orv::CountDisc(image, &total, &files), DiscStatus::Corrupt);
    ScratchFolder scratch;
    EXPECT_EQ(orv::ExtractDisc(image, (scratch / "out").c_str(), nullptr, nullptr, nullptr),
              DiscStatus::Corrupt);
    EXPECT_FALSE(fs::exists(scratch / "out"));
    orv::CloseDiscImage(&image);
  }
}

// The highest resident memory of this process so far, in bytes.
uint64_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(HugeTablesTest, MemoryFollowsWhatEntriesCanReach) {
  // 31 folders nested, each table 64 MiB: a sound disc whose tables, held along the path,
  // would take 2 GiB. Entries can only start in a table's first 256 KiB.
  orv::DiscImage image{};
  ASSERT_EQ(orv::OpenDiscImage((kFixtures + "/huge-tables.xiso").c_str(), &image), DiscStatus::Ok);
  const uint64_t before = PeakMemory();
  ASSERT_GT(before, 0u);
  uint64_t total = 0;
  uint32_t files = 0;
  EXPECT_EQ(orv::CountDisc(image, &total, &files), DiscStatus::Ok);
  EXPECT_EQ(files, 8u);  // default.xbe, six in data, and the innermost empty file
  EXPECT_LT(PeakMemory() - before, uint64_t(32) << 20);
  orv::CloseDiscImage(&image);
}

TEST(DeleteFolderTreeTest, LinksAreRemovedNotFollowed) {
  ScratchFolder scratch;
  WriteFile(scratch / "outside/precious", "keep");
  WriteFile(scratch / "tree/a/b/file", "x");
  WriteFile(scratch / "tree/top", "y");
  fs::create_directory_symlink(scratch / "outside", scratch / "tree/a/link");
  fs::create_symlink(scratch / "outside/precious", scratch / "tree/file-link");
  fs::permissions(scratch / "tree/top", fs::perms::owner_read);
  orv::DeleteFolderTree((scratch / "tree").c_str());
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "tree")));
  EXPECT_EQ(ReadFile(scratch / "outside/precious"), "keep");
}

}  // namespace
