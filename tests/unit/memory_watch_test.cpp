// Memory watches, RAM dumps and byte dumps over pages of known contents and protections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/dumps.h"
#include "core/runtime/log.h"
#include "core/runtime/watches.h"
#include "platform/memory.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

// Three pages at a fixed address below the end of the dumped range: read-write, no access,
// read-write.
constexpr uintptr_t kPagesAt = 0x61230000;

// The static is initialised on the first call, so the tests here share the same three pages. A
// test must therefore set the contents it relies on and put back any protection it changes.
uint8_t* ThreePages() {
  static uint8_t* pages = [] {
    void* base = plat::Reserve(reinterpret_cast<void*>(kPagesAt), 0x10000, false);
    EXPECT_NE(base, nullptr);
    uint8_t* p = static_cast<uint8_t*>(base);
    EXPECT_TRUE(plat::Commit(p, 3 * plat::kPageSize, plat::Protection::kReadWrite));
    EXPECT_TRUE(plat::Protect(p + plat::kPageSize, plat::kPageSize, plat::Protection::kNoAccess));
    return p;
  }();
  return pages;
}

uint32_t Address(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

std::vector<std::string> DetailLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string prefix = kDetailPrefix;
  while (start < text.size()) {
    // Without a final newline end is npos, and npos - start is still more than what is left, so
    // substr takes the rest of the text.
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The watch part of each line: "watch 0xADDR: 0xA -> 0xB".
std::string Change(const std::string& line) {
  return line.substr(0, line.find(" ("));
}

class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OpenLog(path_.c_str()), 0); }
  // Reads the whole log from its start on every call, so the result includes lines that earlier
  // calls already returned.
  std::vector<std::string> Lines() {
    FlushLog();
    return DetailLines(orv_test::ReadFile(path_));
  }
  orv_test::ScratchFolder scratch_;
  std::string path_ = scratch_ / "run.log";
};

using WatchTest = LoggedTest;

TEST_F(WatchTest, LogsTheFirstValueAndEveryChange) {
  uint8_t* page = ThreePages();
  uint32_t* variable = reinterpret_cast<uint32_t*>(page + 0x40);
  uint16_t* half = reinterpret_cast<uint16_t*>(page + 0x80);
  *variable = 0;
  *half = 0x1234;
  char list[64];
  // A watch without a size covers four bytes, :2 makes it two, and the 0x in front is optional.
  snprintf(list, sizeof list, "0x%08X,%08X:2", Address(variable), Address(half));
  WatchTable table;
  ASSERT_EQ(ParseWatchList(list, &table), 0);
  // The first check logs even 0 -> 0, the next is a change from 0 to 5, the repeated 5 logs
  // nothing and 7 is a change again, so four checks give three lines for this variable.
  for (uint32_t value : {0u, 5u, 5u, 7u}) {
    *variable = value;
    CheckWatchTable(&table);
  }
  *variable = 0xAABBCCDD;
  *half = 0xFFFF;
  page[0x82] = 0x77;  // beyond the watched two bytes
  CheckWatchTable(&table);

  char a[16], h[16];
  snprintf(a, sizeof a, "0x%08X", Address(variable));
  snprintf(h, sizeof h, "0x%08X", Address(half));
  std::vector<std::string> expected = {
      std::string("watch ") + a + ": 0x0 -> 0x0",
      std::string("watch ") + h + ": 0x0 -> 0x1234",
      std::string("watch ") + a + ": 0x0 -> 0x5",
      std::string("watch ") + a + ": 0x5 -> 0x7",
      std::string("watch ") + a + ": 0x7 -> 0xAABBCCDD",
      std::string("watch ") + h + ": 0x1234 -> 0xFFFF",
  };
  std::vector<std::string> changes;
  for (const std::string& line : Lines()) changes.push_back(Change(line));
  EXPECT_EQ(changes, expected);
}

