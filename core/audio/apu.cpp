// The APU model's register side: register writes and front-end methods, the free-voice notice
// queue and its delivery, the timer thread's tick and the DSP mailbox.
#include "core/audio/apu.h"

#include <cmath>

#include "core/audio/apu_memory.h"
#include "core/audio/apu_state.h"
#include "core/audio/output.h"
#include "core/exec/exceptions.h"
#include "core/image/address_space.h"
#include "core/kernel/guest_address.h"
#include "core/kernel/timers.h"
#include "core/runtime/log.h"
#include "core/runtime/stop.h"
#include "platform/platform.h"

namespace orv {
namespace {

// Keeps a 256-byte aligned address below 128 MiB. The highest table accepted then starts at
// 0x03FF8000, which leaves 0x8000 bytes below the arena's 64 MiB end, or 128 for each of 256
// descriptors.
constexpr uint32_t kVoiceTableMask = 0x07FFFF00;
constexpr uint32_t kLastVoiceTable = 0x03FF8000;
constexpr uint32_t kScatterGatherIndexLimit = 0x10000;
constexpr uint32_t kScatterGatherTableLimit = 0x04000000;  // 64 MiB
constexpr uint32_t kVoiceNumberIgnoredBits = 0xFF00;
constexpr uint32_t kMethodsStart = 0x100, kMethodsEnd = 0x400;
constexpr uint32_t kDescriptorMethodsEnd = 0x318, kVolumeMethodsEnd = 0x368;
constexpr uint32_t kPitchMask = 0xFFFF0000;
constexpr uint32_t kPauseValueBit = 1u << 18;
constexpr uint32_t kInterruptStatusDelivering = 17;
constexpr uint32_t kDeliveryValue = 0x8000;
constexpr double kWholeSampleSlack = 0.0000001;

// AC97 registers whose bit 1 clears itself after any access (reset bits).
constexpr uint32_t kSelfClearingBytes[] = {0xFEC0010B, 0xFEC0011B, 0xFEC0012B, 0xFEC0017B};
constexpr uint8_t kSelfClearingBit = 0x02;

// DSP mailbox.
constexpr uint32_t kMailboxLowest = 4, kMailboxHighest = 0x03FFFFFF;
constexpr uint32_t kMailboxPageMask = 0x07FFF000, kMailboxHighestPage = 0x03FFEFFF;
constexpr uint32_t kMailboxOffset = 0x810;

// While true, ApuTick leaves the positions to the mixer. If both advanced a voice, it would run
// through its samples too fast.
std::atomic<bool> g_voices_mixed{false};

// Queues a free-voice notice for the voice. Under the audio lock.
void QueueNotice(uint32_t voice) {
  ApuState& s = Apu();
  // A voice has at most one notice outstanding, from here until its delivery has finished. Ending
  // it again in between adds nothing.
  if (voice >= kVoiceCount || s.voices[voice].notice_pending.load()) return;
  // The counters run freely and only their difference counts, so the test holds across the 32-bit
  // wrap: producer 2 and consumer 0xFFFFFFFE give 4 queued. The slot index stays continuous too,
  // since 512 divides 2^32.
  if (s.notice_producer - s.notice_consumer >= kNoticeRingSize) {
    s.notices_lost.fetch_add(1);
    return;
  }
  s.voices[voice].notice_pending.store(true);
  s.notice_ring[s.notice_producer % kNoticeRingSize] = static_cast<uint16_t>(voice);
  // Published after the slot is filled. The release pairs with the acquire in ApuNoticesPending,
  // which polls without the lock.
  __atomic_store_n(&s.notice_producer, s.notice_producer + 1, __ATOMIC_RELEASE);
}

void AtomicClearBits(uint32_t address, uint32_t bits) {
  __atomic_fetch_and(At<uint32_t>(address), ~bits, __ATOMIC_SEQ_CST);
}
void AtomicSetBits(uint32_t address, uint32_t bits) {
  __atomic_fetch_or(At<uint32_t>(address), bits, __ATOMIC_SEQ_CST);
}
// Replaces the bits of mask in the word with those of value, against concurrent writes.
void AtomicReplaceBits(uint32_t address, uint32_t mask, uint32_t value) {
  uint32_t* word = At<uint32_t>(address);
  uint32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  // A failed exchange reloads old, so the next attempt keeps what another thread has just written.
  // With mask 0x00FFFFFF, old 0xAB000010 and value 0x200 the word becomes 0xAB000200.
  while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | (value & mask), false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}

void LogVoiceOn(uint32_t voice, uint32_t descriptor) {
  ApuState& s = Apu();
  // VoiceOn counts the voice before calling, so exactly the first kLoggedVoiceOns starts are
  // logged.
  if (s.voice_ons.load() > kLoggedVoiceOns) return;
  auto field = [descriptor](uint32_t offset) {
    return descriptor != 0 ? AtomicLoad32(descriptor + offset) : 0u;
  };
  LogLine(
      "%sAPU: VOICE_ON %u: vbin %08X fmt %08X ba %06X lbo %06X cbo %06X ebo %06X pitch %04X vol "
      "%08X %08X %08X sge %08X",
      kDetailPrefix, voice, field(kVoiceVbin), field(kVoiceFmt),
      field(kVoiceBa) & kVoicePositionMask, field(kVoiceLbo) & kVoicePositionMask,
      field(kVoiceCbo) & kVoicePositionMask, field(kVoiceEbo) & kVoicePositionMask,
      field(kVoicePitch) >> 16, field(kVoiceVolume), field(kVoiceVolume + 4),
      field(kVoiceVolume + 8), s.sge_base);
}

// Expects a voice number already checked by RunApuMethod. The voice is marked playing even without
// a descriptor; SelectVoice then passes over it until a table is there, and drops it if its active
// bit is not set by then.
void VoiceOn(uint32_t voice) {
  ApuState& s = Apu();
  VoiceRecord& record = s.voices[voice];
  record.playing = true;
  record.phase = 0;
  s.voice_ons.fetch_add(1);
  const uint32_t descriptor = VoiceDescriptor(voice);
  if (descriptor != 0) {
    // A voice paused earlier must not start silent, so the pause goes before the voice becomes
    // active.
    AtomicClearBits(descriptor + kVoiceState, kVoiceStatePaused);
    AtomicSetBits(descriptor + kVoiceState, kVoiceStateNew | kVoiceStateActive);
  }
  LogVoiceOn(voice, descriptor);
}

// Queues a notice even if the voice was not playing or has no descriptor, so the game gets an
// answer to each off or release unless one is already pending for that voice.
void VoiceOff(uint32_t voice) {
  Apu().voices[voice].playing = false;
  const uint32_t descriptor = VoiceDescriptor(voice);
  if (descriptor != 0)
    AtomicClearBits(descriptor + kVoiceState, kVoiceStateNew | kVoiceStateActive);
  QueueNotice(voice);
}

void VoicePause(uint32_t voice, uint32_t value) {
  const uint32_t descriptor = VoiceDescriptor(voice);
  // A voice whose vbin word is zero ignores both pause and resume.
  if (descriptor == 0 || AtomicLoad32(descriptor + kVoiceVbin) == 0) return;
  // The pause flag shares the value with the voice number in the low 16 bits: 0x00040005 pauses
  // voice 5, 0x00000005 resumes it.
  if (value & kPauseValueBit)
    AtomicSetBits(descriptor + kVoiceState, kVoiceStatePaused);
  else
    AtomicClearBits(descriptor + kVoiceState, kVoiceStatePaused);
}

// Methods that write the current voice's descriptor.
void WriteCurrentDescriptor(uint32_t method, uint32_t value) {
  ApuState& s = Apu();
  // kMethodSetCurrentVoice stores its value unchecked, so the range is checked here before it
  // indexes the voices.
  if (s.current_voice >= kVoiceCount) return;
  const uint32_t descriptor = VoiceDescriptor(s.current_voice);
  if (descriptor == 0) return;
  // The distance from the first method is the byte offset in the descriptor: method 0x304 writes
  // the word at offset 4. Methods that match no branch are ignored.
  if (method >= kMethodDescriptorWords && method <= kDescriptorMethodsEnd) {
    AtomicStore32(descriptor + (method - kMethodDescriptorWords), value);
  } else if (method >= kMethodVolumeWords && method <= kVolumeMethodsEnd) {
    AtomicStore32(descriptor + kVoiceVolume + (method - kMethodVolumeWords), value);
  } else if (method == kMethodPitch) {
    // Only the upper half is the pitch: value 0x1234ABCD stores 0x1234 there and leaves the word's
    // low 16 bits as they were.
    AtomicReplaceBits(descriptor + kVoicePitch, kPitchMask, value);
  } else if (method == kMethodBa) {
    AtomicReplaceBits(descriptor + kVoiceBa, kVoicePositionMask, value);
  } else if (method == kMethodLbo) {
    AtomicReplaceBits(descriptor + kVoiceLbo, kVoicePositionMask, value);
  } else if (method == kMethodEbo) {
    AtomicReplaceBits(descriptor + kVoiceEbo, kVoicePositionMask, value);
  } else if (method == kMethodCbo) {
    AtomicReplaceBits(descriptor + kVoiceCbo, kVoicePositionMask, value);
    // The old fraction belongs to the old position; the new one starts on a whole sample.
    s.voices[s.current_voice].phase = 0;
  }
}

void SetVoiceTable(uint32_t value) {
  ApuState& s = Apu();
  const uint32_t physical = value & kVoiceTableMask;
  // An address out of range also drops the table set before. VoiceDescriptor then returns 0 for
  // all voices, so none advances until a valid table is written.
  if (physical > kLastVoiceTable) {
    s.has_voice_table = false;
    return;
  }
  s.has_voice_table = true;
  s.voice_table = physical;
  const uint8_t* arena = ArenaBase();
  LogLine("%sAPU: voice table at 0x%08X (physical 0x%08X)", kDetailPrefix,
          arena != nullptr ? Address(arena) + physical : physical, physical);
}

void WriteScatterGatherEntry(uint32_t value) {
  ApuState& s = Apu();
  if (s.current_sge >= kScatterGatherIndexLimit) return;
  // Computed in 64 bits so that a large base cannot wrap past the limit: base 0xFFFFFFF0 with
  // index 2 gives 0x100000000 and is refused, where 32 bits would give 0.
  const uint64_t entry = uint64_t{s.sge_base} + uint64_t{s.current_sge} * 8;
  if (entry + 4 > kScatterGatherTableLimit) return;
  const uint32_t at = TranslateApuAddress(static_cast<uint32_t>(entry), 4, ApuAccess::kWrite);
  // Only the first word of the 8-byte entry is written, cut to its page: 0x01234ABC is stored as
  // 0x01234000.
  if (at != 0) AtomicStore32(at, value & ~(kApuPageSize - 1));
}

// A register write in the APU window, under the audio lock.
void WriteRegister(uint32_t word, uint32_t value) {
  if (word == kApuVoiceTableRegister) {
    SetVoiceTable(value);
  } else if (word == kApuScatterGatherBaseRegister) {
    Apu().sge_base = value;
  } else if (word == kApuScatterGatherEntryRegister) {
    WriteScatterGatherEntry(value);
  } else if (word >= kApuFrontEnd + kMethodsStart && word < kApuFrontEnd + kMethodsEnd) {
    // A write to 0xFE820124 runs method 0x124, a voice start. The index method at 0x804 lies
    // outside this range and needs its own branch.
    RunApuMethod(word - kApuFrontEnd, value);
  } else if (word == kApuFrontEnd + kMethodSetScatterGatherIndex) {
    RunApuMethod(kMethodSetScatterGatherIndex, value);
  }
}

// Must accept the same addresses as WriteRegister: a register missing here is dropped by
// ApuRegisterAccess before its value is read.
bool HandledRegister(uint32_t word) {
  return word == kApuVoiceTableRegister || word == kApuScatterGatherBaseRegister ||
         word == kApuScatterGatherEntryRegister ||
         word == kApuFrontEnd + kMethodSetScatterGatherIndex ||
         (word >= kApuFrontEnd + kMethodsStart && word < kApuFrontEnd + kMethodsEnd);
}

// Keeps positions, loops and voice ends going by the clock while nothing is mixed, so the game
// still gets its notices. Runs under the audio lock.
void AdvanceByTime(double elapsed) {
  ApuState& s = Apu();
  for (uint32_t voice = 0; voice < kVoiceCount; ++voice) {
    const uint32_t descriptor = SelectVoice(voice);
    if (descriptor == 0) continue;
    VoiceRecord& record = s.voices[voice];
    const double samples =
        VoiceRate(AtomicLoad32(descriptor + kVoicePitch)) * elapsed + record.phase;
    // The slack keeps rounding error from losing a sample: 479.99999999 counts as 480. The
    // remainder is then slightly negative, which the next line turns into 0. Otherwise the
    // fraction carries over: phase 0.75 plus 0.5 samples moves one sample and leaves 0.25.
    const double k = std::floor(samples + kWholeSampleSlack);
    record.phase = samples - k > 0 ? samples - k : 0;
    if (k < 1) continue;
    const Advance advance =
        AdvancePosition(AtomicLoad32(descriptor + kVoiceCbo) & kVoicePositionMask,
                        static_cast<uint32_t>(k), AtomicLoad32(descriptor + kVoiceFmt),
                        AtomicLoad32(descriptor + kVoiceLbo) & kVoicePositionMask,
                        AtomicLoad32(descriptor + kVoiceEbo) & kVoicePositionMask);
    // Stored before the voice is ended, so the final position is in place when its notice goes
    // out.
    StoreVoicePosition(descriptor, advance.position);
    if (advance.ended) EndVoiceOnItsOwn(voice, descriptor);
  }
}

// The game's DSP waits for a mailbox word to be cleared by the DSP program.
void ServeMailbox() {
  ApuState& s = Apu();
  // The register holds a physical pointer to a word, that word names a page, and the mailbox lies
  // at a fixed offset in the page. Each step is range-checked and translated, and the pass gives
  // up quietly where one fails.
  const uint32_t pointer = s.mailbox.load();
  if (pointer < kMailboxLowest || pointer > kMailboxHighest) return;
  const uint32_t at = TranslateApuAddress(pointer & ~3u, 4, ApuAccess::kRead);
  if (at == 0) return;
  const uint32_t page = AtomicLoad32(at) & kMailboxPageMask;
  if (page > kMailboxHighestPage) return;
  const uint32_t box = TranslateApuAddress(page + kMailboxOffset, 4, ApuAccess::kWrite);
  if (box == 0) return;
  // Reading and clearing in one step means a value the game stores at the same moment is either
  // taken here or left for the next tick, not wiped unseen.
  const uint32_t value = AtomicExchange32(box, 0);
  if (value != 0 && s.mailbox_answers++ < kLoggedMailboxAnswers)
    LogLine("%sAPU: fake DSP, mailbox %08X = 0x%08X -> 0", kDetailPrefix, box, value);
}

void RegisterAccessHook(uint32_t address, bool is_write) {
  ApuRegisterAccess(address, is_write);
}

void ReadInterruptStateHook(AudioInterruptState* state) {
  ReadApuInterruptState(state);
}

void TickHook() {
  ApuTick(static_cast<double>(KernelNowUs()) / 1e6);
}

void DeliverHook() {
  DeliverApuNotices(RaiseAudioInterrupt);
}

}  // namespace

ApuState& Apu() {
  // Static storage starts zeroed: no table, no voice playing, an empty notice ring.
  static ApuState state;
  return state;
}

plat::Lock& AudioLock() {
  static plat::Lock lock;
  return lock;
}

uint32_t VoiceDescriptor(uint32_t voice) {
  ApuState& s = Apu();
  if (!s.has_voice_table || voice >= kVoiceCount) return 0;
  // Asks for write access to the whole descriptor even when the caller only reads, because the
  // passes update its state and position. Translated anew at each call, since the table or the
  // memory under it may change.
  return TranslateApuAddress(s.voice_table + voice * kVoiceDescriptorSize, kVoiceDescriptorSize,
                             ApuAccess::kWrite);
}

// Called by both the tick and the mixer, under the audio lock. The active bit is cleared before
// the notice is queued, so the game finds the voice ended when told about it.
void EndVoiceOnItsOwn(uint32_t voice, uint32_t descriptor) {
  ApuState& s = Apu();
  AtomicClearBits(descriptor + kVoiceState, kVoiceStateActive);
  s.voices[voice].playing = false;
  s.ended_on_their_own.fetch_add(1);
  QueueNotice(voice);
}

void StoreVoicePosition(uint32_t descriptor, uint32_t position) {
  AtomicReplaceBits(descriptor + kVoiceCbo, kVoicePositionMask, position);
}

uint32_t SelectVoice(uint32_t voice) {
  VoiceRecord& record = Apu().voices[voice];
  if (!record.playing) return 0;
  const uint32_t descriptor = VoiceDescriptor(voice);
  if (descriptor == 0) return 0;
  const uint32_t state = AtomicLoad32(descriptor + kVoiceState);
  // The game can stop a voice by clearing the active bit in memory. The model follows, without
  // queueing a notice.
  if (!(state & kVoiceStateActive)) {
    record.playing = false;
    return 0;
  }
  // Cleared for a paused voice too; the pause is tested afterwards, on the state read above.
  AtomicClearBits(descriptor + kVoiceState, kVoiceStateNew);
  return (state & kVoiceStatePaused) ? 0 : descriptor;
}

void SetVoicesMixed(bool mixed) {
  g_voices_mixed.store(mixed);
}

void RunApuMethod(uint32_t method, uint32_t value) {
  ApuState& s = Apu();
  const uint32_t voice = value & 0xFFFF;
  // Numbers above 255 are refused, not wrapped: 0x0105 does not act on voice 5. Bits 16 and up are
  // let through because pause carries its flag there.
  const bool voice_valid = (value & kVoiceNumberIgnoredBits) == 0;
  switch (method) {
    case kMethodVoiceOn:
      if (voice_valid) VoiceOn(voice);
      return;
    case kMethodVoiceOff:
    case kMethodVoiceRelease:
      if (voice_valid) VoiceOff(voice);
      return;
    case kMethodVoicePause:
      if (voice_valid) VoicePause(voice, value);
      return;
    case kMethodSetCurrentVoice:
      s.current_voice = value;
      return;
    case kMethodSetScatterGatherIndex:
      s.current_sge = value;
      return;
    default:
      WriteCurrentDescriptor(method, value);
  }
}

void ApuRegisterAccess(uint32_t address, bool is_write) {
  // An access anywhere in the word counts, so both the registers and the reset bytes are compared
  // by aligned word: byte 0xFEC0010B belongs to word 0xFEC00108.
  const uint32_t word = address & ~3u;
  for (uint32_t byte : kSelfClearingBytes)
    if ((byte & ~3u) == word)
      __atomic_fetch_and(At<uint8_t>(byte), static_cast<uint8_t>(~kSelfClearingBit),
                         __ATOMIC_SEQ_CST);
  // Taken on reads as well as writes and without the audio lock; the field is atomic and
  // ServeMailbox picks it up at the next tick.
  if (word == kApuDspMailboxRegister) Apu().mailbox.store(AtomicLoad32(word));
  if (!is_write || !HandledRegister(word)) return;
  WriteApuRegister(word, AtomicLoad32(word));
}

void WriteApuRegister(uint32_t address, uint32_t value) {
  AudioLock().Enter();
  WriteRegister(address & ~3u, value);
  AudioLock().Leave();
}

void ApuTick(double seconds) {
  ApuState& s = Apu();
  if (!AudioLock().TryEnter()) return;  // the timer thread never waits for a mix
  ForgetApuFailures();
  // The first tick only sets the clock. A tick skipped because the lock was busy leaves last_tick
  // alone, so the next one covers its time too.
  double elapsed = s.ticked ? seconds - s.last_tick : 0;
  if (elapsed < 0) elapsed = 0;
  // After a stall of 2 seconds the voices move by 0.1 seconds and the rest is dropped, since
  // last_tick still takes the full time.
  if (elapsed > kLongestTickSeconds) elapsed = kLongestTickSeconds;
  s.ticked = true;
  s.last_tick = seconds;
  if (s.has_voice_table) StartAudioOutput();
  if (!g_voices_mixed.load()) AdvanceByTime(elapsed);
  ServeMailbox();
  AudioLock().Leave();
}

bool ApuNoticesPending() {
  ApuState& s = Apu();
  return __atomic_load_n(&s.notice_producer, __ATOMIC_ACQUIRE) !=
         __atomic_load_n(&s.notice_consumer, __ATOMIC_ACQUIRE);
}

void DeliverApuNotices(void (*raise_interrupt)()) {
  ApuState& s = Apu();
  for (;;) {
    // When the lock is busy the notices stay in the ring, and ApuNoticesPending keeps reporting
    // them for a later call.
    if (!AudioLock().TryEnter()) return;
    if (s.notice_consumer == s.notice_producer) {
      AudioLock().Leave();
      return;
    }
    const uint32_t voice = s.notice_ring[s.notice_consumer % kNoticeRingSize];
    // The voice number is copied out first, because this frees the slot for QueueNotice.
    __atomic_store_n(&s.notice_consumer, s.notice_consumer + 1, __ATOMIC_RELEASE);
    // Stored before the flag, so a thread that sees delivering set reads this voice and not the
    // previous one.
    s.delivering_voice.store(voice);
    s.delivering.store(true);
    // Never held while the interrupt raises IRQL (the dispatcher lock), nor while the game's
    // routine writes APU registers, which take it.
    AudioLock().Leave();
    raise_interrupt();
    s.delivering.store(false);
    // Cleared only after the interrupt has been raised; from here the voice can be queued again.
    s.voices[voice].notice_pending.store(false);
    s.notices_delivered.fetch_add(1);
  }
}

ApuCounters ReadApuCounters() {
  ApuState& s = Apu();
  return ApuCounters{s.voice_ons.load(), s.ended_on_their_own.load(), s.notices_delivered.load(),
                     s.notices_lost.load()};
}

void ReadApuInterruptState(AudioInterruptState* state) {
  ApuState& s = Apu();
  // Read once, so that the fields filled from it agree even if the delivery ends meanwhile.
  const bool delivering = s.delivering.load();
  state->status = delivering ? kInterruptStatusDelivering : 0;
  state->delivering = delivering;
  state->values[0] = delivering ? kDeliveryValue : 0;
  state->values[1] = delivering ? s.delivering_voice.load() : 0;
}

uint32_t ApuVoiceTable() {
  AudioLock().Enter();
  // Descriptor 0 lies at the start of the table. The lock is needed because translation uses the
  // shared region cache.
  const uint32_t table = VoiceDescriptor(0);
  AudioLock().Leave();
  return table;
}

bool ApuVoicePlaying(uint32_t voice) {
  return voice < kVoiceCount && Apu().voices[voice].playing;
}

void StartApuModel() {
  SetAudioRegisterHooks(AudioRegisterHooks{RegisterAccessHook, ReadInterruptStateHook});
  SetAudioHooks(AudioHooks{TickHook, ApuNoticesPending, DeliverHook});
  SetSummaryWriter(SummaryBlock::kAudio, WriteAudioSummary);
}

void ResetApuForTesting() {
  ApuState& s = Apu();
  s.has_voice_table = false;
  s.voice_table = s.sge_base = s.current_voice = s.current_sge = 0;
  for (VoiceRecord& record : s.voices) {
    record.playing = false;
    record.notice_pending.store(false);
    record.phase = 0;
    record.adpcm = AdpcmCache{};
  }
  s.voice_ons = s.ended_on_their_own = s.notices_delivered = s.notices_lost = 0;
  s.notice_producer = s.notice_consumer = 0;
  s.mailbox = 0;
  s.mailbox_answers = 0;
  s.delivering = false;
  s.delivering_voice = 0;
  s.ticked = false;
  s.last_tick = 0;
  g_voices_mixed.store(false);
  // Regions cached by an earlier test may have been remapped since.
  ForgetApuRegions();
}

}  // namespace orv
