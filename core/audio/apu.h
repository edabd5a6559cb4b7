// The APU model: the game's audio library drives the voice processor through front-end method
// registers and a table of 256 voice descriptors in guest memory. The model follows the voices,
// mixes them at 48 kHz (mixer.h), and tells the game through the APU interrupt when a voice has
// ended ("free-voice notices"). Output and capture are in output.h.
#pragma once

#include <cstdint>

namespace orv {

// APU registers (absolute guest addresses).
constexpr uint32_t kApuVoiceTableRegister = 0xFE80202C;
constexpr uint32_t kApuScatterGatherBaseRegister = 0xFE802030;
constexpr uint32_t kApuDspMailboxRegister = 0xFE802040;
constexpr uint32_t kApuFrontEnd = 0xFE820000;  // + method
constexpr uint32_t kApuScatterGatherEntryRegister = 0xFE820808;

// Front-end methods.
constexpr uint32_t kMethodVoiceOn = 0x124;
constexpr uint32_t kMethodVoiceOff = 0x128;
constexpr uint32_t kMethodVoiceRelease = 0x12C;
constexpr uint32_t kMethodVoicePause = 0x140;
constexpr uint32_t kMethodSetCurrentVoice = 0x2F8;
constexpr uint32_t kMethodSetScatterGatherIndex = 0x804;
constexpr uint32_t kMethodDescriptorWords = 0x300;  // .. 0x318: words 0x00..0x18
constexpr uint32_t kMethodVolumeWords = 0x360;      // .. 0x368: words 0x60..0x68
constexpr uint32_t kMethodPitch = 0x37C;
constexpr uint32_t kMethodBa = 0x3A0;
constexpr uint32_t kMethodLbo = 0x3A4;
constexpr uint32_t kMethodCbo = 0x3D8;
constexpr uint32_t kMethodEbo = 0x3DC;

constexpr uint32_t kNoticeRingSize = 512;
constexpr uint32_t kLoggedVoiceOns = 64;
constexpr uint32_t kLoggedMailboxAnswers = 8;
constexpr double kLongestTickSeconds = 0.1;

// Registers the model's hooks with the exception handler and the timer thread, and its summary.
void StartApuModel();

// After a guest access to a traced page has completed (the value written is in memory).
void ApuRegisterAccess(uint32_t address, bool is_write);
// A register write with its value, as the game's write to the APU window runs it; takes the audio
// lock.
void WriteApuRegister(uint32_t address, uint32_t value);
// A front-end method, as the register write at kApuFrontEnd + method runs it. Under the audio lock.
void RunApuMethod(uint32_t method, uint32_t value);

// The timer thread's pass: starts output on first use, advances the voices by the elapsed time
// while nothing mixes them, answers the DSP mailbox. seconds is the tick's clock.
void ApuTick(double seconds);
bool ApuNoticesPending();
// Delivers pending notices, calling RaiseAudioInterrupt (or the given routine) for each.
void DeliverApuNotices(void (*raise_interrupt)());

struct ApuCounters {
  uint32_t voice_ons;
  uint32_t ended_on_their_own;
  uint32_t notices_delivered;
  uint32_t notices_lost;
};
ApuCounters ReadApuCounters();

// What the game reads at the interrupt registers (the exception handler's read presets).
struct AudioInterruptState;
void ReadApuInterruptState(AudioInterruptState* state);

// The voice table's host address, 0 when none is set (tests).
uint32_t ApuVoiceTable();
bool ApuVoicePlaying(uint32_t voice);

// Back to the empty model (tests).
void ResetApuForTesting();

}  // namespace orv
