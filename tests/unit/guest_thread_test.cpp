// Guest threads with C functions standing in for game routines: the Xbox stack and TLS area, the
// structures the game reads through fs:, suspension around kernel calls, the alive count, the
// thread report and the thread services.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/exec/exceptions.h"
#include "core/exec/thread_services.h"
#include "core/exec/threads.h"
#include "core/image/xbe.h"
#include "core/kernel/exports.h"
#include "core/kernel/kernel.h"
#include "core/runtime/log.h"
#include "platform/thread.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

// The callee removes its arguments from the stack, the convention the routines standing in for
// game code are called with.
#define STDCALL __attribute__((stdcall))

// Guest addresses are plain host addresses here, so a pointer to a local or a function can be
// passed to the guest side as 32 bits.
uint32_t Address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
uint32_t Read32(uint32_t address) {
  return *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(address));
}
// Reads a structure field by its byte offset. The copy avoids any demand on alignment.
uint32_t Field(const uint8_t* block, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, block + offset, 4);
  return value;
}

template <typename Condition>
bool Eventually(Condition condition) {
  // Up to 20000 sleeps of at least 1 ms, so a condition that never holds fails the test after some
  // 20 seconds or more instead of hanging it. It is tried once more after the last sleep.
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    plat::SleepMs(1);
  }
  return condition();
}

// The Seen structures live on the tests' own stacks, so a test has to wait for this before it
// returns.
bool Finished(GuestThread* thread) {
  return Eventually([&] { return thread->finished.load() != 0; });
}

// What a routine saw on its guest thread.
struct Seen {
  // The plain fields are written by the guest thread and read by the test once Finished has seen
  // the atomic flag. What has to be shared while the thread runs is atomic.
  uint32_t first_argument = 0, second_argument = 0;
  uint32_t fs_00 = 0, fs_04 = 0, fs_08 = 0, fs_1c = 0, fs_20 = 0, fs_28 = 0;
  uint32_t stack_pointer = 0;
  uint32_t tls_through_index = 0;  // stack base + TLS index * 4, as the game computes it
  int32_t tls_index = 0;
  // The test sets go to release the routine. The routine sets inside once it is where the test
  // wants it, after when it has got past the kernel call, and spins while it is making progress.
  std::atomic<int> go{0};
  std::atomic<int> inside{0};
  std::atomic<int> after{0};
  std::atomic<uint32_t> spins{0};
};

// The fields are read through fs: on the thread itself, as game code does, so a test can compare
// them with the structures that the host side points to.
void ReadFsFields(Seen* seen) {
  asm volatile("movl %%fs:0x00, %0" : "=r"(seen->fs_00));
  asm volatile("movl %%fs:0x04, %0" : "=r"(seen->fs_04));
  asm volatile("movl %%fs:0x08, %0" : "=r"(seen->fs_08));
  asm volatile("movl %%fs:0x1C, %0" : "=r"(seen->fs_1c));
  asm volatile("movl %%fs:0x20, %0" : "=r"(seen->fs_20));
  asm volatile("movl %%fs:0x28, %0" : "=r"(seen->fs_28));
  uint32_t local = 0;
  // The address of a local is close enough to the stack pointer to show which stack the routine
  // runs on.
  seen->stack_pointer = Address(&local);
  seen->tls_through_index = seen->fs_04 + static_cast<uint32_t>(seen->tls_index * 4);
}

void STDCALL Observe(Seen* seen) {
  // Storing its own argument shows that the context arrived. It also turns non-zero only when the
  // routine has run, which the test for suspended creation uses.
  seen->first_argument = Address(seen);
  ReadFsFields(seen);
}

// A system routine is called in place of the start routine and receives that routine's address and
// the context as its two arguments.
void STDCALL SystemObserve(uint32_t start, Seen* seen) {
  seen->first_argument = start;
  seen->second_argument = Address(seen);
  ReadFsFields(seen);
}

// The entry point takes no argument, so its Seen has to be reached through a global, set before
// the thread is created.
Seen* g_entry_seen;
void STDCALL EntryObserve() {
  ReadFsFields(g_entry_seen);
}

// Inside a kernel call until released, then counts the return to guest code.
void STDCALL WaitInsideKernel(Seen* seen) {
  GuestThread* self = CurrentGuestThread();
  // Between EnterKernel and LeaveKernel a suspension is left pending instead of stopping the host
  // thread.
  EnterKernel(self);
  // The ordinal and the call site are what the thread report prints for a thread inside a call.
  self->current_call_ordinal = 255;
  self->current_call_site = 0x00012345;
  seen->inside.store(1);
  while (seen->go.load() == 0) plat::SleepMs(1);
  // Does not return while a suspension is pending, so after stays 0 until the test resumes the
  // thread.
  LeaveKernel(self);
  seen->after.store(1);
}

// Guest code that never enters the kernel until released.
void STDCALL SpinInGuestCode(Seen* seen) {
  while (seen->go.load() == 0) seen->spins.fetch_add(1);
}

void STDCALL WaitForGo(Seen* seen) {
  while (seen->go.load() == 0) plat::SleepMs(1);
}

