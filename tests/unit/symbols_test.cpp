/*
 * Checks the naming of addresses from a CSV of functions, the parsing of watch lists, and the
 * finding and relocating of addresses in the reference sections. The symbol tests write a file
 * into a scratch folder, load it, then ask for the count or for a suffix. The loaded symbols are
 * state behind LoadSymbols that outlives a test, so a test loads its own file before it looks at
 * them. The watch-list and section tests work on values they build themselves and need no file.
 */
#include "core/runtime/symbols.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "core/image/xbe.h"
#include "core/runtime/watches.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

// Returns the suffix as a string, empty when no symbol is near enough, so that a test can compare
// it directly.
std::string Suffix(uint32_t address) {
  char buffer[128];
  SymbolSuffix(address, buffer, sizeof buffer);
  return buffer;
}

TEST(SymbolsTest, ReadsFunctionRowsAndNamesNearbyAddresses) {
  orv_test::ScratchFolder scratch;
  orv_test::WriteFile(scratch / "s.csv",
                      "Location,Name,Type,Kind,More\n"
                      "0x00012000,second,x,function,extra\n"
                      "0x00011000,entry,x,function,extra\n"
                      "0x00013000,,,data,extra\n"
                      "0x00014000,last,x,function\n"  // the fourth field carries the line end
                      "00015000,nohex,x,function,extra\n");
  ASSERT_EQ(LoadSymbols((scratch / "s.csv").c_str()), 0);
  // Two of the rows count, second and entry. The header, the data row, the row whose kind ends in
  // a line break and the address without 0x are passed over without failing the load.
  EXPECT_EQ(SymbolCount(), 2);
  // 0x11234 - 0x11000 = 0x234. The file lists entry after second, so rows need not come in address
  // order.
  EXPECT_EQ(Suffix(0x11234), " <entry+0x234>");
  EXPECT_EQ(Suffix(0x12000), " <second+0x0>");
  // One byte below the lowest symbol: a name covers addresses from its own upwards.
  EXPECT_EQ(Suffix(0x10FFF), "");
  EXPECT_EQ(Suffix(0x25000), "");  // 0x4000 or farther from the nearest symbol
  EXPECT_EQ(LoadSymbols((scratch / "missing.csv").c_str()), -1);
}

TEST(SymbolsTest, KeepsTheFirst8192Functions) {
  orv_test::ScratchFolder scratch;
  std::string text;
  // The decimal digits are read as hex, so the addresses run from 0x100000 to 0x109999, distinct
  // and rising. The rows beyond the limit are dropped and the load still succeeds.
  for (int i = 0; i < 10000; ++i)
    text += "0x" + std::to_string(100000 + i) + ",f" + std::to_string(i) + ",x,function,y\n";
  orv_test::WriteFile(scratch / "big.csv", text);
  ASSERT_EQ(LoadSymbols((scratch / "big.csv").c_str()), 0);
  EXPECT_EQ(SymbolCount(), kMaxSymbols);
}

// A FIFO or a device never ends: it is refused without being opened for a read that would wait.
TEST(SymbolsTest, RefusesWhatIsNotARegularFile) {
  orv_test::ScratchFolder scratch;
  ASSERT_EQ(mkfifo((scratch / "names.fifo").c_str(), 0600), 0);
  EXPECT_EQ(LoadSymbols((scratch / "names.fifo").c_str()), -1);
  EXPECT_EQ(LoadSymbols("/dev/zero"), -1);
  EXPECT_EQ(LoadSymbols(scratch.path().c_str()), -1);
}

// Reading stops at the byte bound, however few of the bytes make lines.
TEST(SymbolsTest, ReadingStopsAtTheByteBound) {
  orv_test::ScratchFolder scratch;
  const std::string path = scratch / "padded.csv";
  const std::string row = "0x00011000,late,x,function,y\n";
  // With the first padding the row ends exactly at the bound and is read; with the second it
  // starts at the bound and is not.
  for (size_t padding : {kSymbolFileMaxBytes - row.size(), kSymbolFileMaxBytes}) {
    {
      // The inner scope closes the stream, so the whole file is written before LoadSymbols opens
      // it.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.seekp(static_cast<std::streamoff>(padding - 1));  // zeros, then one line end
      out << '\n' << row;
    }
    ASSERT_EQ(LoadSymbols(path.c_str()), 0);
    // The second pass expects 0 after a pass that left 1, so a load replaces the earlier symbols
    // even when it finds none.
    EXPECT_EQ(SymbolCount(), padding == kSymbolFileMaxBytes ? 0 : 1) << padding;
  }
}

