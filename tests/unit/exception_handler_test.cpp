// The exception handler driven with records and contexts of the test's own: names and regions of
// reports, the privileged instruction table, traced RAM with its single step and note budget, and
// real faults inside the core that end in a crash report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/exec/exceptions.h"
#include "core/image/xbe.h"
#include "core/runtime/log.h"
#include "core/runtime/options.h"
#include "core/runtime/stop.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

using plat::CpuContext;
using plat::ExceptionDisposition;
using plat::ExceptionRecord;

// Flushes first so that lines still buffered by the logger are in the file. It then keeps the
// lines that begin with kDetailPrefix, in file order and without the prefix, so other log output
// cannot upset a comparison of the whole list.
std::vector<std::string> DetailLines(const std::string& path) {
  FlushLog();
  std::string text = orv_test::ReadFile(path);
  const std::string prefix = kDetailPrefix;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
    // A last line without a newline makes find return npos. The substr above then takes the rest
    // of the text, and start must jump to the end here, because npos + 1 wraps to 0 and the loop
    // would begin again at the top.
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Shared ground for tests that call the handler directly with made-up records. The options, the
// note count and the hooks are process-wide, so they are put back before each test. Otherwise a
// hook or a used-up budget would leak from one test into the next.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenLog(log_.c_str()), 0);
    SetDefaultOptions(&g_options);
    ResetHardwareNotes();
    SetGpuMmioHooks(GpuMmioHooks{});
    SetAudioRegisterHooks(AudioRegisterHooks{});
  }
  std::vector<std::string> Lines() { return DetailLines(log_); }
  // Must stay declared before log_, whose initializer uses it; members are initialized in
  // declaration order.
  orv_test::ScratchFolder scratch_;
  std::string log_ = scratch_ / "run.log";
};

// Builds an access violation in the Windows layout: parameter 0 is the kind (0 read, 1 write, 8
// execute) and parameter 1 the address touched. The instruction's own address goes into
// record.address. The context is separate, so a test that cares about EIP has to set it there too.
ExceptionRecord Access(uint32_t kind, uint32_t address, uint32_t eip = 0x11000) {
  ExceptionRecord record = {};
  record.code = plat::kExceptionAccessViolation;
  record.address = eip;
  record.parameter_count = 2;
  record.parameters[0] = kind;
  record.parameters[1] = address;
  return record;
}

// Carries no address, so the pages to close after a step must come from what the handler
// remembered at the preceding faults.
ExceptionRecord SingleStep() {
  ExceptionRecord record = {};
  record.code = plat::kExceptionSingleStep;
  return record;
}