uint32_t Routine(void(STDCALL* routine)(Seen*)) {
  return Address(reinterpret_cast<void*>(routine));
}

// The tests share one log file, which keeps growing through the suite. They therefore search for
// lines that carry the number or the id of their own thread.
class GuestThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Never deleted, so the folder and the log in it outlast each test.
    folder_ = new orv_test::ScratchFolder;
    log_path_ = *folder_ / "run.log";
    ASSERT_EQ(OpenLog(log_path_.c_str()), 0);
    BuildKernelExportTable();  // export names for the report
  }

  static std::string LogText() {
    // Lines may still be buffered, so the log is flushed before the file is read.
    FlushLog();
    return orv_test::ReadFile(log_path_);
  }

  static bool LogHas(const std::string& line) {
    // The added line break means that nothing may follow the text on its line. Something may still
    // stand before it.
    return LogText().find(line + "\n") != std::string::npos;
  }

  static orv_test::ScratchFolder* folder_;
  static std::string log_path_;
};

orv_test::ScratchFolder* GuestThreadTest::folder_;
std::string GuestThreadTest::log_path_;

// Declared separately to carry the attribute, which lets the compiler check the arguments against
// the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

TEST_F(GuestThreadTest, StackWithoutTlsAndTheStructuresThroughFs) {
  Seen seen;
  // The arguments are the start routine, context, system routine, stack size and TLS size,
  // followed by flags for a thread created suspended, for the entry point and for an internal
  // thread.
  GuestThread* t =
      CreateGuestThread(Routine(Observe), Address(&seen), 0, 0x10000, 0, false, false, false);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Finished(t));
  const uint8_t* pcr = t->processor_block;
  const uint8_t* object = t->thread_object;
  const uint32_t top = seen.fs_04, bottom = seen.fs_08;

  EXPECT_EQ(seen.first_argument, Address(&seen));
  // The 0x10000 asked for does not show in the size: 0x100000 + 0x10000 = 0x110000.
  EXPECT_EQ(top - bottom, 0x110000u);  // 1 MB, rounded up to 64 KB, plus 64 KB
  EXPECT_EQ(bottom, t->xbox_stack_base);
  EXPECT_GT(seen.stack_pointer, bottom);
  // The routine runs below the exception record, which itself lies just under the top of the
  // stack.
  EXPECT_LT(seen.stack_pointer, seen.fs_00);

  // The terminal exception record below the (empty) TLS area.
  EXPECT_EQ(seen.fs_00, (top - 32) & ~15u);
  // 0xFFFFFFFF ends the chain of exception records. The word after it is the handler, which must
  // not be null.
  EXPECT_EQ(Read32(seen.fs_00), 0xFFFFFFFFu);
  EXPECT_NE(Read32(seen.fs_00 + 4), 0u);

  // The processor block and the thread object share one allocation, with the object starting 1024
  // bytes in.
  EXPECT_EQ(object + 0, pcr + 1024);  // one 2048-byte block
  EXPECT_EQ(seen.fs_1c, Address(pcr));
  EXPECT_EQ(seen.fs_20, Address(pcr) + 0x28);
  EXPECT_EQ(seen.fs_28, Address(object));
  // The same values again, read from the host's pointer this time: fs: and processor_block have to
  // describe the same memory.
  EXPECT_EQ(Field(pcr, 0x18), Address(pcr));
  EXPECT_EQ(Field(pcr, 0x1C), Address(pcr));
  EXPECT_EQ(Field(pcr, 0x20), Address(pcr) + 0x28);
  EXPECT_EQ(Field(pcr, 0x28), Address(object));

  EXPECT_EQ(object[0x00], 6);
  EXPECT_EQ(object[0x02], 0x80);
  EXPECT_EQ(Field(object, 0x04), 1u);  // signalled once ended
  EXPECT_EQ(Field(object, 0x1C), top);
  EXPECT_EQ(Field(object, 0x20), bottom);
  // Without TLS the word at 0x24 equals the top of the stack. With TLS it moves down to the start
  // of the TLS area, as the next test shows.
  EXPECT_EQ(Field(object, 0x24), top);
  EXPECT_EQ(Field(object, 0x28), 0u);  // no TLS
  EXPECT_EQ(Field(object, 0x120), 0u);
  EXPECT_EQ(Field(object, 0x12C), t->host_id);
  EXPECT_EQ(Field(object, 0x130), Routine(Observe));

  EXPECT_TRUE(
      LogHas(Format("thread T%d (tid %lu): start 0x%08X ctx 0x%08X, stack [0x%08X, "
                    "0x%08X), TlsData 0x00000000 (0 B), ETHREAD 0x%08X",
                    t->number, static_cast<unsigned long>(t->host_id), Routine(Observe),
                    Address(&seen), bottom, top, Address(object))));
  EXPECT_TRUE(LogHas(Format("thread T%d: the routine returned", t->number)));
}

