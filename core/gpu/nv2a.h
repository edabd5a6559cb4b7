// The NV2A's register window: a model of its 16 MiB of registers that the game reaches through
// faults on the inaccessible window, the instance memory (PRAMIN) as an alias of the top megabyte
// of guest RAM or trapped like the rest, the vertical-blank interrupt, and the access statistics.
//
// Locking: every register read and write runs under the register lock, on the thread that made
// the access; ReadRegister and WriteRegister expect the caller to hold it (the fault paths do).
// ReadRegisterForModel, InstanceMemory, VblankCount and the statistics take no lock: the words
// they read are read whole, so the pusher may call them with or without the lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/thread.h"

namespace orv {

constexpr uint32_t kNv2aMmioBase = 0xFD000000;
constexpr uint32_t kNv2aMmioSize = 0x1000000;
constexpr uint32_t kRaminOffset = 0x700000;  // PRAMIN in the register window
constexpr uint32_t kRaminSize = 0x100000;
constexpr uint32_t kRaminPhysical = 0x3F00000;       // the top megabyte of the 64 MiB RAM
constexpr uint32_t kRaminGuestAddress = 0x83F00000;  // that megabyte in the contiguous window
constexpr uint32_t kNv2aRegisterWords = kNv2aMmioSize / 4;

// Start-up of the GPU model (registers, PRAMIN alias, window reservation, log lines);
// ends by calling StartGraphicsEngine(pgraph_log_path). Called once by the core's start-up.
void StartGpuModel(const char* pgraph_log_path);
bool GpuModelled();
// The register read of the aligned word (no lock taken; see above). Offsets above 0xFFFFFF read 0.
uint32_t ReadRegisterForModel(uint32_t offset);
// Host pointer into instance memory (RAMIN offset, length) or nullptr.
uint8_t* InstanceMemory(uint32_t ramin_offset, uint32_t length);
uint32_t VblankCount();
// The view of the top megabyte of RAM at 0x83F00000 that instance memory lives in, or null.
uint8_t* InstanceMemoryView();
void RequestKick(uint32_t put);  // the stall rescue's kick request

// ---- registers --------------------------------------------------------------------------------

// Registers with rules of their own (offsets in the window).
constexpr uint32_t kPmcBoot0 = 0x000000;
constexpr uint32_t kPmcIntr0 = 0x000100;
constexpr uint32_t kPmcIntrEn0 = 0x000140;
constexpr uint32_t kPbusPciId = 0x001800;
constexpr uint32_t kPbusPciClass = 0x001808;
constexpr uint32_t kPfifoIntr0 = 0x002100;
constexpr uint32_t kPfifoIntrEn0 = 0x002140;
constexpr uint32_t kPfifoRamht = 0x002210;
constexpr uint32_t kPfifoRunoutStatus = 0x002400;
constexpr uint32_t kPfifoCache1Push0 = 0x003200;
constexpr uint32_t kPfifoCache1Push1 = 0x003204;
constexpr uint32_t kPfifoCache1Status = 0x003214;
constexpr uint32_t kPfifoCache1DmaPush = 0x003220;
constexpr uint32_t kPfifoCache1DmaInstance = 0x00322C;
constexpr uint32_t kPfifoCache1DmaState = 0x003230;
constexpr uint32_t kPfifoCache1DmaPut = 0x003240;
constexpr uint32_t kPfifoCache1DmaGet = 0x003244;
constexpr uint32_t kPfifoCache1Reference = 0x003248;
constexpr uint32_t kPfifoCache1Last = 0x00324C;  // last word of the logged FIFO block
constexpr uint32_t kPtimerIntr0 = 0x009100;
constexpr uint32_t kPtimerNumerator = 0x009200;
constexpr uint32_t kPtimerDenominator = 0x009210;
constexpr uint32_t kPtimerTime0 = 0x009400;
constexpr uint32_t kPtimerTime1 = 0x009410;
constexpr uint32_t kPfbCfg0 = 0x10020C;
constexpr uint32_t kPfbDebug = 0x100410;
constexpr uint32_t kPgraphIntr = 0x400100;
constexpr uint32_t kPgraphIntrEn = 0x400140;
constexpr uint32_t kPgraphStatus = 0x400700;
constexpr uint32_t kPgraphB10 = 0x400B10;
constexpr uint32_t kPcrtcIntr0 = 0x600100;
constexpr uint32_t kPcrtcIntrEn0 = 0x600140;
constexpr uint32_t kPcrtcStart = 0x600800;
constexpr uint32_t kPcrtcRasterCounter = 0x600808;
constexpr uint32_t kPramdac514 = 0x680514;
constexpr uint32_t kUserDmaPut = 0x800040;
constexpr uint32_t kUserDmaGet = 0x800044;
constexpr uint32_t kUserReference = 0x800048;

// Fixed and computed values.
constexpr uint32_t kNv2aBoot0Value = 0x02A000A3;
constexpr uint32_t kNv2aPciIdValue = 0x02A010DE;
constexpr uint32_t kNv2aPciClassValue = 0x030000A1;
constexpr uint32_t kFifoIdleValue = 0x00000010;
constexpr uint32_t kFramebufferSizeValue = 0x04000000;  // 64 MiB
constexpr uint32_t kPramdac514Value = 0xE8000000;
constexpr uint32_t kPmcIntrPcrtcPending = 0x01000000;
constexpr uint32_t kRasterStep = 7;
constexpr uint32_t kRasterLines = 625;
constexpr uint32_t kPcrtcStartMask = 0x07FFFFFF;

// The register block table: searched in order, the first match wins.
struct RegisterBlock {
  const char* name;
  uint32_t start, size;
};
constexpr int kRegisterBlockCount = 20;
constexpr int kOtherBlock = kRegisterBlockCount;  // the statistics slot of everything outside
extern const RegisterBlock kRegisterBlocks[kRegisterBlockCount];
// The block index of an offset, or kOtherBlock.
int RegisterBlockOf(uint32_t offset);

// What a register write leaves to be done after the register lock is released.
struct RegisterWriteAfter {
  bool set_queue_get;  // tell the pusher the guest wrote GET
  uint32_t queue_get;
};

// The register rules (offset: the aligned word; the caller holds the register lock).
uint32_t ReadRegister(uint32_t offset);
// Logs the write where the run log shows it, carries out its effect and returns the value to
// store in the shadow word.
uint32_t WriteRegister(uint32_t offset, uint32_t value, RegisterWriteAfter* after);
// The after-lock part of a write.
void FinishRegisterWrite(const RegisterWriteAfter& after);

// The shadow word of an offset (instance memory when PRAMIN lies in the view).
uint32_t ShadowWord(uint32_t offset);
void SetShadowWord(uint32_t offset, uint32_t value);
// The storage of the aligned word; the words of one 4 KiB page of the window lie together.
uint32_t* ShadowWords(uint32_t offset);

// PTIMER time in nanoseconds for count ticks of a counter of frequency Hz, without overflow for
// any count (quotient and remainder).
uint64_t PtimerNanoseconds(uint64_t count, uint64_t frequency);

// The access trace: logs the first access to each register word, once per run.
void TraceAccess(bool is_write, uint32_t offset, uint32_t value, uint32_t eip);
void CountAccess(uint32_t offset, bool is_write);
void AddMmioTime(uint64_t ticks);
void CountOneExceptionAccess();

// Configuration fixed at start-up: every access on the slow path (ORV_MMIO_SLOW), PRAMIN aliased.
bool MmioSlow();
bool RaminAliased();

// The register lock (a process-wide critical section).
void LockRegisters();
void UnlockRegisters();

// Vertical blank: enabled (modelled and bit 0 of 0x600140) and a tick (see nv2a.cpp).
bool VblankEnabled();
bool VblankTick();

// Statistics and the block report of the stop summary.
uint64_t TotalMmioAccesses();
uint64_t OneExceptionAccesses();
uint64_t MmioTime();
void WriteBlockReport();

// The fault paths (mmio_access.cpp): the hooks the exception dispatcher calls.
// -1 when the access was served (the context then continues as changed), 0 when not.
int MmioFault(plat::ExceptionRecord* record, plat::CpuContext* context);
// Non-zero when the single step closed the model's page.
int MmioSingleStepDone(plat::CpuContext* context);

// ---- the fast path's instruction decoder --------------------------------------------------------

enum class MmioOperation { kNone, kStoreRegister, kStoreImmediate, kLoad, kTestImmediate };
struct MmioInstruction {
  MmioOperation operation;
  uint32_t length;
  int reg;             // register number (EAX ... EDI) stored or loaded
  uint32_t immediate;  // stored or tested
  // Effective address parts: base and index register numbers (-1 for none), scale, displacement.
  int base, index;
  uint32_t scale;
  uint32_t displacement;
};
// Decodes the instruction in bytes[0, available). False for anything outside the fast path's
// forms, or when the instruction would need bytes beyond available.
bool DecodeMmioInstruction(const uint8_t* bytes, size_t available, MmioInstruction* out);
// The address the instruction accesses with the registers of context.
uint32_t EffectiveAddress(const MmioInstruction& instruction, const plat::CpuContext& context);
// EFlags after TEST with the result value AND immediate.
uint32_t FlagsAfterTest(uint32_t eflags, uint32_t result);

// ---- tests ------------------------------------------------------------------------------------

// Returns the registers to their state at start-up (shadow, FIFO, counters, trace), with the
// PTIMER reading counter() against origin 0 at frequency. The PRAMIN mode stays as it was.
void ResetNv2aForTesting(uint64_t (*counter)(), uint64_t frequency);
// The shadow register file (4 Mi words, one per register offset / 4), so that tests of the
// pusher set registers such as 0x2210 and 0x3204 and, without a view, instance memory.
uint32_t* ShadowRegistersForTesting();
// Forces the slow path for every access, as ORV_MMIO_SLOW does.
void SetMmioSlowForTesting(bool slow);
// The pusher calls the registers make, replaceable so that tests count the kicks.
struct FifoCalls {
  uint32_t (*kick)(uint16_t dma_instance, uint32_t get, uint32_t put);
  uint32_t (*queue_get)(uint32_t register_get);
  void (*set_queue_get)(uint32_t value);
};
void SetFifoCallsForTesting(const FifoCalls& calls);  // restored by ResetNv2aForTesting
// Turns the model on without the window or the alias (the fault paths then serve what tests map).
void SetModelledForTesting(bool modelled);

}  // namespace orv
