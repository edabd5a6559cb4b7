// The NV2A register model: the state record, the register rules, the block table, statistics and
// trace, the vertical blank, the instance memory and the start-up that makes the window fault.
#include "core/gpu/nv2a.h"

#include <atomic>
#include <cstring>

#include "core/exec/exceptions.h"
#include "core/gpu/graphics.h"
#include "core/gpu/pusher.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/timers.h"
#include "core/runtime/log.h"
#include "core/runtime/stop.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace orv {

// RegisterBlockOf returns the index of the first match, and the same index selects the counters
// and the report's name, so entries and counters must stay in step. The ranges do not overlap, but
// they leave gaps: 0x004000, for example, belongs to no entry and is counted under kOtherBlock.
const RegisterBlock kRegisterBlocks[kRegisterBlockCount] = {
    {"PMC", 0x000000, 0x1000},      {"PBUS", 0x001000, 0x1000},    {"PFIFO", 0x002000, 0x2000},
    {"PRMA", 0x007000, 0x1000},     {"PVIDEO", 0x008000, 0x1000},  {"PTIMER", 0x009000, 0x1000},
    {"PCOUNTER", 0x00A000, 0x1000}, {"PVPE", 0x00B000, 0x1000},    {"PTV", 0x00D000, 0x1000},
    {"PRMFB", 0x0A0000, 0x20000},   {"PRMVIO", 0x0C0000, 0x1000},  {"PFB", 0x100000, 0x1000},
    {"PSTRAPS", 0x101000, 0x1000},  {"PGRAPH", 0x400000, 0x2000},  {"PCRTC", 0x600000, 0x1000},
    {"PRMCIO", 0x601000, 0x1000},   {"PRAMDAC", 0x680000, 0x1000}, {"PRMDIO", 0x681000, 0x1000},
    {"PRAMIN", 0x700000, 0x100000}, {"USER", 0x800000, 0x800000},
};