TEST_F(GuestThreadTest, TlsAreaAtTheTopOfTheStack) {
  // Static, because the image refers to it by address while threads are being created.
  static const uint8_t kTemplate[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  XbeImage image{};
  image.tls_present = true;
  image.tls_data_start = Address(kTemplate);
  image.tls_data_end = Address(kTemplate) + sizeof kTemplate;
  // Has to come before the threads are created, since the template is copied into each new stack.
  SetThreadImage(&image);
  struct Case {
    uint32_t tls_size;
    // One word of the area is taken by the pointer: 0x34 leaves 48 bytes, 0x0C leaves exactly the
    // 8 of the template, and 0x08 leaves 4, too few, so nothing is copied.
    bool template_copied;  // only when it fits in the size less the pointer word
  } cases[] = {{0x34, true}, {0x0C, true}, {0x08, false}};
  for (const Case& c : cases) {
    Seen seen;
    // The index is negative because the area lies below the stack base: size 0x34 gives -13, and
    // top - 13 * 4 is the start of the area.
    seen.tls_index = -static_cast<int32_t>(c.tls_size / 4);
    GuestThread* t = CreateGuestThread(Routine(Observe), Address(&seen), 0, 0x10000, c.tls_size,
                                       false, false, false);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(Finished(t));
    const uint32_t top = seen.fs_04;
    // The TLS area takes up the last tls_size bytes of the stack. Even 8 bytes push the size past
    // 1 MB and cost another 64 KB after rounding.
    const uint32_t tls_data = top - c.tls_size;
    // 1 MB plus the TLS size, rounded up to 64 KB, plus 64 KB.
    EXPECT_EQ(top - seen.fs_08, 0x120000u) << c.tls_size;
    EXPECT_EQ(Field(t->thread_object, 0x28), tls_data) << c.tls_size;
    EXPECT_EQ(Field(t->thread_object, 0x24), tls_data) << c.tls_size;
    EXPECT_EQ(seen.tls_through_index, tls_data) << c.tls_size;
    // The first word points to the data right behind it, and the game follows it to reach its
    // variables.
    EXPECT_EQ(Read32(tls_data), tls_data + 4) << c.tls_size;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(tls_data + 4));
    const size_t copied = c.template_copied ? sizeof kTemplate : 0;
    EXPECT_EQ(std::memcmp(data, kTemplate, copied), 0) << c.tls_size;
    // What the template does not fill must read as zero. When it was not copied that is the whole
    // of the data.
    for (size_t i = copied; i < c.tls_size - 4; ++i)
      EXPECT_EQ(data[i], 0) << c.tls_size << " " << i;
    // The terminal exception record moves down with the TLS area and stays aligned to 16 bytes:
    // with a top ending in 0000 and size 0x34, the address ends in FFA0.
    EXPECT_EQ(seen.fs_00, (tls_data - 32) & ~15u) << c.tls_size;
  }
  // The image is a local of this test, and the threads of later tests are to start without one.
  SetThreadImage(nullptr);
}

TEST_F(GuestThreadTest, StartsTheThreeKindsOfRoutine) {
  Seen plain, system, entry;
  g_entry_seen = &entry;
  GuestThread* t_plain =
      CreateGuestThread(Routine(Observe), Address(&plain), 0, 0, 0, false, false, false);
  // 0x00012340 is no real routine. It is never called, because the system routine runs instead and
  // merely receives it.
  GuestThread* t_system =
      CreateGuestThread(0x00012340, Address(&system),
                        Address(reinterpret_cast<void*>(SystemObserve)), 0, 0, false, false, false);
  GuestThread* t_entry = CreateGuestThread(Address(reinterpret_cast<void*>(EntryObserve)), 0, 0,
                                           0x10000, 0, false, true, false);
  ASSERT_TRUE(t_plain && t_system && t_entry);
  ASSERT_TRUE(Finished(t_plain) && Finished(t_system) && Finished(t_entry));
  EXPECT_EQ(plain.first_argument, Address(&plain));
  EXPECT_EQ(system.first_argument, 0x00012340u);
  EXPECT_EQ(system.second_argument, Address(&system));
  EXPECT_EQ(entry.fs_28, Address(t_entry->thread_object));
  // Numbers rise in the order of creation, and the tests use them to find a thread's lines in the
  // log.
  EXPECT_GT(t_system->number, t_plain->number);
  EXPECT_GT(t_entry->number, t_system->number);
  EXPECT_TRUE(LogHas(Format("thread T%d: the entry point returned", t_entry->number)));
  const std::string text = LogText();
  // The log calls this thread's address an entry where it says start for the others.
  EXPECT_NE(text.find(Format("thread T%d (tid %lu): entry 0x%08X ctx 0x00000000", t_entry->number,
                             static_cast<unsigned long>(t_entry->host_id),
                             Address(reinterpret_cast<void*>(EntryObserve)))),
            std::string::npos);
}

