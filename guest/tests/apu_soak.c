/* 32 looping voices at once for SOAK_MS milliseconds: 32 frequencies from 16-bit tables, each
 * quiet enough that all of them together never clamp. Then every voice is turned off and its
 * notice awaited. */
#include <apu.h>

#include "thread_checks.h"

#ifndef SOAK_MS
#define SOAK_MS 60000
#endif
#define VOICES 32
#define TABLE_SAMPLES 960 /* every period below divides it */

static const ULONG periods[8] = {24, 30, 32, 40, 48, 60, 64, 96};

int start(void) {
  CHECK(1, ApuStart(8 * TABLE_SAMPLES * 2 + 4096));
  short* tables = (short*)apu.samples;
  for (ULONG t = 0; t < 8; ++t)
    for (ULONG n = 0; n < TABLE_SAMPLES; ++n)
      tables[t * TABLE_SAMPLES + n] = (short)ApuRound(0.5 * 32768 * ApuSine(n, periods[t]));
  ApuSleepMs(100);
  ULONG seen[VOICES];
  for (ULONG voice = 0; voice < VOICES; ++voice) {
    APU_VOICE_SETUP v = {0};
    v.fmt = APU_S16 | APU_LOOP;
    v.ba = (voice % 8) * TABLE_SAMPLES * 2;
    v.ebo = TABLE_SAMPLES - 1;
    v.pitch = (LONG)(voice / 8) * 512; /* four octave eighths */
    for (int i = 0; i < 8; ++i) v.volumes[i] = APU_SILENT;
    v.volumes[0] = v.volumes[1] = 2560; /* 0.01 each: 32 x 0.005 stays far below 1 */
    seen[voice] = apu_notices[voice];
    ApuSetVoice(voice, &v);
    ApuVoiceOn(voice);
  }
  for (ULONG slept = 0; slept < SOAK_MS; slept += 1000) ApuSleepMs(1000);
  for (ULONG voice = 0; voice < VOICES; ++voice) ApuVoiceOff(voice);
  for (ULONG voice = 0; voice < VOICES; ++voice)
    CHECK(10 + voice, ApuWaitNotice(voice, seen[voice], 3000));
  DbgPrint("apu soak: %u voices for %u ms", VOICES, SOAK_MS);
  return 0;
}
