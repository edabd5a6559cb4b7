// Real faults on the NV2A window of this process, served by the register model through the first
// exception handler: the decoded forms in one exception each, the single step for what the
// decoder refuses (narrow stores, an access across a page boundary, everything under the slow
// switch), an instruction that ends where readable code ends, and the PRAMIN alias.
#include <gtest/gtest.h>

#include <cstring>

#include "core/exec/exceptions.h"
#include "core/gpu/nv2a.h"
#include "core/image/xbe.h"
#include "core/kernel/guest_address.h"
#include "core/runtime/log.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "tests/unit/scratch.h"

namespace orv {
namespace {

constexpr uint32_t kPlain = 0xFD0A0010;     // PRMFB: plain memory
constexpr uint32_t kCrossing = 0xFD0A0FFE;  // two bytes on each side of a page boundary

uint32_t Read(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address));
}
void Write(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address)) = value;
}

class MmioFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static orv_test::ScratchFolder scratch;
    static std::string log = scratch / "run.log";
    ASSERT_EQ(OpenLog(log.c_str()), 0);
    XbeImage image = {};
    ASSERT_TRUE(InstallExceptionHandler(image));
    StartGpuModel((scratch / "pgraph.log").c_str());
    ASSERT_TRUE(GpuModelled());
  }
  void SetUp() override { SetMmioSlowForTesting(false); }
  void TearDown() override { SetMmioSlowForTesting(false); }
};

TEST_F(MmioFaultTest, DecodedFormsCompleteInOneException) {
  const uint64_t one_before = OneExceptionAccesses(), total_before = TotalMmioAccesses();
  uint32_t value;
  asm volatile("movl 0xFD000000, %0" : "=a"(value));  // A1
  EXPECT_EQ(value, 0x02A000A3u);
  const uint32_t base = 0xFD000000;
  asm volatile("movl 0x10020C(%1), %0" : "=r"(value) : "r"(base));  // 8B /r, disp32
  EXPECT_EQ(value, 0x04000000u);
  asm volatile("movl $0xCAFEF00D, (%0)" : : "r"(kPlain) : "memory");  // C7 /0
  const uint32_t index = 4;
  asm volatile("movl (%1,%2,4), %0" : "=r"(value) : "r"(kPlain - 16), "r"(index));  // SIB
  EXPECT_EQ(value, 0xCAFEF00Du);
  uint8_t zero;
  asm volatile("testl $0x00FF0000, (%1)\n\tsetz %0" : "=q"(zero) : "r"(base) : "cc");  // F7 /0
  EXPECT_EQ(zero, 0);
  asm volatile("testl $0x00001000, (%1)\n\tsetz %0" : "=q"(zero) : "r"(base) : "cc");
  EXPECT_EQ(zero, 1);
  EXPECT_EQ(OneExceptionAccesses() - one_before, 6u);
  EXPECT_EQ(TotalMmioAccesses() - total_before, 6u);
}

TEST_F(MmioFaultTest, RefusedFormsTakeTheSingleStepWithTheSameResult) {
  Write(kPlain, 0x11223344);
  const uint64_t one_before = OneExceptionAccesses(), total_before = TotalMmioAccesses();
  *reinterpret_cast<volatile uint8_t*>(kPlain + 1) = 0xAA;
  *reinterpret_cast<volatile uint16_t*>(kPlain + 2) = 0xBEEF;
  EXPECT_EQ(*reinterpret_cast<volatile uint16_t*>(kPlain + 1), 0xEFAAu);
  EXPECT_EQ(OneExceptionAccesses(), one_before);
  EXPECT_EQ(TotalMmioAccesses() - total_before, 3u);
  EXPECT_EQ(Read(kPlain), 0xBEEFAA44u);
  // A register with a rule of its own: a 16-bit store keeps 27 bits of PCRTC_START as well.
  Write(0xFD600800, 0);
  *reinterpret_cast<volatile uint16_t*>(0xFD600802) = 0xFFFF;
  EXPECT_EQ(Read(0xFD600800), 0x07FF0000u);
}

TEST_F(MmioFaultTest, AccessAcrossAPageBoundaryReachesBothRegisters) {
  Write(kCrossing - 2, 0x01020304);
  Write(kCrossing + 2, 0x05060708);
  Write(kCrossing, 0xAABBCCDD);
  EXPECT_EQ(Read(kCrossing - 2), 0xCCDD0304u);
  EXPECT_EQ(Read(kCrossing + 2), 0x0506AABBu);
  EXPECT_EQ(Read(kCrossing), 0xAABBCCDDu);
  // Both pages are closed again: the next aligned accesses still fault into the model.
  const uint64_t one_before = OneExceptionAccesses();
  EXPECT_EQ(Read(kCrossing + 2), 0x0506AABBu);
  EXPECT_EQ(OneExceptionAccesses() - one_before, 1u);
}

TEST_F(MmioFaultTest, SlowSwitchSendsEveryAccessThroughTheSingleStep) {
  SetMmioSlowForTesting(true);
  const uint64_t one_before = OneExceptionAccesses(), total_before = TotalMmioAccesses();
  uint32_t value;
  asm volatile("movl 0xFD000000, %0" : "=a"(value));
  EXPECT_EQ(value, 0x02A000A3u);
  Write(kPlain + 8, 0x600DF00D);
  EXPECT_EQ(Read(kPlain + 8), 0x600DF00Du);
  const uint32_t raster = Read(0xFD600808);
  EXPECT_EQ(Read(0xFD600808), (raster + 7) % 625);
  EXPECT_EQ(OneExceptionAccesses(), one_before);
  EXPECT_EQ(TotalMmioAccesses() - total_before, 5u);
}