TEST_F(GuestThreadTest, SuspensionInsideAKernelCallWaitsForItsEnd) {
  Seen seen;
  GuestThread* t =
      CreateGuestThread(Routine(WaitInsideKernel), Address(&seen), 0, 0, 0, false, false, false);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Eventually([&] { return seen.inside.load() != 0; }));
  // Suspending and resuming both return the count before the call, so the first suspension gives
  // 0.
  EXPECT_EQ(SuspendGuestThread(t), 0);
  // The suspension is noted as pending and the host thread is not stopped, since it could hold a
  // lock in the middle of a kernel call.
  EXPECT_EQ(t->pending_suspensions.load(), 1u);
  EXPECT_EQ(t->hard_suspensions, 0u);
  seen.go.store(1);
  // The call ends, but the thread stays in it while the suspension is pending.
  ASSERT_TRUE(Eventually([&] { return t->waiting_for_resume.load(); }));
  // The thread has left the call as far as the depth goes, but has not got back to guest code: it
  // waits inside LeaveKernel.
  EXPECT_EQ(seen.after.load(), 0);
  EXPECT_EQ(t->in_kernel_depth.load(), 0);
  // Resuming takes back the pending suspension, and LeaveKernel then returns.
  EXPECT_EQ(ResumeGuestThread(t), 1);
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(seen.after.load(), 1);
}

TEST_F(GuestThreadTest, SuspensionOfAThreadHeldAtTheEndOfACallStaysPending) {
  Seen seen;
  GuestThread* t =
      CreateGuestThread(Routine(WaitInsideKernel), Address(&seen), 0, 0, 0, false, false, false);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Eventually([&] { return seen.inside.load() != 0; }));
  // The first suspension holds the thread when its call ends. The second one comes while it is
  // already waiting there.
  EXPECT_EQ(SuspendGuestThread(t), 0);
  seen.go.store(1);
  ASSERT_TRUE(Eventually([&] { return t->waiting_for_resume.load(); }));
  // It waits for its resume event now: a signal there could stop it holding the event's lock.
  EXPECT_EQ(SuspendGuestThread(t), 1);
  // Both suspensions are pending and neither is hard, although the kernel depth alone would no
  // longer show that the thread is outside guest code.
  EXPECT_EQ(t->pending_suspensions.load(), 2u);
  EXPECT_EQ(t->hard_suspensions, 0u);
  EXPECT_EQ(ResumeGuestThread(t), 2);
  // One resume of two is not enough to let the thread go.
  EXPECT_EQ(seen.after.load(), 0);
  EXPECT_EQ(ResumeGuestThread(t), 1);
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(seen.after.load(), 1);
}

// A thread outside the kernel is stopped at once, wherever it is in its code.
TEST_F(GuestThreadTest, SuspensionInGuestCodeStopsTheHostThread) {
  Seen seen;
  GuestThread* t =
      CreateGuestThread(Routine(SpinInGuestCode), Address(&seen), 0, 0, 0, false, false, false);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Eventually([&] { return seen.spins.load() > 0; }));
  EXPECT_EQ(SuspendGuestThread(t), 0);
  EXPECT_EQ(SuspendGuestThread(t), 1);
  // A hard suspension is counted too, so two suspensions need two resumes.
  EXPECT_EQ(t->hard_suspensions, 2u);
  // Read after the suspension. If the thread were still running, the counter would move on during
  // the 30 ms sleep.
  const uint32_t stopped_at = seen.spins.load();
  plat::SleepMs(30);
  EXPECT_EQ(seen.spins.load(), stopped_at);
  EXPECT_EQ(ResumeGuestThread(t), 2);
  EXPECT_EQ(ResumeGuestThread(t), 1);
  ASSERT_TRUE(Eventually([&] { return seen.spins.load() > stopped_at; }));
  seen.go.store(1);
  ASSERT_TRUE(Finished(t));
}

// Creation in the suspended state counts as one suspension, which is why the resume returns 1.
TEST_F(GuestThreadTest, ResumingAThreadCreatedSuspendedStartsIt) {
  Seen seen;
  GuestThread* t = CreateGuestThread(Routine(Observe), Address(&seen), 0, 0, 0, true, false, false);
  ASSERT_NE(t, nullptr);
  // Gives a thread that started by mistake the time to show itself.
  plat::SleepMs(30);
  EXPECT_EQ(seen.first_argument, 0u);
  EXPECT_EQ(ResumeGuestThread(t), 1);
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(seen.first_argument, Address(&seen));
}

TEST_F(GuestThreadTest, AliveCountLeavesOutFinishedAndInternalThreads) {
  // Compared with a starting value, so that threads left over from elsewhere do not upset the
  // test.
  const int before = AliveGuestThreadCount();
  Seen worker, internal;
  GuestThread* t =
      CreateGuestThread(Routine(WaitForGo), Address(&worker), 0, 0, 0, false, false, false);
  // The last flag marks the thread as internal. It is running too, yet the count rises by one and
  // not by two.
  GuestThread* dpc =
      CreateGuestThread(Routine(WaitForGo), Address(&internal), 0, 0, 0, false, false, true);
  ASSERT_TRUE(t && dpc);
  EXPECT_EQ(AliveGuestThreadCount(), before + 1);
  EXPECT_TRUE(GuestThreadsAlive());
  worker.go.store(1);
  ASSERT_TRUE(Finished(t));
  EXPECT_EQ(AliveGuestThreadCount(), before);
  internal.go.store(1);
  ASSERT_TRUE(Finished(dpc));
}