// The rows sit on the edges of the ranges. For example 0xFEF003FF is still the NIC and 0xFEF00400
// has no name, while the null zone covers the first 64 KB, up to 0x0000FFFF. An address without a
// name gives an empty string, not a null pointer.
TEST(ReportNamesTest, RegionsInTheirOrder) {
  struct Case {
    uint32_t address;
    const char* name;
  } cases[] = {
      {0xFD000000, "MMIO NV2A (GPU)"},
      {0xFDFFFFFF, "MMIO NV2A (GPU)"},
      {0xFE000000, ""},
      {0xFE820010, "MMIO APU (audio)"},
      {0xFEC00134, "MMIO AC97"},
      {0xFED07FFF, "MMIO USB"},
      {0xFEF003FF, "MMIO NIC"},
      {0xFEF00400, ""},
      {0xFF000000, "flash/BIOS"},
      {0xFFFFFFFF, "flash/BIOS"},
      {0xF7FFFFFF, "AGP / framebuffer (0xF0000000)"},
      {0x83FFFFFF, "physical window 0x80000000"},
      {0xB0000000, "write-combined physical memory"},
      {0x00000010, "null pointer (or close to it)"},
      {0x0000FFFF, "null pointer (or close to it)"},
      {0x00010000, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(RegionName(c.address), c.name) << std::hex << c.address;
  EXPECT_STREQ(ExceptionName(0xC0000005), "ACCESS_VIOLATION");
  EXPECT_STREQ(ExceptionName(0xC0000409), "STACK_BUFFER_OVERRUN (fail fast)");
  EXPECT_EQ(ExceptionName(0xE06D7363), nullptr);  // a C++ runtime's exception
}

// The text for an access violation comes from the record, with the region added after a colon if
// it has a name; 0x12345678 has none and gets no colon. The text for a privileged instruction
// comes from the code bytes: a 0x66 prefix is looked past, and an opcode not in the table (0x90)
// leaves the bare phrase. Other codes, such as the division, give an empty text.
TEST(ReportNamesTest, CrashDetails) {
  struct Case {
    ExceptionRecord record;
    std::vector<uint8_t> bytes;
    const char* detail;
  } cases[] = {
      {Access(0, 0x10), {}, "read of 0x00000010: null pointer (or close to it)"},
      {Access(1, 0x12345678), {}, "write of 0x12345678"},
      {Access(8, 0xFE820000), {}, "execution of 0xFE820000: MMIO APU (audio)"},
      {{plat::kExceptionPrivilegedInstruction, 0, 0, {}},
       {0xF4, 0, 0},
       "privileged instruction (HLT)"},
      {{plat::kExceptionPrivilegedInstruction, 0, 0, {}},
       {0x0F, 0x22, 0},
       "privileged instruction (MOV CRx)"},
      {{plat::kExceptionPrivilegedInstruction, 0, 0, {}},
       {0x0F, 0x01, 0},
       "privileged instruction (privileged 0F xx)"},
      {{plat::kExceptionPrivilegedInstruction, 0, 0, {}},
       {0x66, 0xED, 0},
       "privileged instruction (IN: port I/O)"},
      {{plat::kExceptionPrivilegedInstruction, 0, 0, {}}, {0x90, 0, 0}, "privileged instruction"},
      {{plat::kExceptionIntDivideByZero, 0, 0, {}}, {0xF7, 0xF1, 0}, ""},
  };
  for (Case& c : cases) {
    // The access violation rows list no bytes, so this gives the call three readable zero bytes in
    // place of an empty vector's data.
    c.bytes.resize(3);
    char text[160];
    CrashDetail(c.record, c.bytes.data(), text, sizeof text);
    EXPECT_STREQ(text, c.detail);
  }
}

// The count the Vblanks hook reports; the table below sets it for each row.
uint32_t g_vblanks;
uint32_t Vblanks() {
  return g_vblanks;
}

// A byte IN replaces AL alone, so 0x11223344 becomes 0x11223300, while the 0xED form on port
// 0x80C0 clears the whole of EAX. A byte read of port 0x80C0 answers 0x20 when the vblank count is
// odd (1 and 3) and 0 when it is even (2), and logs nothing. The row with EDX 0xABCD80C0 shows
// that the port number is DX, the low 16 bits.
TEST_F(HandlerTest, PrivilegedInstructionTable) {
  SetGpuMmioHooks(GpuMmioHooks{nullptr, nullptr, Vblanks});
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t edx;
    uint32_t vblanks;
    // False means the instruction is left to the caller: EIP and EAX stay as they were, hence
    // length 0 in those rows.
    bool emulated;
    uint32_t length;
    uint32_t eax;      // EAX before: 0x11223344
    const char* line;  // nullptr: no line
  } cases[] = {
      {{0xFA},
       0,
       0,
       true,
       1,
       0x11223344,
       "privileged instruction CLI from EIP 0x00012000: skipped"},
      {{0xFB},
       0,
       0,
       true,
       1,
       0x11223344,
       "privileged instruction STI from EIP 0x00012000: skipped"},
      {{0x0F, 0x09},
       0,
       0,
       true,
       2,
       0x11223344,
       "privileged instruction WBINVD from EIP 0x00012000: skipped"},
      {{0xE4, 0x61},
       0,
       0,
       true,
       2,
       0x11223300,
       "port I/O: IN 0x0061 from EIP 0x00012000 (skipped, reads 0)"},
      {{0xE5, 0x61},
       0,
       0,
       true,
       2,
       0,
       "port I/O: IN 0x0061 from EIP 0x00012000 (skipped, reads 0)"},
      {{0xE6, 0x80},
       0,
       0,
       true,
       2,
       0x11223344,
       "port I/O: OUT 0x0080 from EIP 0x00012000 (skipped)"},
      {{0xEC}, 0xABCD80C0, 1, true, 1, 0x11223320, nullptr},
      {{0xEC}, 0x80C0, 2, true, 1, 0x11223300, nullptr},
      {{0xEC}, 0x80C0, 3, true, 1, 0x11223320, nullptr},
      {{0xED}, 0x80C0, 1, true, 1, 0, "port I/O: IN 0x80C0 from EIP 0x00012000 (skipped, reads 0)"},
      {{0x66, 0xED},
       0xCF8,
       0,
       true,
       2,
       0,
       "port I/O: IN 0x0CF8 from EIP 0x00012000 (skipped, reads 0)"},
      {{0xEC},
       0xCFC,
       0,
       true,
       1,
       0x11223300,
       "port I/O: IN 0x0CFC from EIP 0x00012000 (skipped, reads 0)"},
      {{0xEF}, 0xCF8, 0, true, 1, 0x11223344, "port I/O: OUT 0x0CF8 from EIP 0x00012000 (skipped)"},
      {{0xF4}, 0, 0, false, 0, 0x11223344, nullptr},        // HLT
      {{0x0F, 0x30}, 0, 0, false, 0, 0x11223344, nullptr},  // WRMSR
  };
  // Collected over the whole table and compared once at the end, so an extra line from a row that
  // should be silent fails the test as well as a missing one.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(3);
    CpuContext context = {};
    context.eax = 0x11223344;
    context.edx = c.edx;
    context.eip = 0x12000;
    g_vblanks = c.vblanks;
    EXPECT_EQ(EmulatePrivilegedInstruction(&context, bytes.data()), c.emulated);
    EXPECT_EQ(context.eip, 0x12000 + c.length);
    EXPECT_EQ(context.eax, c.eax) << std::hex << int(bytes[0]) << " " << c.edx;
    if (c.line) expected.push_back(c.line);
  }
  EXPECT_EQ(Lines(), expected);
}

