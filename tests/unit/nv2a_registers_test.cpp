// The NV2A register rules driven directly (no window, no faults): identification and computed
// values, the raster counter, PTIMER, the PCRTC interrupt, the FIFO's disable bits and kicks
// through a counting pusher, the values writes store, the block table and instance memory; and
// the fast path's instruction decoder and the flags after TEST.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gpu/nv2a.h"
#include "core/kernel/guest_address.h"

namespace orv {
namespace {

uint64_t g_counter_value;
uint64_t TestCounter() {
  return g_counter_value;
}

struct Kick {
  uint16_t dma_instance;
  uint32_t get, put;
};
std::vector<Kick> g_kicks;
std::vector<uint32_t> g_queue_gets;
uint32_t CountingKick(uint16_t dma_instance, uint32_t get, uint32_t put) {
  g_kicks.push_back(Kick{dma_instance, get, put});
  return put;  // the whole buffer done at once
}
uint32_t QueueGetPlusOne(uint32_t register_get) {
  return register_get + 1;
}
void NoteQueueGet(uint32_t value) {
  g_queue_gets.push_back(value);
}

class RegistersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_counter_value = 0;
    ResetNv2aForTesting(TestCounter, 10000000);
    g_kicks.clear();
    g_queue_gets.clear();
    SetModelledForTesting(true);
  }
  void TearDown() override { SetModelledForTesting(false); }
  // A store as the fault paths make it: the rule's result goes to the shadow word, and what is
  // left for after the lock follows.
  uint32_t Write(uint32_t offset, uint32_t value) {
    RegisterWriteAfter after = {};
    const uint32_t stored = WriteRegister(offset, value, &after);
    SetShadowWord(offset, stored);
    FinishRegisterWrite(after);
    return stored;
  }
};