// The slow path's two halves driven by hand: while the page is open for one access, a store of
// another thread lands in it without a fault; the single step serves both.
TEST_F(MmioFaultTest, WritesIntoAnOpenPageAreServedAtItsClose) {
  SetMmioSlowForTesting(true);
  Write(0xFD600800, 0);
  Write(kPlain, 0);
  plat::ExceptionRecord record = {};
  record.code = plat::kExceptionAccessViolation;
  record.parameter_count = 2;
  record.parameters[0] = plat::kAccessWrite;
  record.parameters[1] = kPlain;
  plat::CpuContext context = {};
  context.eip = 0x11000;
  const uint64_t total_before = TotalMmioAccesses();
  ASSERT_EQ(MmioFault(&record, &context), -1);
  EXPECT_NE(context.eflags & plat::kTrapFlag, 0u);
  *reinterpret_cast<volatile uint32_t*>(kPlain) = 0x1234;         // the access itself
  *reinterpret_cast<volatile uint32_t*>(kPlain + 0x20) = 0x5678;  // another thread's store
  ASSERT_EQ(MmioSingleStepDone(&context), 1);
  EXPECT_EQ(ShadowWord(kPlain - kNv2aMmioBase), 0x1234u);
  EXPECT_EQ(ShadowWord(kPlain + 0x20 - kNv2aMmioBase), 0x5678u);
  EXPECT_EQ(TotalMmioAccesses() - total_before, 2u);
  // A register with a rule: the page on PCRTC, a store into PCRTC_START while it is open.
  record.parameters[0] = plat::kAccessRead;
  record.parameters[1] = 0xFD600808;
  ASSERT_EQ(MmioFault(&record, &context), -1);
  *reinterpret_cast<volatile uint32_t*>(0xFD600800) = 0xFFFFFFFF;
  ASSERT_EQ(MmioSingleStepDone(&context), 1);
  SetMmioSlowForTesting(false);
  EXPECT_EQ(Read(0xFD600800), 0x07FFFFFFu);
  EXPECT_EQ(Read(kPlain + 0x20), 0x5678u);  // the page is closed: this faults again
}

// A crossing access whose upper page faults first: the lower page's fault of the same
// instruction opens it as well.
TEST_F(MmioFaultTest, CrossingReportedFromTheUpperPageFirst) {
  Write(kCrossing - 2, 0x11111111);
  Write(kCrossing + 2, 0x22222222);
  plat::ExceptionRecord record = {};
  record.code = plat::kExceptionAccessViolation;
  record.parameter_count = 2;
  record.parameters[0] = plat::kAccessWrite;
  record.parameters[1] = kCrossing + 2;  // the upper page's first byte
  plat::CpuContext context = {};
  context.eip = 0x11000;  // not decodable here: the slow path
  SetMmioSlowForTesting(true);
  ASSERT_EQ(MmioFault(&record, &context), -1);
  record.parameters[1] = kCrossing;
  ASSERT_EQ(MmioFault(&record, &context), -1);
  *reinterpret_cast<volatile uint16_t*>(kCrossing) = 0xCCDD;  // the instruction, in two halves
  *reinterpret_cast<volatile uint16_t*>(kCrossing + 2) = 0xAABB;
  ASSERT_EQ(MmioSingleStepDone(&context), 1);
  SetMmioSlowForTesting(false);
  EXPECT_EQ(Read(kCrossing - 2), 0xCCDD1111u);
  EXPECT_EQ(Read(kCrossing + 2), 0x2222AABBu);
  // Another instruction's fault while a step is pending is not the model's.
  ASSERT_EQ(MmioFault(&record, &context), -1);
  context.eip = 0x11008;
  record.parameters[1] = kCrossing + 2;
  EXPECT_EQ(MmioFault(&record, &context), 0);
  ASSERT_EQ(MmioSingleStepDone(&context), 1);
}

// "mov eax, [0xFD0A0010]; ret" as the last bytes of a readable page: the decoder looks at no
// byte past them.
TEST_F(MmioFaultTest, InstructionAtTheEndOfReadableCode) {
  Write(kPlain, 0x5EED5EED);
  plat::PagesError error;
  uint8_t* pages = static_cast<uint8_t*>(plat::AllocatePages(nullptr, 2 * plat::kPageSize,
                                                             plat::kMemReserve | plat::kMemCommit,
                                                             plat::kPageExecuteReadWrite, &error));
  ASSERT_NE(pages, nullptr);
  ASSERT_TRUE(plat::ProtectPages(pages + plat::kPageSize, plat::kPageSize, plat::kPageNoAccess));
  const uint8_t code[] = {0x8B, 0x05, 0x10, 0x00, 0x0A, 0xFD, 0xC3};
  uint8_t* at = pages + plat::kPageSize - sizeof code;
  std::memcpy(at, code, sizeof code);
  plat::FlushInstructionCache(at, sizeof code);
  const uint64_t one_before = OneExceptionAccesses();
  EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(at)(), 0x5EED5EEDu);
  EXPECT_EQ(OneExceptionAccesses() - one_before, 1u);
}

TEST_F(MmioFaultTest, InstanceMemoryAliasIsTheTopMegabyteOfRam) {
  if (!RaminAliased()) GTEST_SKIP() << "no alias on this system";
  const uint64_t total_before = TotalMmioAccesses();
  Write(kNv2aMmioBase + kRaminOffset + 0x10, 0x0BADCAFE);
  EXPECT_EQ(Read(kRaminGuestAddress + 0x10), 0x0BADCAFEu);
  EXPECT_EQ(Load32(InstanceMemory(0x10, 4)), 0x0BADCAFEu);
  EXPECT_EQ(TotalMmioAccesses(), total_before);  // no fault
}

}  // namespace
}  // namespace orv
