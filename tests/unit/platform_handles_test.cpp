// The game's handle tables: values are issued, resolved, closed and freed, a value the table did
// not issue resolves to nothing, and an object closed while in use goes only once that use ends.
#include "platform/handles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/nt_files.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "platform/wait.h"
#include "tests/unit/scratch.h"

namespace plat {
namespace {

std::vector<void*> g_released;
void RecordRelease(void* object) {
  g_released.push_back(object);
}

int g_a, g_b;

TEST(HandleTable, ResolvesOnlyWhatItIssuedAndHasNotClosed) {
  HandleTable table(0x60000000u, 4, nullptr);
  const uint32_t a = table.Open(&g_a);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a & 3, 0u);
  EXPECT_TRUE(table.Covers(a));
  struct Case {
    uint32_t value;
    bool open;
  } const kCases[] = {
      {a, true},
      {0, false},
      {a + 4, false},  // never issued
      {a + 1, false},
      {0x5FFFFFFCu, false},          // not a value of the range
      {0x60000000u + 4 * 4, false},  // past the capacity
  };
  for (const Case& c : kCases) {
    void* object = table.Reference(c.value);
    EXPECT_EQ(object, c.open ? &g_a : nullptr) << std::hex << c.value;
    if (object != nullptr) table.Unreference(c.value);
    EXPECT_EQ(table.IsOpen(c.value), c.open) << std::hex << c.value;
  }
  EXPECT_FALSE(table.Close(a + 4));
  EXPECT_TRUE(table.Close(a));
  EXPECT_FALSE(table.Close(a));
  EXPECT_EQ(table.Reference(a), nullptr);
  EXPECT_EQ(table.Open(nullptr), 0u);
}

// Closing frees the value: far more values than the table holds can be issued one after another,
// and a full table refuses (0) until one is closed.
TEST(HandleTable, ClosedValuesAreFreedAndAFullTableRefuses) {
  HandleTable table(0x60000000u, 8, nullptr);
  for (int i = 0; i < 100; ++i) {
    const uint32_t value = table.Open(&g_a);
    ASSERT_NE(value, 0u) << i;
    ASSERT_TRUE(table.Close(value)) << i;
  }
  std::vector<uint32_t> values;
  for (int i = 0; i < 8; ++i) values.push_back(table.Open(&g_a));
  for (uint32_t value : values) EXPECT_NE(value, 0u);
  EXPECT_EQ(table.Open(&g_b), 0u);
  ASSERT_TRUE(table.Close(values[3]));
  const uint32_t again = table.Open(&g_b);
  EXPECT_EQ(again, values[3]);
  EXPECT_EQ(table.Reference(again), &g_b);
  table.Unreference(again);
}

// A value closed while another user holds a reference stops resolving at once, but its object is
// released, and its slot issued again, only when that reference is given back.
TEST(HandleTable, AnObjectClosedInUseGoesWhenTheLastUseEnds) {
  g_released.clear();
  HandleTable table(0x60000000u, 1, RecordRelease);
  const uint32_t value = table.Open(&g_a);
  ASSERT_EQ(table.Reference(value), &g_a);  // the reader's
  ASSERT_EQ(table.Reference(value), &g_a);  // a second reader's
  EXPECT_TRUE(table.Close(value));
  EXPECT_EQ(table.Reference(value), nullptr);
  EXPECT_FALSE(table.IsOpen(value));
  EXPECT_TRUE(g_released.empty());
  EXPECT_EQ(table.Open(&g_b), 0u);  // the slot still belongs to the closed object
  table.Unreference(value);
  EXPECT_TRUE(g_released.empty());
  table.Unreference(value);
  ASSERT_EQ(g_released.size(), 1u);
  EXPECT_EQ(g_released[0], &g_a);
  table.Unreference(value);  // one too many changes nothing
  EXPECT_EQ(g_released.size(), 1u);
  EXPECT_NE(table.Open(&g_b), 0u);
}

TEST(HandleTable, AReservedValueResolvesOnceBound) {
  HandleTable table(0x60000000u, 2, nullptr);
  const uint32_t value = table.Reserve();
  ASSERT_NE(value, 0u);
  EXPECT_EQ(table.Reference(value), nullptr);
  EXPECT_FALSE(table.IsOpen(value));
  table.Bind(value, &g_a);
  EXPECT_EQ(table.Reference(value), &g_a);
  table.Unreference(value);
  table.Bind(value, &g_b);  // a bound value keeps its object
  EXPECT_EQ(table.Reference(value), &g_a);
  table.Unreference(value);
  // A reservation given up frees its slot without releasing anything.
  const uint32_t unused = table.Reserve();
  EXPECT_TRUE(table.Close(unused));
  EXPECT_NE(table.Reserve(), 0u);
}

// The thread handles the game gets from thread creation: closing frees them, so creating and
// closing far more than the table holds never runs out, and a closed value names no thread.
TEST(GameHandles, ThreadHandlesAreFreedOnClose) {
  Thread* thread = CreateSuspendedThread([](void*) -> uint32_t { return 0; }, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  for (uint32_t i = 0; i < 3 * kThreadHandleCapacity; ++i) {
    const uint32_t handle = DuplicateThreadHandle(thread);
    ASSERT_NE(handle, 0u) << i;
    ASSERT_EQ(ThreadFromHandle(handle), thread) << i;
    ASSERT_EQ(WaitForObject(ObjectOfHandle(handle), 0, false), kWaitTimeout) << i;
    ASSERT_TRUE(CloseHandleValue(handle)) << i;
    ASSERT_EQ(ThreadFromHandle(handle), nullptr) << i;
    ASSERT_FALSE(CloseHandleValue(handle)) << i;
  }
  ResumeThread(thread);
  EXPECT_EQ(WaitForObject(ThreadWaitObject(thread), kWaitForever, false), kWaitObject0);
}

// Each kind of value is refused by the others: a closed or foreign value never reaches an object.
TEST(GameHandles, EachRangeRefusesTheOthersValues) {
  WaitObject* event = CreateWaitEvent(true, false);
  const uint32_t event_handle = HandleOf(event);
  ASSERT_NE(event_handle, 0u);
  EXPECT_EQ(ObjectOfHandle(event_handle), event);
  EXPECT_EQ(ThreadFromHandle(event_handle), nullptr);
  EXPECT_EQ(ObjectOfHandle(kThreadHandleBase + 4 * (kThreadHandleCapacity - 1)), nullptr);
  EXPECT_EQ(ObjectOfHandle(kFileHandleBase), nullptr);
  EXPECT_FALSE(CloseHandleValue(kFileHandleBase));
  // Waits and sets by value: one value that names nothing fails the whole wait.
  bool known = false;
  EXPECT_TRUE(SetEventHandle(event_handle));
  EXPECT_EQ(WaitForHandles(1, &event_handle, false, 0, false, &known), kWaitObject0);
  EXPECT_TRUE(known);
  const uint32_t mixed[] = {event_handle, kFileHandleBase};
  EXPECT_EQ(WaitForHandles(2, mixed, false, 0, false, &known), kWaitFailed);
  EXPECT_FALSE(known);

  EXPECT_TRUE(CloseHandleValue(event_handle));
  EXPECT_EQ(ObjectOfHandle(event_handle), nullptr);
  EXPECT_FALSE(SetEventHandle(event_handle));
  EXPECT_EQ(WaitForHandles(1, &event_handle, false, 0, false, &known), kWaitFailed);
  EXPECT_FALSE(known);
}

// The descriptor of this process open on path, or -1.
int DescriptorOn(const std::string& path, int other_than) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    const int fd = std::stoi(entry.path().filename().string());
    if (!error && target == path && fd != other_than) return fd;
  }
  return -1;
}