TEST_F(RegistersTest, FixedAndComputedReads) {
  Write(kPgraphStatus, 0x55);
  Write(kPgraphIntr, 0x55);
  struct {
    uint32_t offset, value;
  } const cases[] = {
      {kPmcBoot0, 0x02A000A3},
      {kPbusPciId, 0x02A010DE},
      {kPbusPciClass, 0x030000A1},
      {kPfifoRunoutStatus, 0x10},
      {kPfifoCache1Status, 0x10},
      {kPfbCfg0, 0x04000000},
      {kPramdac514, 0xE8000000},
      {kPgraphStatus, 0},
      {kPgraphIntr, 0},
      {kPgraphB10, 0},
      {kPmcIntr0, 0},
      {kPcrtcIntr0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadRegister(c.offset), c.value) << std::hex << c.offset;
  // The model's own reads take the aligned word; past the window they read 0.
  EXPECT_EQ(ReadRegisterForModel(kPbusPciId + 2), 0x02A010DEu);
  EXPECT_EQ(ReadRegisterForModel(0x1000000), 0u);
}

TEST_F(RegistersTest, ReadsThatChangeTheShadowWord) {
  struct {
    uint32_t offset, written, read;
  } const cases[] = {
      {kPfifoCache1DmaPush, 0xFFFFFFFF, 0xFFFFEFFF},   // busy bit 12 never set
      {kPfifoCache1DmaState, 0x00000003, 0x80000003},  // bit 31 always set
      {kPfbDebug, 0xFFFFFFFF, 0xFFFEFFFF},             // bit 16 cleared
      {0x0A0010, 0x12345678, 0x12345678},              // plain memory
      {kRaminOffset + 0x10, 0xCAFEF00D, 0xCAFEF00D},   // trapped instance memory
  };
  for (const auto& c : cases) {
    Write(c.offset, c.written);
    EXPECT_EQ(ReadRegister(c.offset), c.read) << std::hex << c.offset;
  }
}

TEST_F(RegistersTest, RasterCounterStepsBySevenAndWrapsAt625) {
  EXPECT_EQ(ReadRegister(kPcrtcRasterCounter), 7u);
  EXPECT_EQ(ReadRegister(kPcrtcRasterCounter), 14u);
  for (int i = 3; i < 89; ++i) ReadRegister(kPcrtcRasterCounter);
  EXPECT_EQ(ReadRegister(kPcrtcRasterCounter), 623u);  // read 89
  EXPECT_EQ(ReadRegister(kPcrtcRasterCounter), 5u);    // 630 - 625
}

TEST_F(RegistersTest, PtimerIsNanosecondsTimes32SplitInTwo) {
  // 10^13 ticks of a 10 MHz counter: 10^15 ns; the product with 10^9 alone would overflow.
  g_counter_value = 10000000000000ull;
  EXPECT_EQ(ReadRegister(kPtimerTime0), 0x98D00000u);
  EXPECT_EQ(ReadRegister(kPtimerTime1), 0x0071AFD4u);
  g_counter_value = 5000000;  // half a second
  EXPECT_EQ(ReadRegister(kPtimerTime0), static_cast<uint32_t>(500000000ull * 32));
  EXPECT_EQ(ReadRegister(kPtimerTime1), static_cast<uint32_t>((500000000ull * 32) >> 32));
}

TEST(PtimerTest, NanosecondsWithoutOverflow) {
  struct {
    uint64_t count, frequency, nanoseconds;
  } const cases[] = {
      {0, 3579545, 0},
      {3579545, 3579545, 1000000000},
      {3579545 / 2, 3579545, 499999860},  // rounded down
      {0xFFFFFFFFFFFFull, 1000000000, 0xFFFFFFFFFFFFull},
      {18000000000000000000ull, 3000000000ull, 6000000000000000000ull},
      {1, 0, 0},  // no counter
  };
  for (const auto& c : cases)
    EXPECT_EQ(PtimerNanoseconds(c.count, c.frequency), c.nanoseconds) << c.count;
}

TEST_F(RegistersTest, VblankPendingBitAndAcknowledge) {
  EXPECT_FALSE(VblankEnabled());
  EXPECT_FALSE(VblankTick());  // disabled: no tick, no count
  EXPECT_EQ(VblankCount(), 0u);
  Write(kPcrtcIntrEn0, 1);
  EXPECT_TRUE(VblankEnabled());
  EXPECT_FALSE(VblankTick());  // counted, but the PMC does not let it through
  EXPECT_EQ(VblankCount(), 1u);
  EXPECT_EQ(ReadRegister(kPcrtcIntr0), 1u);
  EXPECT_EQ(ReadRegister(kPmcIntr0), 0x01000000u);
  Write(kPmcIntrEn0, 1);
  EXPECT_TRUE(VblankTick());
  EXPECT_EQ(VblankCount(), 2u);
  EXPECT_EQ(Write(kPcrtcIntr0, 2), 1u);  // other bits leave it pending
  EXPECT_EQ(ReadRegister(kPmcIntr0), 0x01000000u);
  EXPECT_EQ(Write(kPcrtcIntr0, 1), 0u);
  EXPECT_EQ(ReadRegister(kPcrtcIntr0), 0u);
  EXPECT_EQ(ReadRegister(kPmcIntr0), 0u);
  SetModelledForTesting(false);
  EXPECT_FALSE(VblankEnabled());
}

TEST_F(RegistersTest, FifoKicksAndDisableBits) {
  SetFifoCallsForTesting(FifoCalls{CountingKick, QueueGetPlusOne, NoteQueueGet});
  Write(kPfifoCache1DmaInstance, 0xABCD1234);
  Write(kPfifoCache1DmaPut, 0x100);  // running from the start
  ASSERT_EQ(g_kicks.size(), 1u);
  EXPECT_EQ(g_kicks[0].dma_instance, 0x1234);
  EXPECT_EQ(g_kicks[0].get, 0u);
  EXPECT_EQ(g_kicks[0].put, 0x100u);
  EXPECT_EQ(ReadRegister(kPfifoCache1DmaGet), 0x101u);  // what the queue reports
  EXPECT_EQ(ReadRegister(kUserDmaGet), 0x101u);

  Write(kPfifoCache1DmaPush, 0);  // DMA push disabled: stopped
  Write(kUserDmaPut, 0x180);
  EXPECT_EQ(g_kicks.size(), 1u);
  EXPECT_EQ(ReadRegister(kPfifoCache1DmaPut), 0x180u);
  Write(kPfifoCache1DmaPush, 1);  // running again: kicked at once
  ASSERT_EQ(g_kicks.size(), 2u);
  EXPECT_EQ(g_kicks[1].get, 0x100u);
  EXPECT_EQ(g_kicks[1].put, 0x180u);

  Write(kPfifoCache1Push0, 0);  // push access disabled
  RequestKick(0x200);
  EXPECT_EQ(g_kicks.size(), 2u);
  Write(kPfifoCache1Push0, 1);  // PUT equals GET: nothing to kick
  EXPECT_EQ(g_kicks.size(), 2u);
  RequestKick(0x180);  // the same PUT: no kick
  RequestKick(0x200);
  ASSERT_EQ(g_kicks.size(), 3u);
  EXPECT_EQ(g_kicks[2].put, 0x200u);

  Write(kUserDmaGet, 0x40);  // a GET write reaches the queue after the register lock
  EXPECT_EQ(g_queue_gets, std::vector<uint32_t>{0x40});
  EXPECT_EQ(ReadRegister(kPfifoCache1DmaGet), 0x41u);
}

TEST_F(RegistersTest, WriteResults) {
  struct {
    uint32_t offset, value, stored;
  } const cases[] = {
      {kPmcIntr0, 0xFFFFFFFF, 0},
      {kPfifoIntr0, 0xFFFFFFFF, 0},
      {kPtimerIntr0, 0xFFFFFFFF, 0},
      {kPgraphIntr, 0xFFFFFFFF, 0},
      {kPcrtcStart, 0xFFFFFFFF, 0x07FFFFFF},
      {kPcrtcIntr0, 1, 0},
      {kUserReference, 0x77, 0x77},
      {kPfifoCache1DmaPut, 0x20, 0x20},
      {0x0A0FFC, 0xDEADBEEF, 0xDEADBEEF},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(c.offset, c.value), c.stored) << std::hex << c.offset;
  EXPECT_EQ(ShadowWord(kPfifoCache1Reference), 0x77u);  // the user register's other address
  EXPECT_EQ(ReadRegister(kUserReference), 0x77u);
  EXPECT_EQ(ReadRegister(kUserDmaPut), 0x20u);
}

TEST(RegisterBlockTest, FirstMatchOrOther) {
  struct {
    uint32_t offset;
    const char* block;
  } const cases[] = {
      {0x000000, "PMC"},    {0x001FFC, "PBUS"},  {0x003FFC, "PFIFO"},  {0x004000, nullptr},
      {0x009400, "PTIMER"}, {0x00C000, nullptr}, {0x0BFFFC, "PRMFB"},  {0x101000, "PSTRAPS"},
      {0x401FFC, "PGRAPH"}, {0x402000, nullptr}, {0x681000, "PRMDIO"}, {0x700000, "PRAMIN"},
      {0x7FFFFC, "PRAMIN"}, {0x800000, "USER"},  {0xFFFFFC, "USER"},
  };
  for (const auto& c : cases) {
    const int block = RegisterBlockOf(c.offset);
    if (c.block == nullptr)
      EXPECT_EQ(block, kOtherBlock) << std::hex << c.offset;
    else
      EXPECT_STREQ(block == kOtherBlock ? "other" : kRegisterBlocks[block].name, c.block);
  }
}

TEST_F(RegistersTest, InstanceMemoryRangesAndTrappedWords) {
  struct {
    uint32_t offset, length;
    bool valid;
  } const cases[] = {
      {0, 0x100000, true}, {0xFFFFF, 1, true},        {0x100000, 0, false},
      {0xFFFFF, 2, false}, {0x10, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstanceMemory(c.offset, c.length) != nullptr, c.valid) << std::hex << c.offset;
  // Trapped without a view: the pusher's pointer and the guest's trapped words are the same.
  ASSERT_EQ(InstanceMemoryView(), nullptr);
  Write(kRaminOffset + 0x24, 0x01020304);
  EXPECT_EQ(Load32(InstanceMemory(0x24, 4)), 0x01020304u);
  EXPECT_EQ(*InstanceMemory(0x25, 1), 0x03);
  // The pusher's tests set registers and instance memory through the shadow file.
  ShadowRegistersForTesting()[kPfifoRamht / 4] = 0x00010012;
  ShadowRegistersForTesting()[(kRaminOffset + 0x40) / 4] = 0xA5A5A5A5;
  EXPECT_EQ(ReadRegisterForModel(kPfifoRamht), 0x00010012u);
  EXPECT_EQ(Load32(InstanceMemory(0x40, 4)), 0xA5A5A5A5u);
}

// ---- decoder ----

struct DecoderCase {
  std::vector<uint8_t> bytes;
  MmioOperation operation;  // kNone: refused
  uint32_t length;
  int reg, base, index;
  uint32_t scale, displacement, immediate;
};

TEST(DecoderTest, FormsLengthsAndOperands) {
  using Op = MmioOperation;
  const DecoderCase cases[] = {
      // mov eax, [0xFD000000] / mov [0xFD003240], eax
      {{0xA1, 0x00, 0x00, 0x00, 0xFD}, Op::kLoad, 5, 0, -1, -1, 1, 0xFD000000, 0},
      {{0xA3, 0x40, 0x32, 0x00, 0xFD}, Op::kStoreRegister, 5, 0, -1, -1, 1, 0xFD003240, 0},
      // mov [ebx], eax
      {{0x89, 0x03}, Op::kStoreRegister, 2, 0, 3, -1, 1, 0, 0},
      // mov ecx, [esi+0x10]; mov eax, [esi-0x10]
      {{0x8B, 0x4E, 0x10}, Op::kLoad, 3, 1, 6, -1, 1, 0x10, 0},
      {{0x8B, 0x46, 0xF0}, Op::kLoad, 3, 0, 6, -1, 1, 0xFFFFFFF0, 0},
      // mov [eax+0x1800], edi
      {{0x89, 0xB8, 0x00, 0x18, 0x00, 0x00}, Op::kStoreRegister, 6, 7, 0, -1, 1, 0x1800, 0},
      // mov eax, [esp]: SIB with ESP as the base, no index
      {{0x8B, 0x04, 0x24}, Op::kLoad, 3, 0, 4, -1, 1, 0, 0},
      // mov edx, [ebx+ecx*4+0x10]
      {{0x8B, 0x54, 0x8B, 0x10}, Op::kLoad, 4, 2, 3, 1, 4, 0x10, 0},
      // mov eax, [eax*4+0xFD000000]: SIB base 5 with mod 0 is a displacement
      {{0x8B, 0x04, 0x85, 0x00, 0x00, 0x00, 0xFD}, Op::kLoad, 7, 0, -1, 0, 4, 0xFD000000, 0},
      // mov ebp, [0xFD000000]: mod 0 r/m 5 is an absolute address
      {{0x8B, 0x2D, 0x00, 0x00, 0x00, 0xFD}, Op::kLoad, 6, 5, -1, -1, 1, 0xFD000000, 0},
      // mov dword [0xFD003240], 0x12345678
      {{0xC7, 0x05, 0x40, 0x32, 0x00, 0xFD, 0x78, 0x56, 0x34, 0x12},
       Op::kStoreImmediate,
       10,
       0,
       -1,
       -1,
       1,
       0xFD003240,
       0x12345678},
      // mov dword [ebp+ecx*4+0x1000], 0xDEADBEEF: the longest form, 11 bytes
      {{0xC7, 0x84, 0x8D, 0x00, 0x10, 0x00, 0x00, 0xEF, 0xBE, 0xAD, 0xDE},
       Op::kStoreImmediate,
       11,
       0,
       5,
       1,
       4,
       0x1000,
       0xDEADBEEF},
      // test dword [edi], 0x00FF0000
      {{0xF7, 0x07, 0x00, 0x00, 0xFF, 0x00}, Op::kTestImmediate, 6, 0, 7, -1, 1, 0, 0x00FF0000},
      // Refused: prefixes, byte forms, register operands, other reg fields, other opcodes.
      {{0x66, 0x89, 0x03}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0x88, 0x03}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0x89, 0xC3}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0xC7, 0x4D, 0x00, 0x01, 0x00, 0x00, 0x00}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0xF7, 0xD0}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0x01, 0x03}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      // Refused: instructions longer than the readable bytes.
      {{0x8B, 0x05, 0x00, 0x00}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0xA1, 0x00, 0x00}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0x8B, 0x04}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{0xC7, 0x05, 0x40, 0x32, 0x00, 0xFD, 0x78}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
      {{}, Op::kNone, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const DecoderCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    MmioInstruction d;
    const bool ok = DecodeMmioInstruction(c.bytes.data(), c.bytes.size(), &d);
    ASSERT_EQ(ok, c.operation != MmioOperation::kNone);
    if (!ok) continue;
    EXPECT_EQ(d.operation, c.operation);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.reg, c.reg);
    EXPECT_EQ(d.base, c.base);
    EXPECT_EQ(d.index, c.index);
    if (d.index >= 0) {
      EXPECT_EQ(d.scale, c.scale);
    }
    EXPECT_EQ(d.displacement, c.displacement);
    EXPECT_EQ(d.immediate, c.immediate);
  }
}