// The APU page, opened and closed by the handler as the game's instructions would see it.
uint32_t* Word(uint32_t address) {
  return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(address));
}

// Open means committed and read/write. A failed query or any other protection counts as closed, so
// a false result does not tell which of these it was.
bool PageOpen(uint32_t address) {
  plat::RegionInfo region;
  return plat::Query(address, &region) && region.state == plat::RegionState::kCommitted &&
         region.protection == plat::Protection::kReadWrite;
}

// Filled by the AudioAccess hook in call order, with true for a write. Tests that compare it clear
// it first, because it outlives a single test.
std::vector<std::pair<uint32_t, bool>> g_audio_accesses;
void AudioAccess(uint32_t address, bool is_write) {
  g_audio_accesses.push_back({address, is_write});
}

// One traced access: the fault, the instruction (done by do_access), the single step.
template <typename Access_>
void Traced(uint32_t kind, uint32_t address, Access_ do_access) {
  // The record and the context carry the same EIP. That it is still 0x12345 after the step shows
  // that traced RAM lets the instruction run again instead of skipping it.
  ExceptionRecord fault = Access(kind, address, 0x12345);
  CpuContext context = {};
  context.eip = 0x12345;
  // A failed ASSERT returns from this helper alone; the calling test carries on with its next
  // access.
  ASSERT_EQ(HandleException(&fault, &context), ExceptionDisposition::kContinueExecution);
  // With the trap flag set the processor raises a single step after one instruction, which is the
  // handler's chance to close the page again.
  ASSERT_NE(context.eflags & plat::kTrapFlag, 0u);
  ASSERT_TRUE(PageOpen(address));
  // The page is open here, so this access raises no fault of its own; the step that would follow
  // on real hardware is delivered by hand below.
  do_access();
  ExceptionRecord step = SingleStep();
  ASSERT_EQ(HandleException(&step, &context), ExceptionDisposition::kContinueExecution);
  EXPECT_EQ(context.eflags & plat::kTrapFlag, 0u);
  EXPECT_EQ(context.eip, 0x12345u);
  EXPECT_FALSE(PageOpen(address));
}

