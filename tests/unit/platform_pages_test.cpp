#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"

namespace plat {
namespace {

uintptr_t U(void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// The system's virtual allocation rules that the kernel's memory services rely on.
TEST(PagesTest, ReserveCommitDecommitRelease) {
  PagesError error;
  // Reserve a free granule-aligned range, then ask for a reservation inside it.
  uint8_t* probe =
      static_cast<uint8_t*>(AllocatePages(nullptr, 0x20000, kMemReserve, kPageReadWrite, &error));
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(U(probe) % kAllocationGranularity, 0u);
  ASSERT_TRUE(FreePages(probe, 0, kMemRelease, &error));
  uint8_t* base = static_cast<uint8_t*>(
      AllocatePages(probe + 0x1234, 0x100, kMemReserve, kPageReadWrite, &error));
  EXPECT_EQ(base, probe);  // rounded down to the granule
  RegionInfo region;
  ASSERT_TRUE(Query(U(base), &region));
  EXPECT_EQ(region.state, RegionState::kReserved);
  EXPECT_EQ(region.size, 0x2000u);
  // Taken addresses conflict; committing outside a reservation is refused.
  EXPECT_EQ(AllocatePages(base, 0x1000, kMemReserve, kPageReadWrite, &error), nullptr);
  EXPECT_EQ(error, PagesError::kInvalidAddress);
  // Commit one page, write, decommit it, commit again: zero.
  EXPECT_EQ(AllocatePages(base + 0x1010, 0x10, kMemCommit, kPageReadWrite, &error), base + 0x1000);
  ASSERT_TRUE(Query(U(base) + 0x1000, &region));
  EXPECT_EQ(region.page_protection, kPageReadWrite);
  EXPECT_EQ(region.allocation_protection, kPageReadWrite);
  base[0x1FFF] = 9;
  EXPECT_TRUE(ProtectPages(base + 0x1000, 0x1000, kPageReadOnly));
  ASSERT_TRUE(Query(U(base) + 0x1000, &region));
  EXPECT_EQ(region.page_protection, kPageReadOnly);
  EXPECT_FALSE(ProtectPages(base, 0x1000, kPageReadOnly));  // not committed
  EXPECT_TRUE(FreePages(base + 0x1000, 0x1000, kMemDecommit, &error));
  ASSERT_TRUE(Query(U(base) + 0x1000, &region));
  EXPECT_EQ(region.state, RegionState::kReserved);
  EXPECT_NE(AllocatePages(base + 0x1000, 0x1000, kMemCommit, kPageReadWrite, &error), nullptr);
  EXPECT_EQ(base[0x1FFF], 0);
  // Only the start of an allocation releases it, and only with size 0.
  EXPECT_FALSE(FreePages(base + 0x1000, 0, kMemRelease, &error));
  EXPECT_FALSE(FreePages(base, 0x1000, kMemRelease, &error));
  EXPECT_EQ(error, PagesError::kInvalidParameter);
  EXPECT_TRUE(FreePages(base, 0, kMemRelease, &error));
  EXPECT_FALSE(FreePages(base, 0, kMemRelease, &error));
}

TEST(PagesTest, BadRequestsAreRefused) {
  PagesError error;
  struct Case {
    size_t size;
    uint32_t type, protection;
  } cases[] = {
      {0, kMemReserve | kMemCommit, kPageReadWrite},         {0x1000, 0, kPageReadWrite},
      {0x1000, kMemReserve | kMemDecommit, kPageReadWrite},  {0x1000, kMemReserve, 0},
      {0x1000, kMemReserve, kPageReadOnly | kPageReadWrite},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllocatePages(nullptr, c.size, c.type, c.protection, &error), nullptr);
    EXPECT_EQ(error, PagesError::kInvalidParameter);
  }
}

}  // namespace
}  // namespace plat
