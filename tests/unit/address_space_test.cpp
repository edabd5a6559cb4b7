#include "core/image/address_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/memory.h"

namespace orv {
namespace {

// A private arena of the real size, reserved anywhere, stands in for the one at 0x80000000.
class ArenaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = static_cast<uint8_t*>(plat::Reserve(nullptr, kArenaSize, false));
  }
  void SetUp() override {
    ASSERT_NE(base_, nullptr);
    UseArenaForTesting(base_, 0);
  }
  static uint8_t* base_;
};
uint8_t* ArenaTest::base_ = nullptr;

TEST_F(ArenaTest, ReusesFreedBlocksZeroedAndAppendsLarger) {
  uint8_t* one = static_cast<uint8_t*>(ArenaAllocate(1, 0, 0, 0));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(ArenaBlockSize(one), 4096u);
  one[100] = 0xAB;
  EXPECT_EQ(ArenaFree(one + 100), 1);  // any address inside the block frees it
  EXPECT_EQ(ArenaFree(one), 0);        // already free
  uint8_t* again = static_cast<uint8_t*>(ArenaAllocate(4096, 4096, 0, 0));
  EXPECT_EQ(again, one);
  EXPECT_EQ(again[100], 0);
  uint8_t* bigger = static_cast<uint8_t*>(ArenaAllocate(8192, 0, 0, 0));
  EXPECT_EQ(bigger, one + 4096);
  EXPECT_EQ(ArenaNextFreeOffset(), 3u * 4096);
}

TEST_F(ArenaTest, AlignmentAndLimits) {
  EXPECT_EQ(ArenaAllocate(0, 0, 0, 0), nullptr);
  ASSERT_NE(ArenaAllocate(4096, 0, 0, 0), nullptr);
  uint8_t* aligned = static_cast<uint8_t*>(ArenaAllocate(4096, 0x10000, 0, 0));
  EXPECT_EQ((aligned - base_) % 0x10000, 0);
  // The alignment gap is never reused by a later small allocation.
  uint8_t* next = static_cast<uint8_t*>(ArenaAllocate(4096, 0, 0, 0));
  EXPECT_EQ(next, aligned + 4096);
  // A highest offset below the block's last byte refuses it.
  uint32_t end = ArenaNextFreeOffset() + 4096;
  EXPECT_EQ(ArenaAllocate(4096, 0, 0, end - 2), nullptr);
  EXPECT_NE(ArenaAllocate(4096, 0, 0, end - 1), nullptr);
  EXPECT_EQ(ArenaAllocate(kArenaSize, 0, 0, 0), nullptr);  // past the end
}

TEST_F(ArenaTest, ReuseRespectsTheHighestAddress) {
  ASSERT_NE(ArenaAllocate(8192, 0, 0, 0), nullptr);  // offset 0, kept in use
  uint8_t* high = static_cast<uint8_t*>(ArenaAllocate(4096, 0, 0, 0));
  ASSERT_EQ(high, base_ + 8192);
  ArenaFree(high);
  // The freed block ends above the limit: a new block cannot be placed either.
  EXPECT_EQ(ArenaAllocate(4096, 0, 0, 8192 + 4095 - 1), nullptr);
  EXPECT_EQ(ArenaAllocate(4096, 0, 0, 8192 + 4095), high);
}

TEST_F(ArenaTest, TheBlockTableHolds4096Blocks) {
  for (uint32_t i = 0; i < kArenaMaxBlocks; ++i) ASSERT_NE(ArenaAllocate(1, 0, 0, 0), nullptr) << i;
  EXPECT_EQ(ArenaAllocate(1, 0, 0, 0), nullptr);
  EXPECT_LT(ArenaNextFreeOffset(), kArenaSize);  // there was room, but no record
}

TEST(IrqlPatchTest, ReplacesTheByteReadOfFsOffset24) {
  struct Case {
    std::vector<uint8_t> code, expected;
    int patches;
  } cases[] = {
      {{0x64, 0x0F, 0xB6, 0x05, 0x24, 0, 0, 0}, {0xB8, 0, 0, 0, 0, 0x90, 0x90, 0x90}, 1},
      // ESI as the destination (ModRM 0x35) and a second copy right behind it.
      {{0x64, 0x0F, 0xB6, 0x35, 0x24, 0, 0, 0, 0x64, 0x0F, 0xB6, 0x0D, 0x24, 0, 0, 0},
       {0xBE, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0xB9, 0, 0, 0, 0, 0x90, 0x90, 0x90},
       2},
      // Another offset, another addressing form, and a tail shorter than 8 bytes stay.
      {{0x64, 0x0F, 0xB6, 0x05, 0x28, 0, 0, 0}, {0x64, 0x0F, 0xB6, 0x05, 0x28, 0, 0, 0}, 0},
      {{0x64, 0x0F, 0xB6, 0x45, 0x24, 0, 0, 0}, {0x64, 0x0F, 0xB6, 0x45, 0x24, 0, 0, 0}, 0},
      {{0x90, 0x64, 0x0F, 0xB6, 0x05, 0x24, 0, 0}, {0x90, 0x64, 0x0F, 0xB6, 0x05, 0x24, 0, 0}, 0},
  };
  for (Case& c : cases) {
    EXPECT_EQ(PatchIrqlReadsIn(c.code.data(), static_cast<uint32_t>(c.code.size()), 0x11000),
              c.patches);
    EXPECT_EQ(c.code, c.expected);
  }
}

TEST(PhysicalAddressTest, ConvertsBothWays) {
  uint8_t* arena =
      static_cast<uint8_t*>(plat::Reserve(reinterpret_cast<void*>(kArenaBase), kArenaSize, false));
  if (arena) UseArenaForTesting(arena, 0);
  if (!arena) GTEST_SKIP() << "0x80000000 is taken in this process";
  EXPECT_EQ(VirtualToPhysical(0x80001234), 0x1234u);
  EXPECT_EQ(VirtualToPhysical(0x00011000), 0x06011000u);
  EXPECT_EQ(VirtualToPhysical(0xFD000000), 0x7D000000u);
  EXPECT_EQ(PhysicalToVirtual(0x1234), 0x80001234u);
  EXPECT_EQ(PhysicalToVirtual(0x06011000), 0x00011000u);
}

TEST(FallbackArenaTest, TakenAddressGivesAnArenaElsewhereWithoutKernelHeader) {
  // Whoever holds 0x80000000 (this test, or the previous one's arena) keeps it.
  plat::Reserve(reinterpret_cast<void*>(kArenaBase), kArenaPage, false);
  ASSERT_TRUE(ReserveArena());
  EXPECT_NE(ArenaBase(), reinterpret_cast<uint8_t*>(kArenaBase));
  EXPECT_EQ(ArenaNextFreeOffset(), 0u);
  EXPECT_EQ(ArenaAllocate(1, 0, 0, 0), ArenaBase());  // allocation starts at offset 0
  EXPECT_TRUE(ArenaContains(ArenaBase() + kArenaFallbackSize - 1));
}

}  // namespace
}  // namespace orv