// The first read gives 0x80 and the AC97 read 0x300 although the test wrote neither, so those
// registers start with preset values. The 5 written to 0xFE820200 must survive the page being
// closed and opened again. The hook hears of all four accesses, AC97 included.
TEST_F(HandlerTest, TracedRamPresetsKeepsValuesAndClosesAfterTheStep) {
  g_audio_accesses.clear();
  SetAudioRegisterHooks(AudioRegisterHooks{AudioAccess, nullptr});
  uint32_t value = 0;
  Traced(plat::kAccessRead, 0xFE820010, [&] { value = *Word(0xFE820010); });
  EXPECT_EQ(value, 0x80u);
  Traced(plat::kAccessWrite, 0xFE820200, [&] { *Word(0xFE820200) = 5; });
  Traced(plat::kAccessRead, 0xFE820200, [&] { value = *Word(0xFE820200); });
  EXPECT_EQ(value, 5u);
  Traced(plat::kAccessRead, 0xFEC00130, [&] { value = *Word(0xFEC00130); });
  EXPECT_EQ(value, 0x300u);
  std::vector<std::pair<uint32_t, bool>> expected = {
      {0xFE820010, false}, {0xFE820200, true}, {0xFE820200, false}, {0xFEC00130, false}};
  EXPECT_EQ(g_audio_accesses, expected);
  EXPECT_EQ(Lines().front(), "MMIO read 0xFE820010 (MMIO APU (audio)) from EIP 0x00012345, T0");
}

// The values differ so that each can be recognized where it turns up: 0x13 at 0xFE801000, the flag
// as bits 8 to 11 of 0xFE801100, and the pair at 0xFE801300 and 0xFE801304.
void Delivering(AudioInterruptState* state) {
  *state = AudioInterruptState{0x13, true, {0x8000, 7}};
}
// The first word is non-zero here too, because 0xFE801000 follows the state even outside a
// delivery. The zero pair must not reach memory then.
void Idle(AudioInterruptState* state) {
  *state = AudioInterruptState{0x2, false, {0, 0}};
}

// Each row writes a word and reads it back, and the handler refreshes the word from the hook's
// state before the read goes through. At 0xFE801100 just one hex digit changes: 0x12345001 becomes
// 0x12345F01 in a delivery and goes back when idle, with the other bits kept.
TEST_F(HandlerTest, TracedRamAudioInterruptWords) {
  struct Case {
    void (*state)(AudioInterruptState*);
    uint32_t address, before, after;
  } cases[] = {
      {Delivering, 0xFE801000, 0, 0x13},
      {Idle, 0xFE801000, 0x13, 0x2},
      {Delivering, 0xFE801100, 0x12345001, 0x12345F01},
      {Idle, 0xFE801100, 0x12345F01, 0x12345001},
      {Delivering, 0xFE801300, 0, 0x8000},
      {Delivering, 0xFE801304, 0, 7},
      {Idle, 0xFE801304, 9, 9},  // kept outside a delivery
  };
  for (const Case& c : cases) {
    SetAudioRegisterHooks(AudioRegisterHooks{nullptr, c.state});
    Traced(plat::kAccessWrite, c.address, [&] { *Word(c.address) = c.before; });
    uint32_t value = 0;
    Traced(plat::kAccessRead, c.address + 1, [&] { value = *Word(c.address); });  // any byte
    EXPECT_EQ(value, c.after) << std::hex << c.address;
  }
}