TEST(DecoderTest, EffectiveAddressUsesTheContextRegistersInModRmOrder) {
  plat::CpuContext context = {};
  context.eax = 0x100;
  context.ecx = 0x40;
  context.edx = 0x300;
  context.ebx = 0xFD000000;
  context.esp = 0xFD600000;
  context.ebp = 0xFD009000;
  context.esi = 0xFD001000;
  context.edi = 0xFD002000;
  struct {
    std::vector<uint8_t> bytes;
    uint32_t address;
  } const cases[] = {
      {{0x8B, 0x54, 0x8B, 0x10}, 0xFD000110},           // ebx + ecx*4 + 0x10
      {{0x8B, 0x04, 0x24}, 0xFD600000},                 // esp
      {{0x8B, 0x46, 0xF0}, 0xFD000FF0},                 // esi - 0x10
      {{0x89, 0x45, 0x04}, 0xFD009004},                 // ebp + 4
      {{0xF7, 0x07, 0, 0, 0, 0}, 0xFD002000},           // edi
      {{0x8B, 0x04, 0x85, 0, 0, 0, 0xFD}, 0xFD000400},  // eax*4 + 0xFD000000
  };
  for (const auto& c : cases) {
    MmioInstruction d;
    ASSERT_TRUE(DecodeMmioInstruction(c.bytes.data(), c.bytes.size(), &d));
    EXPECT_EQ(EffectiveAddress(d, context), c.address) << testing::PrintToString(c.bytes);
  }
}

TEST(FlagsTest, AfterTest) {
  constexpr uint32_t kTrap = 0x100, kInterrupt = 0x200, kAllTestFlags = 0x8D5;
  struct {
    uint32_t eflags, result, expected;
  } const cases[] = {
      {0, 0, 0x44},                                        // ZF, and PF for no one bits
      {kAllTestFlags | kInterrupt, 0, kInterrupt | 0x44},  // CF, AF, OF cleared
      {0, 0x80000001, 0x80},                               // SF; one bit in the low byte: odd
      {0, 0x00000003, 0x04},                               // two bits: even parity
      {kTrap | kAllTestFlags, 0x00000100, kTrap | 0x04},   // low byte 0: even
      {0, 0x000000FE, 0x00},                               // seven bits: odd
  };
  for (const auto& c : cases)
    EXPECT_EQ(FlagsAfterTest(c.eflags, c.result), c.expected) << std::hex << c.result;
}

}  // namespace
}  // namespace orv