TEST_F(GuestThreadTest, ReportShowsFinishedAndStoppedThreads) {
  // One thread for each state in the report: ended, running guest code and inside a kernel call.
  Seen done, spinning, inside;
  GuestThread* finished =
      CreateGuestThread(Routine(Observe), Address(&done), 0, 0, 0, false, false, false);
  ASSERT_NE(finished, nullptr);
  ASSERT_TRUE(Finished(finished));
  GuestThread* running =
      CreateGuestThread(Routine(SpinInGuestCode), Address(&spinning), 0, 0, 0, false, false, false);
  GuestThread* in_kernel =
      CreateGuestThread(Routine(WaitInsideKernel), Address(&inside), 0, 0, 0, false, false, false);
  ASSERT_TRUE(running && in_kernel);
  // Both have to be where they are meant to be before the report is written, or it would show a
  // thread that is still starting.
  ASSERT_TRUE(Eventually([&] { return spinning.spins.load() > 0 && inside.inside.load() != 0; }));

  WriteThreadReport();
  const std::string text = LogText();
  EXPECT_NE(text.find("Xbox threads:\n"), std::string::npos);
  EXPECT_TRUE(LogHas(Format("  T%d (tid %lu): finished", finished->number,
                            static_cast<unsigned long>(finished->host_id))));
  EXPECT_NE(text.find(Format("  T%d (tid %lu): EIP 0x", running->number,
                             static_cast<unsigned long>(running->host_id))),
            std::string::npos);
  EXPECT_NE(text.find("\n     stack: "), std::string::npos);
  // The ordinal set by the routine is turned into a name through the export table built in
  // SetUpTestSuite.
  EXPECT_TRUE(LogHas(Format("  T%d inside 255 PsCreateSystemThreadEx (called from 0x00012345)",
                            in_kernel->number)));

  // The report leaves them suspended (the process would end); let them go.
  plat::ResumeThread(running->host);
  // The thread in the kernel has a pending suspension, which ResumeGuestThread takes back. The
  // other was stopped directly as a host thread and so is resumed through plat, past the guest's
  // count.
  ResumeGuestThread(in_kernel);
  spinning.go.store(1);
  inside.go.store(1);
  ASSERT_TRUE(Finished(running) && Finished(in_kernel));
}

// A device model that holds the thread inside the fault handler (where it cannot be suspended)
// until it is let go, then serves the read ("movl 0xFD000100, %eax", five bytes) as 0x1234.
std::atomic<int> g_model_holding{0};
// Two flags instead of one: the first tells the test that the handler has been reached, the second
// lets the handler go on.
std::atomic<int> g_model_release{0};
int HoldingGpuModel(plat::ExceptionRecord*, plat::CpuContext* context) {
  g_model_holding = 1;
  while (g_model_release.load() == 0) plat::SleepMs(1);
  // Serving a read means putting the value into the destination register and stepping over the
  // instruction. Without the step the same read would fault again.
  context->eax = 0x1234;
  context->eip += 5;
  // Tells the exception handler to continue the thread with the changed context.
  return -1;
}

void STDCALL ReadThroughTheModel(Seen* seen) {
  uint32_t value;
  // The value is tied to eax, which gives the five-byte form of the instruction that the model
  // steps over.
  asm volatile("movl 0xFD000100, %0" : "=a"(value));
  seen->first_argument = value;
}

TEST_F(GuestThreadTest, ReportNamesAThreadThatDoesNotAnswerAndGoesOn) {
  XbeImage image = {};
  // The read of 0xFD000100 can reach the model only through the fault handler, so that is
  // installed before the thread is created.
  ASSERT_TRUE(InstallExceptionHandler(image));
  SetGpuMmioHooks(GpuMmioHooks{HoldingGpuModel, nullptr, nullptr});
  Seen held, spinning;
  GuestThread* in_model =
      CreateGuestThread(Routine(ReadThroughTheModel), Address(&held), 0, 0, 0, false, false, false);
  GuestThread* running =
      CreateGuestThread(Routine(SpinInGuestCode), Address(&spinning), 0, 0, 0, false, false, false);
  ASSERT_TRUE(in_model && running);
  // The report must find one thread held in the handler and the other spinning in guest code.
  ASSERT_TRUE(Eventually([&] { return g_model_holding.load() != 0 && spinning.spins.load() > 0; }));

  WriteThreadReport();
  // The report gives up on this thread after a time limit and names it, and the line of the other
  // thread shows that it carried on.
  EXPECT_NE(LogText().find(Format("  T%d (tid %lu): did not answer the suspension within ",
                                  in_model->number, static_cast<unsigned long>(in_model->host_id))),
            std::string::npos);
  EXPECT_NE(LogText().find(Format("  T%d (tid %lu): EIP 0x", running->number,
                                  static_cast<unsigned long>(running->host_id))),
            std::string::npos);

  // The unanswered suspension was withdrawn: once out of the model, the thread goes on.
  g_model_release = 1;
  ASSERT_TRUE(Finished(in_model));
  EXPECT_EQ(held.first_argument, 0x1234u);
  // The report had stopped this thread as a host thread, so it must run again before it can see
  // go.
  plat::ResumeThread(running->host);
  spinning.go.store(1);
  ASSERT_TRUE(Finished(running));
  // Takes the model out again, so that later tests do not run into it.
  SetGpuMmioHooks(GpuMmioHooks{});
}