TEST_F(HandlerTest, TracedAccessAcrossTwoPagesClosesBothAfterTheStep) {
  // A word read at the last bytes of one page faults there, then again on the next page.
  g_audio_accesses.clear();
  SetAudioRegisterHooks(AudioRegisterHooks{AudioAccess, nullptr});
  // One context serves both faults, so the second fault arrives with the trap flag already set by
  // the first, as it would when one instruction faults twice.
  CpuContext context = {};
  context.eip = 0x12345;
  // Four bytes from 0xFEC00FFE reach 0xFEC01001, so the last two lie on the next page. A handler
  // that remembered a single page would leave one of them open after the step.
  ExceptionRecord first = Access(plat::kAccessRead, 0xFEC00FFE, 0x12345);
  ASSERT_EQ(HandleException(&first, &context), ExceptionDisposition::kContinueExecution);
  ExceptionRecord second = Access(plat::kAccessRead, 0xFEC01000, 0x12345);
  ASSERT_EQ(HandleException(&second, &context), ExceptionDisposition::kContinueExecution);
  ASSERT_TRUE(PageOpen(0xFEC00FFE));
  ASSERT_TRUE(PageOpen(0xFEC01000));
  ExceptionRecord step = SingleStep();
  ASSERT_EQ(HandleException(&step, &context), ExceptionDisposition::kContinueExecution);
  EXPECT_EQ(context.eflags & plat::kTrapFlag, 0u);
  EXPECT_FALSE(PageOpen(0xFEC00FFE));
  EXPECT_FALSE(PageOpen(0xFEC01000));
  std::vector<std::pair<uint32_t, bool>> expected = {{0xFEC00FFE, false}, {0xFEC01000, false}};
  EXPECT_EQ(g_audio_accesses, expected);
}

// Port notes (even i) and MMIO notes (odd i) draw on one shared budget. Note 400 is i = 399, an
// MMIO read, and carries the closing remark; i = 400 is a port write that must leave no line and
// no count.
TEST_F(HandlerTest, NoteBudgetEndsAtTheFourHundredth) {
  for (int i = 0; i < 401; ++i) {
    CpuContext context = {};
    if (i % 2) {
      Traced(plat::kAccessRead, 0xFEC00000, [] { (void)*Word(0xFEC00000); });
    } else {
      // 0xEE is the byte OUT to the port in DX, so the port number comes from EDX below.
      uint8_t out[3] = {0xEE, 0, 0};
      context.edx = 0x80;
      EmulatePrivilegedInstruction(&context, out);
    }
  }
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines[398], "port I/O: OUT 0x0080 from EIP 0x00000000 (skipped)");
  EXPECT_EQ(lines[399],
            "MMIO read 0xFEC00000 (MMIO AC97) from EIP 0x00012345, T0 (last MMIO access logged)");
  EXPECT_EQ(HardwareNoteCount(), 400u);
}

TEST_F(HandlerTest, StrictRunsAndForeignExceptionsAreNotServed) {
  g_options.mmio_strict = true;
  CpuContext context = {};
  ExceptionRecord cpp_exception = {};
  cpp_exception.code = 0xE06D7363;
  EXPECT_EQ(HandleException(&cpp_exception, &context), ExceptionDisposition::kContinueSearch);
  // A GPU model that would serve everything is not asked in a strict run either.
  SetGpuMmioHooks(GpuMmioHooks{[](ExceptionRecord*, CpuContext*) { return -1; }, nullptr, nullptr});
  ExceptionRecord nv2a = Access(plat::kAccessRead, 0xFD100000);
  // Ending the process is the expected result, so the call runs in the child process of
  // EXPECT_EXIT. Had the model been asked, its -1 would have let the handler return and the child
  // would not exit with 3.
  EXPECT_EXIT(HandleException(&nv2a, &context), ::testing::ExitedWithCode(3), "");
}

int g_gpu_served;
// Shows the contract of the GPU hook: 0 declines the fault, so the handler goes on to its other
// cases, and -1 means it was served. A model that serves an access must move EIP past the
// instruction itself; the 2 stands for an instruction length.
int ServeNv2a(ExceptionRecord* record, CpuContext* context) {
  if (record->parameters[1] < kNv2aStart || record->parameters[1] >= kNv2aEnd) return 0;
  ++g_gpu_served;
  context->eip += 2;
  return -1;
}

TEST_F(HandlerTest, TheGpuModelComesFirstUnlessNv2aIsTracedRam) {
  SetGpuMmioHooks(GpuMmioHooks{ServeNv2a, nullptr, nullptr});
  g_gpu_served = 0;
  CpuContext context = {};
  ExceptionRecord nv2a = Access(plat::kAccessWrite, 0xFD400100);
  EXPECT_EQ(HandleException(&nv2a, &context), ExceptionDisposition::kContinueExecution);
  EXPECT_EQ(g_gpu_served, 1);
  EXPECT_EQ(context.eip, 2u);
  // An access served by the model uses up no note and leaves no line.
  EXPECT_TRUE(Lines().empty());

  // The hook stays installed, so the unchanged count below proves that this option takes the range
  // away from the model.
  g_options.mmio_gpu_ram = true;
  Traced(plat::kAccessWrite, 0xFD400100, [] { *Word(0xFD400100) = 1; });
  EXPECT_EQ(g_gpu_served, 1);
}

