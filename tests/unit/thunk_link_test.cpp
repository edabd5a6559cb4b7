/*
 * Checks how the linker replaces the import words of a kernel thunk table with real addresses, in
 * place. Each test builds a small table in its own memory, presents it as a mapped image and then
 * compares three results: the return code, the words left in the table and the exact lines in the
 * log. The fixture prepares the export table and a fresh log before each test, so the whole log
 * can be compared and an extra message fails too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/image/thunks.h"
#include "core/image/xbe.h"
#include "core/kernel/exports.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

uint64_t ReturnsZero(uint32_t*) {
  return 0;
}

// Keeps the low 32 bits, the width of a table slot. The linker reaches the table through such an
// address, so the tests need its memory to lie below 4 GiB.
uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

class ThunkLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultOptions(&g_options);
    // A fatal failure in SetUp keeps the test body from running, so no test links against a
    // half-built export table.
    ASSERT_EQ(BuildKernelExportTable(), 0);
    SetKernelImplementation(kOrdHalReadSMCTrayState, nullptr);  // a function without one
    SetKernelImplementation(kOrdKeGetCurrentIrql, ReturnsZero);
    path_ = scratch_ / "run.log";
    ASSERT_EQ(OpenLog(path_.c_str()), 0);
  }

  // The table stands for a whole mapped image that ends with its last word.
  int Link(std::vector<uint32_t>* table) {
    XbeImage image{};
    image.base = Address(table->data());
    image.image_size = static_cast<uint32_t>(4 * table->size());
    image.kernel_thunk = image.base;
    return LinkKernelThunks(image);
  }

  std::vector<std::string> Lines() {
    // Lines still held in a buffer would be missing from the file, so the flush has to come before
    // the read.
    FlushLog();
    std::vector<std::string> lines;
    std::istringstream in(orv_test::ReadFile(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::string Summary(const std::vector<uint32_t>& table, int functions, int variables,
                             int unknown) {
    char line[128];
    snprintf(line, sizeof line, "thunk: 0x%08X, %d functions + %d variables linked, %d unknown",
             Address(table.data()), functions, variables, unknown);
    return line;
  }

  orv_test::ScratchFolder scratch_;
  std::string path_;
};

TEST_F(ThunkLinkTest, FunctionsGetStubsAndVariablesTheirStorage) {
  // The top bit marks an import by ordinal, the low part is the ordinal, and a 0 word ends the
  // table.
  std::vector<uint32_t> table = {0x80000000 | kOrdKeGetCurrentIrql,
                                 0x80000000 | kOrdHalReadSMCTrayState, 0x80000000 | kOrdKeTickCount,
                                 0};
  EXPECT_EQ(Link(&table), 0);
  EXPECT_EQ(table[0], Address(ExportDescriptorOf(kOrdKeGetCurrentIrql)->entry_stub));
  // No implementation: it links all the same and fails only when called.
  EXPECT_EQ(table[1], Address(ExportDescriptorOf(kOrdHalReadSMCTrayState)->entry_stub));
  EXPECT_EQ(table[2], Address(VariableStorageOf(kOrdKeTickCount)));
  EXPECT_EQ(table[3], 0u);
  EXPECT_EQ(Lines(), std::vector<std::string>{Summary(table, 2, 1, 0)});
}

TEST_F(ThunkLinkTest, UnknownSlotsAreAllReportedAndLeftAlone) {
  std::vector<uint32_t> table = {0x80000000 | 513,                   // beyond the table
                                 0x80000000 | kOrdKeGetCurrentIrql,  //
                                 kOrdKeGetCurrentIrql,               // not an import by ordinal
                                 0x80000000 | 370,                   // a gap in the ordinals
                                 0x80000000 | kOrdKeTickCount,
                                 0};
  // Linking overwrites the table, so the old words are kept to check the untouched slots and to
  // word the expected messages.
  std::vector<uint32_t> before = table;
  // The failure does not undo or stop the work: the valid slots after an unknown one are still
  // linked and counted in the summary.
  EXPECT_EQ(Link(&table), -1);
  for (size_t i : {0, 2, 3}) EXPECT_EQ(table[i], before[i]);
  std::vector<std::string> expected;
  for (size_t i : {0, 2, 3}) {
    char line[96];
    snprintf(line, sizeof line, "thunk: slot 0x%08X = 0x%08X with no known export",
             Address(&table[i]), before[i]);
    expected.push_back(line);
  }
  expected.push_back(Summary(table, 1, 1, 3));
  EXPECT_EQ(Lines(), expected);
}

// A table whose ending 0 lies outside the image is refused before any slot is written: the walk
// would otherwise run on past the image into whatever memory follows.
TEST_F(ThunkLinkTest, TableWithoutItsEndInsideTheImageIsRefused) {
  std::vector<uint32_t> memory = {0x80000000 | kOrdKeGetCurrentIrql, 0x80000000 | kOrdKeTickCount, 0};
  const std::vector<uint32_t> before = memory;
  struct Row {
    const char* name;
    uint32_t base_offset, size;  // the image, in bytes from the table's start
  };
  // The ending 0 fills bytes 8 to 11. A size of 8 stops just before it, a size of 10 cuts through
  // it, and an offset of 4 puts the first slot below the image's base.
  const Row rows[] = {
      {"zero just past the image", 0, 8},
      {"zero straddles the image end", 0, 10},
      {"table below the image", 4, 8},
  };
  for (const Row& row : rows) {
    XbeImage image{};
    image.base = Address(memory.data()) + row.base_offset;
    image.image_size = row.size;
    image.kernel_thunk = Address(memory.data());
    EXPECT_EQ(LinkKernelThunks(image), kThunkTableUnended) << row.name;
    EXPECT_EQ(memory, before) << row.name;
  }
  char line[96];
  snprintf(line, sizeof line, "thunk: the table at 0x%08X has no ending 0 inside the image",
           Address(memory.data()));
  // One refusal line for each row and no summary, since nothing was linked.
  EXPECT_EQ(Lines(), std::vector<std::string>(3, line));
}

TEST_F(ThunkLinkTest, EmptyTableLinksNothing) {
  std::vector<uint32_t> table = {0};
  EXPECT_EQ(Link(&table), 0);
  // The summary is written even when the first word already ends the table.
  EXPECT_EQ(Lines(), std::vector<std::string>{Summary(table, 0, 0, 0)});
}

}  // namespace
}  // namespace orv