// Whether thread tid is inside a system call on descriptor fd: the call's first argument, as
// /proc shows it, is the descriptor.
bool BlockedOn(pid_t tid, int fd) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number, first;
  if (!(in >> number >> first)) return false;
  char expected[16];
  snprintf(expected, sizeof expected, "0x%x", fd);
  return first == expected;
}

// A file handle closed while another thread reads through it: the value stops resolving at once,
// but the descriptor stays open under the reader, which gets its bytes, and closes as its read
// ends.
TEST(GameHandles, AFileClosedWhileReadIsFreedWhenTheReadEnds) {
  orv_test::ScratchFolder scratch;
  const std::string fifo = std::filesystem::canonical(scratch.path()).string() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // so that opening to read does not
  ASSERT_GE(writer, 0);                                       // wait for a writer
  uint32_t error = 0;
  const uint32_t handle = OpenHostFile(fifo.c_str(), kAccessGenericRead, kOpenExisting, 0, &error);
  ASSERT_NE(handle, 0u) << error;
  const int fd = DescriptorOn(fifo, writer);
  ASSERT_GE(fd, 0);

  std::atomic<pid_t> reader_tid{0};
  HostIo result = HostIo::kFailed;
  uint32_t done = 0;
  char bytes[8] = {};
  std::thread reader([&] {
    reader_tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    result = ReadHostFile(handle, nullptr, bytes, 5, &done);
  });
  while (reader_tid.load() == 0) SleepMs(1);
  if (!std::ifstream("/proc/self/task/" + std::to_string(reader_tid.load()) + "/syscall")) {
    ASSERT_EQ(write(writer, "hello", 5), 5);
    reader.join();
    close(writer);
    GTEST_SKIP() << "this system does not show a thread's system call";
  }
  bool blocked = false;
  for (int i = 0; i < 20000 && !blocked; ++i) {
    blocked = BlockedOn(reader_tid.load(), fd);
    if (!blocked) SleepMs(1);
  }
  ASSERT_TRUE(blocked) << "the reader never blocked in its read";

  EXPECT_TRUE(CloseHostFile(handle));
  EXPECT_FALSE(IsHostFile(handle));
  EXPECT_FALSE(CloseHostFile(handle));
  EXPECT_EQ(DescriptorOn(fifo, writer), fd) << "the descriptor was closed under the reader";

  ASSERT_EQ(write(writer, "hello", 5), 5);
  reader.join();
  EXPECT_EQ(result, HostIo::kOk);
  EXPECT_EQ(done, 5u);
  EXPECT_STREQ(bytes, "hello");
  EXPECT_EQ(DescriptorOn(fifo, writer), -1) << "the last use ended without closing";
  close(writer);
}

}  // namespace
}  // namespace plat