plat::Lock g_lock_held_in_kernel;

// Inside a kernel call holding a lock of the core until released.
void STDCALL HoldLockInsideKernel(Seen* seen) {
  // The lock is taken after entering the kernel and given back before leaving it. A suspension
  // made meanwhile therefore takes effect when the lock is already free.
  GuestThread* self = CurrentGuestThread();
  EnterKernel(self);
  g_lock_held_in_kernel.Enter();
  seen->inside.store(1);
  while (seen->go.load() == 0) seen->spins.fetch_add(1);
  g_lock_held_in_kernel.Leave();
  LeaveKernel(self);
  seen->after.store(1);
}

TEST_F(GuestThreadTest, ReportLetsAThreadInsideTheKernelReleaseItsLocks) {
  Seen seen;
  GuestThread* t = CreateGuestThread(Routine(HoldLockInsideKernel), Address(&seen), 0, 0, 0, false,
                                     false, false);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Eventually([&] { return seen.inside.load() != 0; }));
  WriteThreadReport();
  // The report can still show the position of a thread inside the kernel, though it does not leave
  // it stopped there.
  EXPECT_NE(LogText().find(Format("  T%d (tid %lu): EIP 0x", t->number,
                                  static_cast<unsigned long>(t->host_id))),
            std::string::npos);
  // The rest of the stop summary may need the lock: the thread finishes its call, then stops.
  seen.go.store(1);
  // Succeeds only when the thread has run on after the report and released the lock.
  ASSERT_TRUE(Eventually([&] { return g_lock_held_in_kernel.TryEnter(); }));
  g_lock_held_in_kernel.Leave();
  // With its call over, the thread is held by the suspension from the report and stays so until it
  // is resumed.
  ASSERT_TRUE(Eventually([&] { return t->waiting_for_resume.load(); }));
  EXPECT_EQ(seen.after.load(), 0);
  EXPECT_EQ(ResumeGuestThread(t), 1);
  ASSERT_TRUE(Finished(t));
}

TEST_F(GuestThreadTest, CpuAccountingNamesTheBusiestThread) {
  char text[256];
  AccountThreadCpu(1, text, sizeof text);  // calibrates
  Seen seen;
  GuestThread* t =
      CreateGuestThread(Routine(SpinInGuestCode), Address(&seen), 0, 0, 0, false, false, false);
  ASSERT_NE(t, nullptr);
  // Waits for the thread to have used some processor time, so that the value taken next is a real
  // starting point.
  ASSERT_TRUE(Eventually([&] { return plat::ThreadCycles(t->host) > 0; }));
  const uint64_t started = plat::ThreadCycles(t->host);
  // The counter has to move on from there, so that the second accounting has time to attribute to
  // this thread.
  ASSERT_TRUE(Eventually([&] { return plat::ThreadCycles(t->host) > started; }));
  AccountThreadCpu(1, text, sizeof text);
  // rfind from position 0 finds the text at the very start or not at all, so this is a check of
  // the prefix.
  EXPECT_EQ(std::string(text).rfind(Format("Xbox threads "), 0), 0u) << text;
  // The spinning thread never sleeps, so it is expected to be named as the busiest.
  EXPECT_NE(std::string(text).find(Format("(T%d ", t->number)), std::string::npos) << text;
  seen.go.store(1);
  ASSERT_TRUE(Finished(t));
}

// ---- kernel services ----------------------------------------------------------------------------

void STDCALL ReferenceSelf(Seen* seen) {
  // The pseudo-handle stands for whichever thread makes the call, so this has to run on the guest
  // thread. The kernel call takes its arguments as an array of words: handle, type, and where to
  // put the object.
  uint32_t args[3] = {plat::kCurrentThreadHandle, 0, Address(&seen->first_argument)};
  seen->second_argument = static_cast<uint32_t>(ObReferenceObjectByHandle(args));
}

void STDCALL Terminate(Seen* seen) {
  // The exit status, which the test later finds in the thread object at 0x120.
  uint32_t args[1] = {0x0000BEEF};
  PsTerminateSystemThread(args);
  seen->after.store(1);  // never reached
}