TEST(WatchListTest, ParsesAddressesAndSizes) {
  WatchTable table;
  // Addresses are hex with or without the 0x, and an entry without a size watches four bytes.
  ASSERT_EQ(ParseWatchList("0x1234:2,5678", &table), 0);
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(table.entries[0].address, 0x1234u);
  EXPECT_EQ(table.entries[0].size, 2u);
  EXPECT_EQ(table.entries[1].address, 0x5678u);
  EXPECT_EQ(table.entries[1].size, 4u);

  std::string sixteen, seventeen;
  // Sixteen entries are the most a list may hold; one more fails the whole list rather than being
  // cut off.
  for (int i = 0; i < 16; ++i) sixteen += (i ? "," : "") + std::to_string(i + 1);
  seventeen = sixteen + ",99";
  for (const char* bad : {"0x1234:3", "", "0x", "12;34", "12,", "zz", "0x1234:22"})
    EXPECT_EQ(ParseWatchList(bad, &table), -1) << bad;
  EXPECT_EQ(ParseWatchList(sixteen.c_str(), &table), 0);
  EXPECT_EQ(ParseWatchList(seventeen.c_str(), &table), -1);
}

TEST(ReferenceSectionTest, FindsTheSectionHoldingAnAddress) {
  struct Case {
    uint32_t address;
    const char* name;
  } cases[] = {
      {0x37CB40, "D3DX"}, {0x37CD67, "D3DX"}, {0x37CD68, ""},  // D3DX ends at 0x37CD68
      {0x3DBCA0, "XPP"},  {0x3E3AD3, "XPP"},  {0x3E3AD4, ""}, {0xE13C00, "DOLBY"}, {0x10000, ""},
  };
  // The end of a section is exclusive: XPP starts at 0x3DBCA0 with 0x7E34 bytes, so 0x3E3AD3 is
  // its last address and 0x3E3AD4 lies in none.
  for (const Case& c : cases)
    EXPECT_STREQ(ReferenceSectionName(ReferenceSectionOf(c.address)), c.name) << c.address;
}

TEST(ReferenceSectionTest, RelocatesOnlyIntoASectionOfTheSameNameAndSize) {
  XbeSection sections[3] = {};
  snprintf(sections[0].name, sizeof sections[0].name, "XPP");
  sections[0].virtual_address = 0x2F0000;
  sections[0].virtual_size = 0x7E34;
  snprintf(sections[1].name, sizeof sections[1].name, "D3D");
  sections[1].virtual_address = 0x200000;
  sections[1].virtual_size = 0x14384;  // another build of the library
  // The longer name must not match DSOUND by its first letters.
  snprintf(sections[2].name, sizeof sections[2].name, "DSOUNDX");
  sections[2].virtual_address = 0x100000;
  sections[2].virtual_size = 0x1C7FC;
  XbeImage image = {};
  image.sections = sections;
  image.section_count = 3;

  uint32_t relocated = 0;
  EXPECT_TRUE(RelocateReferenceAddress(image, 0x3DBCA0 + 0x123, &relocated));
  // The offset into the section is kept: 0x2F0000 + 0x123.
  EXPECT_EQ(relocated, 0x2F0123u);
  EXPECT_FALSE(RelocateReferenceAddress(image, 0x3C7920, &relocated));  // D3D of another size
  EXPECT_FALSE(RelocateReferenceAddress(image, 0x37CD80, &relocated));  // no DSOUND by name
  EXPECT_FALSE(RelocateReferenceAddress(image, 0x12345, &relocated));   // in no reference section

  // Four bytes fewer than the reference size is enough to refuse even the section's first address.
  sections[0].virtual_size = 0x7E30;
  EXPECT_FALSE(RelocateReferenceAddress(image, 0x3DBCA0, &relocated));
}

}  // namespace
}  // namespace orv