TEST_F(WatchTest, SkipsMemoryThatCannotBeReadUntilItCan) {
  uint8_t* page = ThreePages() + plat::kPageSize;  // no access
  char list[32];
  // The second watch starts two bytes below the closed page and is four bytes long, so its upper
  // half lies in that page.
  snprintf(list, sizeof list, "0x%08X:1,0x%08X", Address(page + 8), Address(page - 2));
  WatchTable table;
  ASSERT_EQ(ParseWatchList(list, &table), 0);
  CheckWatchTable(&table);  // neither: the second straddles into the closed page
  EXPECT_TRUE(Lines().empty());
  // Read-only, not read-write, keeps the page different from the one before it, so the word still
  // lies across two kinds of protection.
  ASSERT_TRUE(plat::Protect(page, plat::kPageSize, plat::Protection::kReadOnly));
  CheckWatchTable(&table);
  // The pages are shared, so later tests expect this one closed again.
  ASSERT_TRUE(plat::Protect(page, plat::kPageSize, plat::Protection::kNoAccess));
  EXPECT_EQ(Lines().size(), 1u);  // the byte; the word still spans two regions
}

struct Record {
  uint32_t address;
  std::string bytes;
};

// Splits a dump into its records: a 32-bit address, a 32-bit length, then that many bytes. A
// record that claims more bytes than remain pushes at past the end, and a leftover of under 8
// bytes leaves it short, so the last check catches both.
std::vector<Record> ReadDump(const std::string& data) {
  std::vector<Record> records;
  size_t at = 0;
  while (at + 8 <= data.size()) {
    uint32_t address, length;
    memcpy(&address, data.data() + at, 4);
    memcpy(&length, data.data() + at + 4, 4);
    EXPECT_LE(length, kRamDumpPiece);
    EXPECT_LE(at + 8 + length, data.size());
    records.push_back(Record{address, data.substr(at + 8, length)});
    at += 8 + length;
  }
  EXPECT_EQ(at, data.size());
  return records;
}

using RamDumpTest = LoggedTest;

TEST_F(RamDumpTest, WritesTheWritablePagesAndSkipsClosedOnes) {
  uint8_t* pages = ThreePages();
  memset(pages, 0xA5, plat::kPageSize);
  memset(pages + 2 * plat::kPageSize, 0x5A, plat::kPageSize);
  std::string dump = scratch_ / "ram.bin";
  ASSERT_EQ(DumpRam(dump.c_str()), 0);

  std::vector<Record> records = ReadDump(orv_test::ReadFile(dump));
  const uint32_t first = Address(pages), closed = first + plat::kPageSize,
                 third = first + 2 * plat::kPageSize;
  bool saw_first = false, saw_third = false;
  uint32_t previous = 0;
  for (const Record& r : records) {
    EXPECT_GE(r.address, previous);  // the walk goes upward
    previous = r.address;
    // Computed in 64 bits so that the sum cannot wrap round.
    uint64_t end = uint64_t{r.address} + r.bytes.size();
    EXPECT_LE(end, 0x84000000u);
    // Two ranges overlap when each starts before the other ends. The first page's record ends
    // exactly at closed, so end > closed is false and it passes.
    EXPECT_FALSE(r.address < closed + plat::kPageSize && end > closed) << std::hex << r.address;
    // The record must hold this page and nothing more: it has to stop at the closed page, and the
    // third page's record at the reserved memory after it, which was not committed.
    if (r.address == first) saw_first = r.bytes == std::string(plat::kPageSize, '\xA5');
    if (r.address == third) saw_third = r.bytes == std::string(plat::kPageSize, '\x5A');
  }
  EXPECT_TRUE(saw_first);
  EXPECT_TRUE(saw_third);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("RAM dump: ", 0), 0u);
  EXPECT_NE(lines[0].find(" MB -> " + dump), std::string::npos);

  EXPECT_EQ(DumpRam((scratch_ / "no/such/folder/ram.bin").c_str()), -1);
  EXPECT_EQ(Lines().size(), 1u);  // no line for a file that cannot be created
}

TEST(ByteDumpTest, MarksUnreadableBytes) {
  uint8_t* closed = ThreePages() + plat::kPageSize;
  uint8_t* before = closed - 3;
  before[0] = 0x0F, before[1] = 0xab, before[2] = 0x00;
  char text[256];
  ByteDump(text, sizeof text, Address(before), 5);
  EXPECT_STREQ(text, "0f ab 00 ?? ?? ");
  ByteDump(text, sizeof text, Address(before), 100);  // at most 64 bytes
  EXPECT_EQ(strlen(text), 64u * 3);
  // Three entries of 3 characters and the terminator fill the 10 bytes exactly.
  ByteDump(text, 10, Address(before), 5);  // cut to the buffer, whole entries only
  EXPECT_STREQ(text, "0f ab 00 ");
}

}  // namespace
}  // namespace orv