TEST_F(GuestThreadTest, PsCreateSystemThreadExGivesHandleAndIdOfASuspendedThread) {
  Seen seen;
  uint32_t handle = 0, id = 0;
  // In order: where the handle goes, extension size, stack size, TLS size, where the id goes,
  // start routine, context, created suspended, an unused zero and the system routine.
  uint32_t args[10] = {Address(&handle), 16, 0x4000, 0, Address(&id), Routine(ReferenceSelf),
                       Address(&seen),   1,  0,      0};
  ASSERT_EQ(PsCreateSystemThreadEx(args), kStatusSuccess);
  // The thread was created suspended, so these checks are finished before its routine runs.
  GuestThread* t = FindGuestThreadByHandle(handle);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->host_id, id);
  EXPECT_TRUE(
      LogHas(Format("%sPsCreateSystemThreadEx: T%d tid %lu, start 0x%08X ctx 0x%08X "
                    "system 0x00000000, stack 0x4000, TLS 0, extension 16",
                    kDetailPrefix, t->number, static_cast<unsigned long>(id),
                    Routine(ReferenceSelf), Address(&seen))));

  uint32_t object = 0;
  uint32_t reference[3] = {handle, 0, Address(&object)};
  EXPECT_EQ(ObReferenceObjectByHandle(reference), kStatusSuccess);
  // The same object as the one the routine later gets through the pseudo-handle.
  EXPECT_EQ(object, Address(t->thread_object));

  uint32_t previous = 99;
  uint32_t resume[2] = {handle, Address(&previous)};
  EXPECT_EQ(NtResumeThread(resume), kStatusSuccess);
  // The previous count is written through the second argument: 1, for the suspension it was
  // created with.
  EXPECT_EQ(previous, 1u);
  ASSERT_TRUE(Finished(t));
  // The pseudo-handle of the calling thread gave the routine its own thread object.
  EXPECT_EQ(seen.second_argument, kStatusSuccess);
  EXPECT_EQ(seen.first_argument, Address(t->thread_object));
}

// With every thread handle value in use, thread creation fails and makes no thread (it once gave
// handle 0 with success); a value closed is free for the next thread.
TEST_F(GuestThreadTest, PsCreateSystemThreadExRefusesWhenNoHandleIsLeft) {
  std::vector<uint32_t> taken;
  // Takes handle values until the pool returns 0, its sign that none is left.
  for (uint32_t value = plat::ReserveThreadHandle(); value != 0;
       value = plat::ReserveThreadHandle())
    taken.push_back(value);
  ASSERT_FALSE(taken.empty());
  const int before = AliveGuestThreadCount();
  Seen seen;
  // Starts at a value that is no handle, so that a failed call writing to it would show.
  uint32_t handle = 0xFFFFFFFF, id = 0;
  uint32_t args[5] = {Address(&handle), Address(&id), Routine(Observe), Address(&seen), 0};
  EXPECT_EQ(PsCreateSystemThread(args), kStatusNoMemory);
  EXPECT_EQ(handle, 0xFFFFFFFFu);
  // The failure must not leave a thread behind that nobody has a handle to.
  EXPECT_EQ(AliveGuestThreadCount(), before);

  // Frees exactly one value, just enough for the creation that follows.
  ASSERT_TRUE(plat::CloseThreadHandle(taken.back()));
  taken.pop_back();
  ASSERT_EQ(PsCreateSystemThread(args), kStatusSuccess);
  EXPECT_NE(handle, 0u);
  GuestThread* t = FindGuestThreadByHandle(handle);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Finished(t));
  EXPECT_TRUE(plat::CloseThreadHandle(handle));
  // The handle stops leading to the thread once it is closed, even though the GuestThread had been
  // found through it before.
  EXPECT_EQ(FindGuestThreadByHandle(handle), nullptr);
  // Gives the rest back, since the tests after this one need handles too.
  for (uint32_t value : taken) plat::CloseThreadHandle(value);
}

TEST_F(GuestThreadTest, PsCreateSystemThreadUsesTheFixedValues) {
  Seen seen;
  uint32_t handle = 0, id = 0;
  // A shorter argument list: handle, id, start routine, context and a flag. The sizes are filled
  // in by the call.
  uint32_t args[5] = {Address(&handle), Address(&id), Routine(Observe), Address(&seen), 0};
  ASSERT_EQ(PsCreateSystemThread(args), kStatusSuccess);
  GuestThread* t = FindGuestThreadByHandle(handle);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Finished(t));
  // The recorded size is the fixed 64 KB, while the stack actually provided has the 1 MB minimum
  // and the extra 64 KB.
  EXPECT_EQ(t->stack_size, 0x10000u);
  EXPECT_EQ(seen.fs_04 - seen.fs_08, 0x110000u);
  // The line names the Ex function because the simple call goes through it.
  EXPECT_TRUE(LogHas(Format(
      "%sPsCreateSystemThreadEx: T%d tid %lu, start 0x%08X ctx 0x%08X "
      "system 0x00000000, stack 0x10000, TLS 0, extension 0",
      kDetailPrefix, t->number, static_cast<unsigned long>(id), Routine(Observe), Address(&seen))));
}