namespace {

constexpr uint32_t kWordMask = ~3u;
constexpr uint32_t kPtimerLowMask = 0x1FFFFFFF;  // bits 32..60 of the scaled time
// Multiplying by 32 puts the nanoseconds at bit 5 of the low word: 1000 ns read back as 32000, or
// 0x7D00.
constexpr uint32_t kPtimerScale = 32;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;
// WriteRegister takes a clear bit as disabled: writing 1 lets the FIFO run and writing 0 stops it.
constexpr uint32_t kDisabledBit = 1u << 0;
constexpr uint32_t kDmaPushBusyBit = 1u << 12;
constexpr uint32_t kDmaStateBit31 = 1u << 31;
constexpr uint32_t kPfbDebugBit16 = 1u << 16;
constexpr uint32_t kVblankBit = 1u << 0;
constexpr uint32_t kWindowLowSize = 0x700000;  // below PRAMIN
constexpr uint32_t kUserStart = 0x800000;
constexpr uint32_t kUserSize = 0x800000;

// The modelled registers with state of their own; guarded by the register lock, except the
// atomics, which the model's lock-free reads may touch.
struct Nv2aState {
  // PUT is the end of the queued commands as last written. GET is the model's own position,
  // replaced by what each kick returns or by a guest write.
  uint32_t put, get;
  bool push_access_disabled, dma_push_disabled;
  std::atomic<uint32_t> pcrtc_pending{0};
  std::atomic<uint32_t> raster{0};
  uint64_t ptimer_origin = 0, perf_frequency = 1;
  // A pointer, so that tests can drive the timer with a clock of their own.
  uint64_t (*counter)() = plat::PerfCounter;
  std::atomic<uint32_t> vblank_count{0};
};
Nv2aState g_state;

// One word per register of the window; PRAMIN's words when instance memory is trapped and has no
// view of its own.
uint32_t g_shadow[kNv2aRegisterWords];
// One bit per register word: traced already.
uint8_t g_traced[kNv2aRegisterWords / 8];

// One slot more than the table has entries, for accesses that fall outside every block.
std::atomic<uint32_t> g_reads[kRegisterBlockCount + 1];
std::atomic<uint32_t> g_writes[kRegisterBlockCount + 1];
std::atomic<uint64_t> g_one_exception{0};
std::atomic<uint64_t> g_mmio_time{0};

std::atomic<bool> g_modelled{false};
// Plain variables: StartGpuModel sets them before it publishes g_modelled, and the fault path
// looks at them only after it has seen that flag.
bool g_slow, g_alias;
uint8_t* g_view;  // the instance-memory view at 0x83F00000, or null

const FifoCalls kPusherCalls = {KickFifo, FifoQueueGet, SetFifoQueueGet};
// The model reaches the pusher only through this table for kicks and GET, so a test can put its
// own calls in place.
FifoCalls g_fifo = kPusherCalls;

// Built on the first call, which StartGpuModel makes early so that construction does not happen
// inside a fault handler.
plat::Lock& RegisterLock() {
  static plat::Lock lock;
  return lock;
}

// Registers the trace knows by their rules (the rest read back what was written last).
constexpr uint32_t kKnownRegisters[] = {
    kPmcBoot0,
    kPmcIntr0,
    kPmcIntrEn0,
    kPbusPciId,
    kPbusPciClass,
    kPfifoIntr0,
    kPfifoRamht,
    kPfifoRunoutStatus,
    kPfifoCache1Push0,
    kPfifoCache1Push1,
    kPfifoCache1Status,
    kPfifoCache1DmaPush,
    kPfifoCache1DmaInstance,
    kPfifoCache1DmaState,
    kPfifoCache1DmaPut,
    kPfifoCache1DmaGet,
    kPfifoCache1Reference,
    kPtimerIntr0,
    kPtimerNumerator,
    kPtimerDenominator,
    kPtimerTime0,
    kPtimerTime1,
    kPfbCfg0,
    kPfbDebug,
    kPgraphIntr,
    kPgraphStatus,
    kPgraphB10,
    kPcrtcIntr0,
    kPcrtcIntrEn0,
    kPcrtcStart,
    kPcrtcRasterCounter,
    kPramdac514,
    kUserDmaPut,
    kUserDmaGet,
    kUserReference,
};

// Decides only the wording of a trace line, not how a register behaves. The offset must be word
// aligned, since the comparison is exact.
bool KnownRegister(uint32_t offset) {
  for (uint32_t known : kKnownRegisters)
    if (known == offset) return true;
  return false;
}

// Finds the storage behind a register. With a view present, PRAMIN words live in guest RAM, so
// trapped accesses and direct ones to that RAM see the same data; otherwise they live in g_shadow.
// The unsigned subtraction also rejects offsets below PRAMIN, because they wrap to large values.
uint32_t* WordAt(uint32_t offset) {
  offset &= kWordMask;
  if (g_view != nullptr && offset - kRaminOffset < kRaminSize)
    return reinterpret_cast<uint32_t*>(g_view + (offset - kRaminOffset));
  return &g_shadow[offset / 4];
}

bool FifoStopped() {
  return g_state.push_access_disabled || g_state.dma_push_disabled;
}

uint16_t DmaInstance() {
  return static_cast<uint16_t>(ShadowWord(kPfifoCache1DmaInstance) & 0xFFFF);
}

// Needs the register lock, since it reads PUT and replaces GET with the position the kick returns.
void KickQueue() {
  g_state.get = g_fifo.kick(DmaInstance(), g_state.get, g_state.put);
}

// Either disable flag stops the FIFO; clearing both restarts it, kicking what waits.
void FifoRunCheck() {
  // PUT may have moved while the FIFO was stopped, as a write then only stores it. This is where
  // that waiting range gets its kick; with PUT equal to GET there is nothing to do.
  if (!FifoStopped() && g_state.put != g_state.get) KickQueue();
}

// The raster line moves with each read and not with time, so a guest loop that polls it sees it
// change. A failed exchange reloads old, and the next line is worked out again, so two readers do
// not take the same step.
uint32_t AdvanceRaster() {
  uint32_t old = g_state.raster.load(std::memory_order_relaxed), next;
  do {
    next = (old + kRasterStep) % kRasterLines;
  } while (!g_state.raster.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

uint64_t PtimerScaled() {
  const uint64_t count = g_state.counter() - g_state.ptimer_origin;
  return PtimerNanoseconds(count, g_state.perf_frequency) * kPtimerScale;
}

const char* InterruptEnableName(uint32_t offset) {
  switch (offset) {
    case kPmcIntrEn0:
      return "PMC_INTR_EN_0";
    case kPfifoIntrEn0:
      return "PFIFO_INTR_EN_0";
    case kPgraphIntrEn:
      return "PGRAPH_INTR_EN";
    case kPcrtcIntrEn0:
      return "PCRTC_INTR_EN_0";
  }
  return nullptr;
}

// Called before WriteRegister changes anything, so the GET and PUT in the line are those from
// before the write.
void LogWrite(uint32_t offset, uint32_t value) {
  if (const char* name = InterruptEnableName(offset)) {
    LogLine("%sNV2A: interrupt enable %s = 0x%08X", kDetailPrefix, name, value);
    return;
  }
  const bool put = offset == kPfifoCache1DmaPut || offset == kUserDmaPut;
  // PUT is left out of the block test and logged only when it goes backwards: from 0x2000 to
  // 0x1000 gives a line, from 0x1000 to 0x2000 does not.
  const bool fifo_block = offset >= kPfifoCache1Push0 && offset <= kPfifoCache1Last && !put;
  if (fifo_block || offset == kUserDmaGet || (put && value < g_state.put))
    LogLine("%sNV2A: FIFO 0x%06X = 0x%08X (GET 0x%08X, PUT 0x%08X)", kDetailPrefix, offset, value,
            g_state.get, g_state.put);
  else if (offset == kPcrtcStart)
    LogLine("%sNV2A: PCRTC_START = 0x%08X (displayed buffer)", kDetailPrefix,
            value & kPcrtcStartMask);
}

// Reserved but uncommitted addresses fault on access, and the fault is what brings an access to
// the model. A failure is logged and start-up goes on.
bool ReserveTrapped(uint32_t address, uint32_t size) {
  if (plat::Reserve(At<void>(address), size, false) != nullptr) return true;
  LogLine("nv2a: could not reserve [0x%08X, 0x%08X): accesses there will not reach the model",
          address, address + size);
  return false;
}

// Only the first character counts: "1" turns the switch on, while "0", "yes" or an unset variable
// leave it off.
bool EnvironmentSwitch(const char* name) {
  char value[8];
  return plat::GetEnv(name, value, sizeof value) && value[0] == '1';
}

}  // namespace

// The unsigned difference covers both ends in one test. For 0x600800 the PCRTC entry gives 0x800,
// which is below 0x1000; an offset below an entry's start wraps and fails.
int RegisterBlockOf(uint32_t offset) {
  for (int i = 0; i < kRegisterBlockCount; ++i)
    if (offset - kRegisterBlocks[i].start < kRegisterBlocks[i].size) return i;
  return kOtherBlock;
}

// Callers copy or compare a whole page from this pointer. That works because PRAMIN starts and
// ends on page boundaries, so a page never lies half in the view and half in g_shadow.
uint32_t* ShadowWords(uint32_t offset) {
  return WordAt(offset);
}

// The load is atomic because the vblank code reads enable words without the register lock.
uint32_t ShadowWord(uint32_t offset) {
  return __atomic_load_n(WordAt(offset), __ATOMIC_RELAXED);
}

void SetShadowWord(uint32_t offset, uint32_t value) {
  __atomic_store_n(WordAt(offset), value, __ATOMIC_RELAXED);
}

// Whole seconds and the remainder are converted apart, so the product does not overflow as count *
// 10^9 soon would. At 10,000,000 ticks per second, 25,000,000 ticks give 2 s plus 5,000,000 * 10^9
// / 10,000,000 ns, which is 2,500,000,000 ns.
uint64_t PtimerNanoseconds(uint64_t count, uint64_t frequency) {
  if (frequency == 0) return 0;
  return count / frequency * kNanosecondsPerSecond +
         count % frequency * kNanosecondsPerSecond / frequency;
}

// Gives the value the guest sees, which for some registers is computed and differs from the shadow
// word. A read can change state, as the raster counter does. The offset must be word aligned for
// the cases to match.
uint32_t ReadRegister(uint32_t offset) {
  switch (offset) {
    case kPmcBoot0:
      return kNv2aBoot0Value;
    // Derived from the PCRTC's pending bit rather than stored, so acknowledging the vblank at the
    // PCRTC clears it here too.
    case kPmcIntr0:
      return (g_state.pcrtc_pending.load() & kVblankBit) ? kPmcIntrPcrtcPending : 0;
    case kPbusPciId:
      return kNv2aPciIdValue;
    case kPbusPciClass:
      return kNv2aPciClassValue;
    case kPfifoRunoutStatus:
    case kPfifoCache1Status:
      return kFifoIdleValue;
    // The busy bit is masked out whatever was written, so a guest that waits for the DMA pusher to
    // go idle gets through at once.
    case kPfifoCache1DmaPush:
      return ShadowWord(offset) & ~kDmaPushBusyBit;
    case kPfifoCache1DmaState:
      return ShadowWord(offset) | kDmaStateBit31;
    case kPfifoCache1DmaPut:
    case kUserDmaPut:
      return g_state.put;
    case kPfifoCache1DmaGet:
    case kUserDmaGet:
      return g_fifo.queue_get(g_state.get);
    case kPtimerTime0:
      return static_cast<uint32_t>(PtimerScaled());
    case kPtimerTime1:
      return static_cast<uint32_t>(PtimerScaled() >> 32) & kPtimerLowMask;
    case kPfbCfg0:
      return kFramebufferSizeValue;
    case kPfbDebug:
      return ShadowWord(offset) & ~kPfbDebugBit16;
    case kPgraphIntr:
    case kPgraphStatus:
      return 0;
    case kPgraphB10:
      return PgraphRegisterB10();
    case kPcrtcIntr0:
      return g_state.pcrtc_pending.load() & kVblankBit;
    case kPcrtcRasterCounter:
      return AdvanceRaster();
    case kPramdac514:
      return kPramdac514Value;
    // The USER reference and the CACHE1 reference are one value: the write side stores into the
    // CACHE1 word and this reads it from there.
    case kUserReference:
      return ShadowWord(kPfifoCache1Reference);
  }
  return ShadowWord(offset);
}

// Applies a write and returns the word the caller must store as the new shadow value, which can
// differ from the one written. The caller holds the register lock, and passes after to
// FinishRegisterWrite once it has released it.
uint32_t WriteRegister(uint32_t offset, uint32_t value, RegisterWriteAfter* after) {
  LogWrite(offset, value);
  switch (offset) {
    case kPmcIntr0:
    case kPfifoIntr0:
    case kPtimerIntr0:
    case kPgraphIntr:
      return 0;  // acknowledgements; the model raises none of these
    case kPfifoCache1Push0:
      // Bit 0 set means enabled, so the flag is its inverse. Setting it kicks waiting commands
      // only if the other flag is clear as well.
      g_state.push_access_disabled = (value & kDisabledBit) == 0;
      FifoRunCheck();
      return value;
    case kPfifoCache1DmaPush:
      g_state.dma_push_disabled = (value & kDisabledBit) == 0;
      FifoRunCheck();
      return value;
    case kPfifoCache1DmaPut:
    case kUserDmaPut:
      g_state.put = value;
      // While the FIFO is stopped the new PUT is just kept, and FifoRunCheck kicks it later.
      if (!FifoStopped()) KickQueue();
      return value;
    case kPfifoCache1DmaGet:
    case kUserDmaGet:
      g_state.get = value;
      // The pusher may have to finish a kick first: that happens after the lock is released.
      after->set_queue_get = true;
      after->queue_get = value;
      return value;
    case kPcrtcIntr0:
      // Writing a 1 clears that pending bit and a 0 leaves it: with 1 pending, writing 1 returns 0
      // and writing 0 returns 1. The exchange is atomic because reads may look at the word without
      // the lock.
      return g_state.pcrtc_pending.fetch_and(~value) & ~value;
    case kPcrtcStart:
      return value & kPcrtcStartMask;
    // The shadow still holds the old word at this point, as callers store the returned value
    // afterwards. That is how a change from 0 to 1 is told from a repeated write of 1.
    case kPcrtcIntrEn0:
      // The kernel's timer thread schedules ticks only while the vblank is enabled: the first
      // one is due now, not at the thread's next look.
      if ((value & kVblankBit) && !(ShadowWord(offset) & kVblankBit)) WakeTimerThread();
      return value;
    case kUserReference:
      SetShadowWord(kPfifoCache1Reference, value);
      return value;
  }
  return value;
}

// Must run after UnlockRegisters, because the call may wait for the pusher. If one step wrote GET
// twice, only the last value is passed on.
void FinishRegisterWrite(const RegisterWriteAfter& after) {
  if (after.set_queue_get) g_fifo.set_queue_get(after.queue_get);
}

// Logs just the first access to each word, read or write. Offset 0x10C is word 67, so its mark is
// bit 3 of byte 8.
void TraceAccess(bool is_write, uint32_t offset, uint32_t value, uint32_t eip) {
  const uint32_t word = (offset & (kNv2aMmioSize - 1)) / 4;
  const uint8_t bit = static_cast<uint8_t>(1u << (word & 7));
  // Setting and testing the bit in one atomic step keeps two threads from both logging the same
  // word.
  if (__atomic_fetch_or(&g_traced[word / 8], bit, __ATOMIC_RELAXED) & bit) return;
  const int block = RegisterBlockOf(offset);
  const char* name = block == kOtherBlock ? "NV2A" : kRegisterBlocks[block].name;
  const uint32_t within = block == kOtherBlock ? offset : offset - kRegisterBlocks[block].start;
  LogLine("%sNV2A %s %s+0x%04X (0x%08X) = 0x%08X from EIP 0x%08X%s", kDetailPrefix,
          is_write ? "write" : "read", name, within, kNv2aMmioBase + offset, value, eip,
          KnownRegister(offset & kWordMask) ? "" : " (unknown: RAM, last written value is read)");
}

void CountAccess(uint32_t offset, bool is_write) {
  (is_write ? g_writes : g_reads)[RegisterBlockOf(offset)].fetch_add(1, std::memory_order_relaxed);
}

void AddMmioTime(uint64_t ticks) {
  uint64_t old = g_mmio_time.load(std::memory_order_relaxed);
  // On failure the exchange reloads old, so the addition is retried on the current total and no
  // thread's time is lost.
  while (!g_mmio_time.compare_exchange_weak(old, old + ticks, std::memory_order_relaxed)) {
  }
}

void CountOneExceptionAccess() {
  g_one_exception.fetch_add(1, std::memory_order_relaxed);
}

void LockRegisters() {
  RegisterLock().Enter();
}
void UnlockRegisters() {
  RegisterLock().Leave();
}

bool GpuModelled() {
  // Pairs with the release store in StartGpuModel: whoever sees true also sees the view, the
  // switches and the timer origin set before it.
  return g_modelled.load(std::memory_order_acquire);
}

bool MmioSlow() {
  return g_slow;
}

bool RaminAliased() {
  return g_alias;
}

// Offsets past the window read as 0, and unaligned ones are rounded down to their word. No lock is
// taken here.
uint32_t ReadRegisterForModel(uint32_t offset) {
  if (offset >= kNv2aMmioSize) return 0;
  return ReadRegister(offset & kWordMask);
}

uint8_t* InstanceMemory(uint32_t ramin_offset, uint32_t length) {
  // The order matters: the first test keeps the subtraction from wrapping, and the second avoids
  // adding offset and length, which could overflow. With a size of 0x100000, offset 0xFFFF0 leaves
  // 0x10 bytes, so a length of 0x20 gives null.
  if (ramin_offset >= kRaminSize || length > kRaminSize - ramin_offset) return nullptr;
  if (g_view != nullptr) return g_view + ramin_offset;
  return reinterpret_cast<uint8_t*>(g_shadow) + kRaminOffset + ramin_offset;
}

uint8_t* InstanceMemoryView() {
  return g_view;
}

uint32_t VblankCount() {
  return g_state.vblank_count.load();
}

// Takes the register lock itself, so the caller must not come in from code that needs it held in a
// fixed order. An unchanged PUT or a stopped FIFO makes it do nothing.
void RequestKick(uint32_t put) {
  LockRegisters();
  if (!FifoStopped() && put != g_state.put) {
    g_state.put = put;
    KickQueue();
  }
  UnlockRegisters();
}

bool VblankEnabled() {
  return GpuModelled() && (ShadowWord(kPcrtcIntrEn0) & kVblankBit) != 0;
}

// The kernel's interrupt emulation asks for a tick every 16667 us while the vblank interrupt is
// connected and enabled; the answer says whether the PMC lets the interrupt through.
bool VblankTick() {
  if (!VblankEnabled()) return false;
  const uint32_t count = g_state.vblank_count.fetch_add(1) + 1;
  LockRegisters();
  // The bit stays pending until the guest acknowledges it, even if the PMC does not let the
  // interrupt through.
  g_state.pcrtc_pending.fetch_or(kVblankBit);
  UnlockRegisters();
  // Called after the lock is released, so the graphics side does not run under the register lock.
  GraphicsVblank(count);
  return (ShadowWord(kPmcIntrEn0) & kVblankBit) != 0;
}

uint64_t TotalMmioAccesses() {
  uint64_t total = 0;
  // The counters are loaded one by one, so while the guest still runs the sum is not a snapshot of
  // a single moment.
  for (int i = 0; i <= kRegisterBlockCount; ++i) total += g_reads[i].load() + g_writes[i].load();
  return total;
}

uint64_t OneExceptionAccesses() {
  return g_one_exception.load();
}

uint64_t MmioTime() {
  return g_mmio_time.load();
}

// Written from the stop's summaries: reads atomics only, never waits for the register lock (its
// holder may be the thread that crashed).
void WriteBlockReport() {
  if (!GpuModelled()) return;
  LogLine("nv2a: accesses per block (reads/writes), %ld vblanks, GET 0x%08X PUT 0x%08X:",
          static_cast<long>(VblankCount()), g_state.get, g_state.put);
  for (int i = 0; i <= kRegisterBlockCount; ++i) {
    const uint32_t reads = g_reads[i].load(), writes = g_writes[i].load();
    if (reads == 0 && writes == 0) continue;
    LogLine("  %-8s %8u / %8u", i == kOtherBlock ? "other" : kRegisterBlocks[i].name, reads,
            writes);
  }
  // Comes last because it may wait for the pusher lock; the block counts are already logged by
  // then.
  WriteGraphicsSummary();
}

void StartGpuModel(const char* pgraph_log_path) {
  RegisterLock();
  g_state.perf_frequency = plat::PerfFrequency();
  g_state.ptimer_origin = plat::PerfCounter();

  // The top megabyte of RAM, and PRAMIN as a second view of it. ORV_PRAMIN_TRAPPED=1 (for
  // tests) leaves out the second view, as when its address cannot be had.
  plat::SharedSection* section = plat::CreateSharedSection(kRaminSize);
  g_view = static_cast<uint8_t*>(plat::MapSharedView(section, At<void>(kRaminGuestAddress)));
  // The tests run in order: without a first view there is nothing to alias, and the switch stops
  // the second mapping before it is made. With the alias in place, guest accesses to PRAMIN reach
  // RAM without a fault.
  g_alias = g_view != nullptr && !EnvironmentSwitch("ORV_PRAMIN_TRAPPED") &&
            plat::MapSharedView(section, At<void>(kNv2aMmioBase + kRaminOffset)) != nullptr;

  // The window is reserved in parts so that the megabyte at 0x700000 stays free for the alias. It
  // is reserved too only when there is no alias, so that those accesses fault.
  ReserveTrapped(kNv2aMmioBase, kWindowLowSize);
  ReserveTrapped(kNv2aMmioBase + kUserStart, kUserSize);
  if (!g_alias) ReserveTrapped(kNv2aMmioBase + kRaminOffset, kRaminSize);
  LogLine("nv2a: MMIO at 0x%08X modeled; PRAMIN %s (physical RAMIN 0x%08X at 0x%08X)",
          kNv2aMmioBase, g_alias ? "RAM alias" : "via the VEH (no alias)", kRaminPhysical,
          Address(g_view));

  g_slow = EnvironmentSwitch("ORV_MMIO_SLOW");
  SetGpuMmioHooks(GpuMmioHooks{MmioFault, MmioSingleStepDone, VblankCount});
  SetGpuVblankHooks(GpuVblankHooks{VblankEnabled, VblankTick});
  SetSummaryWriter(SummaryBlock::kGpu, WriteBlockReport);
  // Set after the hooks and the state are in place, because MmioFault declines every fault until
  // it sees this flag.
  g_modelled.store(true, std::memory_order_release);
  StartGraphicsEngine(pgraph_log_path);  // a failed PGRAPH log is logged there
}

// Clears registers, counters and trace marks and puts the pusher's calls back. The view, the alias
// and the modelled flag keep their values. With the origin at 0, the timer follows the given
// counter directly.
void ResetNv2aForTesting(uint64_t (*counter)(), uint64_t frequency) {
  std::memset(g_shadow, 0, sizeof g_shadow);
  std::memset(g_traced, 0, sizeof g_traced);
  g_state.put = g_state.get = 0;
  g_state.push_access_disabled = g_state.dma_push_disabled = false;
  g_state.pcrtc_pending.store(0);
  g_state.raster.store(0);
  g_state.vblank_count.store(0);
  g_state.counter = counter;
  g_state.ptimer_origin = 0;
  g_state.perf_frequency = frequency;
  for (int i = 0; i <= kRegisterBlockCount; ++i) {
    g_reads[i].store(0);
    g_writes[i].store(0);
  }
  g_one_exception.store(0);
  g_mmio_time.store(0);
  g_fifo = kPusherCalls;
  g_slow = false;
}

uint32_t* ShadowRegistersForTesting() {
  return g_shadow;
}

void SetMmioSlowForTesting(bool slow) {
  g_slow = slow;
}

void SetModelledForTesting(bool modelled) {
  g_modelled.store(modelled);
}

void SetFifoCallsForTesting(const FifoCalls& calls) {
  g_fifo = calls;
}

}  // namespace orv