// Faults of the core's own code go all the way: a crash report naming the core, and exit code 3.
class CoreFaultTest : public HandlerTest {
 protected:
  // Runs in the child process of EXPECT_EXIT. The image covers 0x10000 up to 0x11000, and the
  // faulting read is in the test's own code outside it, which is why the report speaks of loader
  // code.
  [[noreturn]] static void FaultInside(uint32_t address) {
    XbeImage image = {};
    image.base = 0x10000;
    image.image_size = 0x1000;
    InstallExceptionHandler(image);
    volatile uint32_t* pointer =
        reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address));
    // The volatile pointer keeps the compiler from dropping the read. If the read comes back after
    // all, the exit code 0 below fails the test, which waits for 3.
    uint32_t value = *pointer;
    fprintf(stderr, "read %u without a fault\n", value);
    _exit(0);
  }
  // Returns the whole log, since crash reports and stop lines lack the detail prefix that Lines()
  // filters on. The text was written by the child process; the parent reads it from the shared
  // path.
  std::string LogText() {
    FlushLog();
    return orv_test::ReadFile(log_);
  }
};

TEST_F(CoreFaultTest, NullPointerReadInTheCoreIsReportedAsLoaderCode) {
  EXPECT_EXIT(FaultInside(0x10), ::testing::ExitedWithCode(3), "");
  std::string text = LogText();
  EXPECT_NE(text.find("==== EXCEPTION ACCESS_VIOLATION (0xC0000005) at EIP 0x"), std::string::npos)
      << text;
  EXPECT_NE(text.find(", thread T0, loader code ("), std::string::npos);
  EXPECT_NE(text.find("): emulated kernel bug or game pointer\n"), std::string::npos);
  EXPECT_NE(text.find("\n  read of 0x00000010: null pointer (or close to it)\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  EAX "), std::string::npos);
  EXPECT_NE(text.find("\n  bytes EIP   : "), std::string::npos);
  EXPECT_NE(text.find("\n  [esp+20] "), std::string::npos);
  EXPECT_NE(text.find("STOP CRASH"), std::string::npos);
}

// A model with a bug: it serves its own range by reading through a null pointer.
int FaultingGpuModel(ExceptionRecord* record, CpuContext*) {
  if (record->parameters[1] < kNv2aStart || record->parameters[1] >= kNv2aEnd) return 0;
  // The address goes through a volatile variable so the compiler cannot see the null read.
  volatile uintptr_t null_page_address = 0x24;
  return static_cast<int>(*reinterpret_cast<volatile uint32_t*>(null_page_address));
}