// The call has to leave the Xbox stack and end the host thread without going back to the routine.
TEST_F(GuestThreadTest, PsTerminateSystemThreadEndsTheThreadFromItsXboxStack) {
  Seen seen;
  GuestThread* t =
      CreateGuestThread(Routine(Terminate), Address(&seen), 0, 0, 0, false, false, false);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(Finished(t));
  // The finished flag and the end of the host thread are separate events, so both are waited for.
  ASSERT_TRUE(Eventually([&] { return plat::ThreadEnded(t->host); }));
  EXPECT_EQ(seen.after.load(), 0);
  EXPECT_EQ(Field(t->thread_object, 0x120), 0x0000BEEFu);
  // The object is signalled in the same way as when a routine returns.
  EXPECT_EQ(Field(t->thread_object, 0x04), 1u);
  EXPECT_TRUE(LogHas(Format("thread T%d: PsTerminateSystemThread(0x0000BEEF)", t->number)));
}

TEST_F(GuestThreadTest, UnknownHandlesAndObjects) {
  uint32_t object = 0, previous = 0;
  // The type does not affect the result but appears in the log line.
  uint32_t reference[3] = {0x00001234, 0x000000AB, Address(&object)};
  EXPECT_EQ(ObReferenceObjectByHandle(reference), kStatusInvalidHandle);
  EXPECT_TRUE(
      LogHas(Format("%sObReferenceObjectByHandle: handle 0x00001234 (type 0x000000AB) is "
                    "not a thread",
                    kDetailPrefix)));
  uint32_t suspend[2] = {0x00001234, Address(&previous)};
  EXPECT_EQ(NtSuspendThread(suspend), kStatusInvalidHandle);
  EXPECT_EQ(NtResumeThread(suspend), kStatusInvalidHandle);
  // The priority and boost calls take the address of a thread object instead of a handle, and
  // answer 0 for one that belongs to no thread.
  uint32_t priority[2] = {0x00001234, 5};
  EXPECT_EQ(KeSetBasePriorityThread(priority), 0u);
  EXPECT_EQ(KeQueryBasePriorityThread(priority), 0u);
  EXPECT_EQ(KeSetDisableBoostThread(priority), 0u);
}

TEST_F(GuestThreadTest, BasePriorityAndBoostReturnThePreviousValues) {
  Seen seen;
  GuestThread* t =
      CreateGuestThread(Routine(WaitForGo), Address(&seen), 0, 0, 0, false, false, false);
  ASSERT_NE(t, nullptr);
  const uint32_t object = Address(t->thread_object);
  // Each step's previous value is the increment of the step before, starting from 0 for a new
  // thread.
  struct Step {
    int32_t increment;
    int32_t previous;
  } steps[] = {{3, 0}, {-20, 3}, {15, -20}, {0, 15}};
  for (const Step& s : steps) {
    uint32_t args[2] = {object, static_cast<uint32_t>(s.increment)};
    EXPECT_EQ(static_cast<int32_t>(KeSetBasePriorityThread(args)), s.previous) << s.increment;
    // The value comes back exactly as it was set, including -20 and 15. The query looks at the
    // first word, so the same arguments serve for both calls.
    EXPECT_EQ(static_cast<int32_t>(KeQueryBasePriorityThread(args)), s.increment);
  }
  uint32_t disable[2] = {object, 1};
  EXPECT_EQ(KeSetDisableBoostThread(disable), 0u);
  // The second call returns what the first one set.
  EXPECT_EQ(KeSetDisableBoostThread(disable), 1u);
  seen.go.store(1);
  ASSERT_TRUE(Finished(t));
}

TEST_F(GuestThreadTest, FamilyRegistersEachServiceUnderItsOwnOrdinal) {
  // Pairs each function with the export names it may be registered under. The table is checked
  // against this list by function pointer.
  struct Expected {
    KernelImplementation implementation;
    const char* names;  // every export the implementation serves
  } expected[] = {
      {PsCreateSystemThreadEx, "PsCreateSystemThreadEx"},
      {PsCreateSystemThread, "PsCreateSystemThread"},
      {PsTerminateSystemThread, "PsTerminateSystemThread"},
      {NtSuspendThread, "NtSuspendThread"},
      {NtResumeThread, "NtResumeThread"},
      {ObReferenceObjectByHandle, "ObReferenceObjectByHandle"},
      {ObfReferenceObject, "ObfReferenceObject ObfDereferenceObject"},
      {KeSetBasePriorityThread, "KeSetBasePriorityThread"},
      {KeQueryBasePriorityThread, "KeQueryBasePriorityThread"},
      {KeSetDisableBoostThread, "KeSetDisableBoostThread"},
      {KeGetCurrentThread, "KeGetCurrentThread"},
  };
  std::string registered;
  for (int i = 0; i < kThreadServices.count; ++i) {
    const KernelRegistration& r = kThreadServices.entries[i];
    const std::string name = ExportName(r.ordinal);
    bool matched = false;
    for (const Expected& e : expected)
      if (e.implementation == r.implementation)
        matched = (" " + std::string(e.names) + " ").find(" " + name + " ") != std::string::npos;
    EXPECT_TRUE(matched) << r.ordinal << " " << name;
    registered += name + " ";
  }
  // Eleven functions, one of which serves two exports, make twelve entries. The count catches a
  // service left out of the table, which the loop above would not notice.
  EXPECT_EQ(kThreadServices.count, 12) << registered;
}

}  // namespace
}  // namespace orv
