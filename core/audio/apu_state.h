// The APU model's state, shared by its register side (apu.cpp) and the mixer (mixer.cpp). Guarded
// by the audio lock unless noted.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/audio/voice.h"
#include "platform/platform.h"

namespace orv {

struct VoiceRecord {
  bool playing;
  std::atomic<bool> notice_pending;  // cleared by the delivery without the lock
  double phase;                      // fraction of a sample
  AdpcmCache adpcm;
};

struct ApuState {
  bool has_voice_table;
  uint32_t voice_table;  // physical address of descriptor 0
  uint32_t sge_base;     // physical
  uint32_t current_voice;
  uint32_t current_sge;
  VoiceRecord voices[kVoiceCount];

  std::atomic<uint32_t> voice_ons;
  std::atomic<uint32_t> ended_on_their_own;
  std::atomic<uint32_t> notices_delivered;
  std::atomic<uint32_t> notices_lost;

  uint16_t notice_ring[512];
  uint32_t notice_producer, notice_consumer;

  std::atomic<uint32_t> mailbox;  // the DSP mailbox pointer
  uint32_t mailbox_answers;

  // Published while a notice is delivered (read by the exception handler on any thread).
  std::atomic<bool> delivering;
  std::atomic<uint32_t> delivering_voice;

  bool ticked;
  double last_tick;
};

ApuState& Apu();
// The audio lock: the APU state, the mixer and the output's device and capture.
plat::Lock& AudioLock();

// Host address of the voice's descriptor, 0 when there is no table or it is not writable memory.
uint32_t VoiceDescriptor(uint32_t voice);

// Ends a voice that has run out by itself: state bit 21 cleared, not playing, counted, notice.
void EndVoiceOnItsOwn(uint32_t voice, uint32_t descriptor);

// Stores the position in bits 0..23 of cbo, keeping the game's other bits.
void StoreVoicePosition(uint32_t descriptor, uint32_t position);

// Voice selection for a pass: playing, active (else it stops playing), not paused; bit 20 cleared.
// Returns the descriptor's host address, or 0 when the voice takes no part.
uint32_t SelectVoice(uint32_t voice);

// Whether the voices are being mixed (then the tick leaves them alone). Set by the output.
void SetVoicesMixed(bool mixed);

}  // namespace orv