// Two faults are nested: the read of 0xFD000100 enters the handler, and the model called there
// faults on 0x24. The report has to name 0x24, the inner address, and the process must still end
// with code 3 instead of hanging in the handler.
TEST_F(CoreFaultTest, ADeviceModelThatFaultsInsideTheHandlerIsReportedToo) {
  SetGpuMmioHooks(GpuMmioHooks{FaultingGpuModel, nullptr, nullptr});
  EXPECT_EXIT(FaultInside(0xFD000100), ::testing::ExitedWithCode(3), "");
  std::string text = LogText();
  EXPECT_NE(text.find("\n  read of 0x00000024: null pointer (or close to it)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(": emulated kernel bug or game pointer\n"), std::string::npos);
}

TEST_F(CoreFaultTest, ADeviceRangeFaultOfTheCoreIsServedAsTracedRam) {
  // The core's own read of an APU register goes through the real signal path and single step.
  EXPECT_EXIT(
      {
        XbeImage image = {};
        InstallExceptionHandler(image);
        uint32_t value = *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(0xFE820010));
        *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(0xFE820014)) = 0x55;
        uint32_t again = *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(0xFE820014));
        _exit(value == 0x80 && again == 0x55 ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

// A thread in the middle of a traced access (page open, trap flag set) is never seen suspended.
std::atomic<int> g_reads_left;
std::atomic<int> g_bad_reads;
// The page closes after each step, so each read faults anew. The 1500 reads thus give the
// suspending thread many chances to hit the moment between opening and closing.
uint32_t TracedReader(void*) {
  for (; g_reads_left.load() > 0; --g_reads_left)
    if (*reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(0xFE820010)) != 0x80)
      ++g_bad_reads;
  return 0;
}

[[noreturn]] void SuspendWhileReading() {
  XbeImage image = {};
  InstallExceptionHandler(image);
  // Set before the reader exists; a reader that started with 0 would end at once and leave nothing
  // to look at.
  g_reads_left = 1500;
  plat::Thread* reader = plat::CreateSuspendedThread(TracedReader, nullptr, 0x10000, nullptr);
  plat::ResumeThread(reader);
  int stepping = 0, looks = 0;
  while (!plat::ThreadEnded(reader)) {
    // A negative answer means the thread was not suspended, for instance because it ended after
    // the check above, so there is nothing to resume.
    if (plat::SuspendThread(reader) < 0) break;
    CpuContext context;
    if (plat::GetThreadContext(reader, &context)) {
      ++looks;
      // A set trap flag means the thread was caught between the fault and its step. The page would
      // then stay open while the thread is parked, and accesses by other threads would go unseen.
      if (context.eflags & plat::kTrapFlag) ++stepping;
    }
    plat::ResumeThread(reader);
  }
  fprintf(stderr, "%d looks, %d while stepping, %d bad reads\n", looks, stepping,
          g_bad_reads.load());
  // At least one look is required, or a reader that finished too early would pass without testing
  // anything.
  _exit(looks > 0 && stepping == 0 && g_bad_reads == 0 ? 42 : 1);
}

TEST_F(CoreFaultTest, SuspensionWaitsForTheSingleStep) {
  EXPECT_EXIT(SuspendWhileReading(), ::testing::ExitedWithCode(42), "");
}

// A device model that runs inside the handler until it is let go, and then serves the read as
// 0x1234 (the read is "movl 0xFD000100, %eax", five bytes).
std::atomic<int> g_model_running;
std::atomic<int> g_model_release;
std::atomic<int> g_model_stops;  // the model raises a stop of its own
// The form that loads EAX from an absolute address is one opcode byte and a four-byte address.
constexpr uint32_t kModelReadLength = 5;
// Does not look at the address and serves whatever it is asked, which suits these tests because
// the reader makes one device read. g_model_running tells the other thread how far it got: 1 is
// inside the model, 2 is about to stop.
int BlockingGpuModel(ExceptionRecord*, CpuContext* context) {
  g_model_running = 1;
  while (g_model_release.load() == 0) plat::SleepMs(1);
  if (g_model_stops.load() != 0) {
    g_model_running = 2;
    Stop(StopReason::kCrash, "the model's own stop");
  }
  context->eax = 0x1234;
  // Without this the read would fault again on return and enter the model a second time.
  context->eip += kModelReadLength;
  return -1;
}

std::atomic<uint32_t> g_model_read;
// The "=a" constraint ties the result to EAX, the register the model fills in, and so also fixes
// the instruction's length.
uint32_t ReadThroughTheModel(void*) {
  uint32_t value;
  asm volatile("movl 0xFD000100, %0" : "=a"(value));
  g_model_read = value;
  return 0;
}

// Returns once the reader is inside the model, hence inside the exception handler. The stop flag
// and the hook are set before the thread is resumed, since it may reach the model at once.
plat::Thread* StartReaderInsideTheModel(bool model_stops) {
  XbeImage image = {};
  InstallExceptionHandler(image);
  g_model_stops = model_stops ? 1 : 0;
  SetGpuMmioHooks(GpuMmioHooks{BlockingGpuModel, nullptr, nullptr});
  plat::Thread* reader =
      plat::CreateSuspendedThread(ReadThroughTheModel, nullptr, 0x10000, nullptr);
  plat::ResumeThread(reader);
  while (g_model_running.load() == 0) plat::SleepMs(1);
  return reader;
}

// The model holds its locks: a thread inside it is not stopped there; it answers once out.
[[noreturn]] void SuspendInsideTheModel() {
  plat::Thread* reader = StartReaderInsideTheModel(false);
  // The model cannot finish before g_model_release is set, so this attempt has to run out after
  // 300 ms and report that it was not answered.
  const int32_t inside = plat::SuspendThread(reader, 300);
  g_model_release = 1;
  // Succeeds once the reader has left the model. The 0, and the fact that one resume is enough to
  // let the thread end, show that the unanswered attempt left no suspension behind.
  const int32_t after = plat::SuspendThread(reader);
  plat::ResumeThread(reader);
  while (!plat::ThreadEnded(reader)) plat::SleepMs(1);
  fprintf(stderr, "inside %d, after %d, read 0x%X\n", inside, after, g_model_read.load());
  _exit(inside == plat::kSuspensionUnanswered && after == 0 && g_model_read == 0x1234 ? 42 : 1);
}

TEST_F(CoreFaultTest, NoSuspensionWhileADeviceModelRuns) {
  EXPECT_EXIT(SuspendInsideTheModel(), ::testing::ExitedWithCode(42), "");
}

// A stop raised inside the model while another stop is writing its summary: the second stopper
// can still be suspended by the first stopper's report, and the run ends with the first reason.
plat::Thread* g_second_stopper;
// Runs as a summary block, so the first stop is already under way when the model is released into
// its own. Waiting for 2 makes sure the reader has reached the point of stopping before it is
// suspended.
void ReportOnTheSecondStopper() {
  g_model_release = 1;
  while (g_model_running.load() != 2) plat::SleepMs(1);
  const int32_t answer = plat::SuspendThread(g_second_stopper, 5000);
  LogLine("second stopper: %d", answer);
}

[[noreturn]] void StopWhileTheModelStops() {
  // Must be set before Stop, which calls the summary writer that uses it.
  g_second_stopper = StartReaderInsideTheModel(true);
  SetSummaryWriter(SummaryBlock::kThreads, ReportOnTheSecondStopper);
  Stop(StopReason::kGuestExit, "the first stop");
}

// The exit code 6 belongs to the first stop, GUEST_EXIT; a crash would give 3. The log must also
// lack the second stop's message, so the late stopper neither replaces nor adds to the report.
TEST_F(CoreFaultTest, ASecondStopperInsideADeviceModelAnswersTheFirstStoppersReport) {
  EXPECT_EXIT(StopWhileTheModelStops(), ::testing::ExitedWithCode(6), "the first stop");
  const std::string text = LogText();
  EXPECT_NE(text.find("==== STOP GUEST_EXIT (6)"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsecond stopper: 0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("the model's own stop"), std::string::npos) << text;
}

// A summary block that never ends: the stop still ends the process with its reason, in time, and
// the blocks written before it are in the log.
void FirstSummary() {
  LogLine("summary: the block before");
}
void NeverEndingSummary() {
  LogLine("summary: a block that waits forever");
  for (;;) plat::SleepMs(1000);
}

[[noreturn]] void StopWithAStuckSummary() {
  // In milliseconds: this is the "within 1 s" of the expected message. It keeps the test short, as
  // the stuck block sleeps without end.
  SetStopDeadline(1000);
  SetSummaryWriter(SummaryBlock::kProfiler, FirstSummary);
  SetSummaryWriter(SummaryBlock::kGpu, NeverEndingSummary);
  Stop(StopReason::kTimeout, "--timeout of 5 s expired");
}

// The exit code 5 is that of TIMEOUT, so running past the summary deadline does not change the
// reason. The message about the unfinished summary is looked for on stderr, the stop line and the
// finished block in the log.
TEST_F(CoreFaultTest, AStopWhoseSummaryNeverEndsStillEndsWithItsReason) {
  EXPECT_EXIT(StopWithAStuckSummary(), ::testing::ExitedWithCode(5),
              "STOP TIMEOUT: --timeout of 5 s expired\n.*\n.*the stop summary did not finish "
              "within 1 s");
  const std::string text = LogText();
  EXPECT_NE(text.find("==== STOP TIMEOUT (5)"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsummary: the block before\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv
