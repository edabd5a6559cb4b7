// The write watch of a reservation: after the arming call, each call lists the pages written
// since the previous one, by the program or by the system on its behalf, and protection changes
// count as writes; pages the program made read-only stay faults of their own.
#include <gtest/gtest.h>

#include <set>

#include "platform/exceptions.h"
#include "platform/memory.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace plat {
namespace {

constexpr size_t kPages = 64;

ExceptionDisposition PassOn(ExceptionRecord*, CpuContext*) {
  return ExceptionDisposition::kContinueSearch;
}

std::set<uint32_t> Written(uint8_t* base, size_t capacity = kPages) {
  uint32_t offsets[kPages];
  const long count = WrittenPages(base, kPages * kPageSize, offsets, capacity);
  EXPECT_GE(count, 0);
  std::set<uint32_t> pages;
  for (long i = 0; i < count && static_cast<size_t>(i) < capacity; ++i)
    pages.insert(offsets[i] / kPageSize);
  return pages;
}

TEST(WriteWatchTest, ListsWrittenPagesOncePerHarvest) {
  ASSERT_TRUE(InstallFirstExceptionHandler(PassOn));
  auto* base = static_cast<uint8_t*>(Reserve(nullptr, kPages * kPageSize, true));
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(Commit(base, kPages * kPageSize, Protection::kReadWrite));
  ASSERT_TRUE(Protect(base + 10 * kPageSize, kPageSize, Protection::kReadOnly));
  EXPECT_EQ(Written(base), std::set<uint32_t>{});  // arms (Linux) or resets the watch

  volatile uint8_t* bytes = base;
  bytes[3 * kPageSize + 17] = 1;
  bytes[7 * kPageSize] = 2;
  bytes[7 * kPageSize + 4095] = 3;
  bytes[63 * kPageSize + 5] = 4;
  EXPECT_EQ(Written(base), (std::set<uint32_t>{3, 7, 63}));
  EXPECT_EQ(bytes[7 * kPageSize + 4095], 3);  // the writes themselves went through
  EXPECT_EQ(Written(base), std::set<uint32_t>{});
  bytes[3 * kPageSize] = 5;  // watched again after the harvest
  EXPECT_EQ(Written(base), std::set<uint32_t>{3});

  // More pages than room: the count is the whole, the list as long as there is room.
  for (size_t page = 20; page < 30; ++page) bytes[page * kPageSize] = 6;
  uint32_t offsets[4];
  EXPECT_EQ(WrittenPages(base, kPages * kPageSize, offsets, 4), 10);
  EXPECT_EQ(Written(base), std::set<uint32_t>{});
  bytes[25 * kPageSize] = 7;  // the run was watched again as a whole
  bytes[29 * kPageSize] = 7;
  EXPECT_EQ(Written(base), (std::set<uint32_t>{25, 29}));

  // A page the program made read-only is not the watch's: its write faults stay real faults.
  EXPECT_FALSE(TakeWriteWatchFault(reinterpret_cast<uintptr_t>(base + 10 * kPageSize)));
  // A protection change is taken as a write.
  ASSERT_TRUE(Protect(base + 40 * kPageSize, kPageSize, Protection::kReadWriteExecute));
  EXPECT_EQ(Written(base).count(40), 1u);

#ifndef _WIN32
  // The system writing into watched pages (a file read) succeeds and is seen.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  static char data[6000];
  ASSERT_EQ(write(pipe_ends[1], data, sizeof data), static_cast<ssize_t>(sizeof data));
  uint8_t* target = base + 50 * kPageSize + 100;  // straddles pages 50 and 51
  PrepareSystemWrite(target, sizeof data);
  EXPECT_EQ(read(pipe_ends[0], target, sizeof data), static_cast<ssize_t>(sizeof data));
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_EQ(Written(base), (std::set<uint32_t>{50, 51}));
#endif
  // A range outside the watched reservation has no watch.
  uint32_t one;
  EXPECT_EQ(WrittenPages(base + kPageSize, kPages * kPageSize, &one, 1), -1);
}

}  // namespace
}  // namespace plat
