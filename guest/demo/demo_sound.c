/* The demo's sound: a short chime of two voices, a fifth apart, that fade out by a loop-free
 * envelope baked into their tables; the run's WAV capture holds it beside the log. */
#include <apu.h>

#include "demo_sound.h"

#define CHIME_SAMPLES 19200 /* 0.4 s */
#define LAST_VOICE 1

/* The interrupt hands its notices to a DPC, which wakes the demo once the last voice is done: a
 * wait without polling, so that the run makes the same kernel calls every time. */
static KDPC chime_dpc;
static KEVENT chime_done;
static volatile ULONG chime_seen, chime_signalled;

static VOID __stdcall ChimeDpc(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2) {
  (void)dpc;
  (void)context;
  (void)argument1;
  (void)argument2;
  if (apu_notices[LAST_VOICE] > chime_seen && !chime_signalled) {
    chime_signalled = 1;
    KeSetEvent(&chime_done, 0, 0);
  }
}

static BOOLEAN __stdcall ChimeInterrupt(PKINTERRUPT interrupt, PVOID context) {
  ApuInterrupt(interrupt, context);
  KeInsertQueueDpc(&chime_dpc, 0, 0);
  return 1;
}

static void Tone(short* table, ULONG period, double amplitude) {
  for (ULONG n = 0; n < CHIME_SAMPLES; ++n) {
    double fade = 1.0 - (double)n / CHIME_SAMPLES;
    table[n] = (short)ApuRound(amplitude * 32767 * fade * fade * ApuSine(n, period));
  }
}

int PlayDemoSound(void) {
  KeInitializeDpc(&chime_dpc, ChimeDpc, 0);
  KeInitializeEvent(&chime_done, NotificationEvent, 0);
  if (!ApuStartWith(2 * CHIME_SAMPLES * 2, ChimeInterrupt)) return 0;
  short* low = (short*)apu.samples;
  short* high = low + CHIME_SAMPLES;
  Tone(low, 110, 0.3); /* about 436 Hz */
  Tone(high, 73, 0.2); /* about 658 Hz */
  ApuSleepMs(50);
  APU_VOICE_SETUP v = {0};
  v.fmt = APU_S16;
  v.ebo = CHIME_SAMPLES - 1;
  for (int i = 0; i < 8; ++i) v.volumes[i] = APU_SILENT;
  v.volumes[0] = v.volumes[1] = 0;
  chime_seen = apu_notices[LAST_VOICE];
  ApuSetVoice(0, &v);
  v.ba = CHIME_SAMPLES * 2;
  ApuSetVoice(1, &v);
  ApuVoiceOn(0);
  ApuSleepMs(60);
  ApuVoiceOn(LAST_VOICE);
  LARGE_INTEGER limit;
  limit.QuadPart = -3000LL * 10000;
  int ended = KeWaitForSingleObject(&chime_done, Executive, KernelMode, 0, &limit) == 0;
  ApuSleepMs(50);
  return ended;
}
