/* Tones through the APU, one after another with silence between them, captured by the run's WAV
 * capture and checked by the test that runs this program:
 *   1. unsigned 8-bit mono, 1000 Hz, amplitude 0.5, both sides, 0.2 s
 *   2. signed 16-bit mono at half rate (pitch -4096): 500 Hz from a 1000 Hz table, left only
 *   3. signed 24-bit mono on voice 70, vbin centre bin: 750 Hz, 0.5 x 0.707 on both sides
 *   4. signed 32-bit stereo, 600 Hz at 0.4 on the left, 1200 Hz at 0.3 on the right, volume 640
 *   5. ADPCM mono, 1000 Hz, amplitude 0.5
 *   6. 16-bit loop with an intro: 400 Hz, loop [240, 719] of a 720-sample table, 0.3 s, then off
 *   7. two 16-bit voices of 1000 Hz at 0.8 at once: they add up to 1.6 and clamp
 * Every voice that ends by itself must be reported through the APU interrupt, whose registers
 * read as a free-voice notice's while it runs. */
#include <apu.h>

#include "thread_checks.h"

#define RATE 48000
#define TONE_SAMPLES 9600 /* 0.2 s at pitch 0 */
#define GAP_MS 150

/* Scatter-gather addresses of the tables. */
#define U8_AT 0x0000
#define S16_AT 0x4000  /* 4800 samples */
#define S24_AT 0x8000  /* 9600 x 4 bytes */
#define S32_AT 0x12000 /* 9600 frames x 8 bytes */
#define ADPCM_AT 0x25000
#define LOOP_AT 0x27000
#define CLAMP_AT 0x28000 /* 9600 x 2 bytes */
#define SAMPLE_BYTES 0x2E000

static const ULONG all_silent[8] = {APU_SILENT, APU_SILENT, APU_SILENT, APU_SILENT,
                                    APU_SILENT, APU_SILENT, APU_SILENT, APU_SILENT};

static void Volumes(ULONG out[8], ULONG v0, ULONG v1) {
  for (int i = 0; i < 8; ++i) out[i] = all_silent[i];
  out[0] = v0;
  out[1] = v1;
}

static void PlayToEnd(ULONG voice, const APU_VOICE_SETUP* setup, ULONG check) {
  ULONG seen = apu_notices[voice];
  ApuSetVoice(voice, setup);
  ApuVoiceOn(voice);
  CHECK(check, ApuWaitNotice(voice, seen, 3000));
  ApuSleepMs(GAP_MS);
}

int start(void) {
  CHECK(1, ApuStart(SAMPLE_BYTES));
  UCHAR* s = apu.samples;
  for (ULONG n = 0; n < TONE_SAMPLES; ++n) {
    s[U8_AT + n] = (UCHAR)(128 + ApuRound(64 * ApuSine(n, 48)));
    ((short*)(s + CLAMP_AT))[n] = (short)ApuRound(0.8 * 32768 * ApuSine(n, 48));
    ((LONG*)(s + S24_AT))[n] = ApuRound(0.5 * 8388608 * ApuSine(n, 64)) & 0xFFFFFF;
    ((LONG*)(s + S32_AT))[2 * n] = ApuRound(0.4 * 2147483647.0 * ApuSine(n, 80));
    ((LONG*)(s + S32_AT))[2 * n + 1] = ApuRound(0.3 * 2147483647.0 * ApuSine(n, 40));
  }
  for (ULONG n = 0; n < TONE_SAMPLES / 2; ++n)
    ((short*)(s + S16_AT))[n] = (short)ApuRound(0.5 * 32768 * ApuSine(n, 48));
  for (ULONG n = 0; n < 720; ++n)
    ((short*)(s + LOOP_AT))[n] = (short)ApuRound(0.5 * 32768 * ApuSine(n, 120));
  LONG index = 0;
  for (ULONG block = 0; block < TONE_SAMPLES / 64; ++block) {
    short source[65];
    for (ULONG i = 0; i <= 64; ++i)
      source[i] = (short)ApuRound(0.5 * 32768 * ApuSine(block * 64 + i, 48));
    ApuAdpcmEncodeBlock(source, s + ADPCM_AT + 36 * block, &index);
  }

  ApuSleepMs(300); /* leading silence: the output starts with the first tick that has a table */

  APU_VOICE_SETUP v = {0};
  v.fmt = APU_U8;
  v.ba = U8_AT;
  v.ebo = TONE_SAMPLES - 1;
  Volumes(v.volumes, 0, 0);
  PlayToEnd(0, &v, 11);

  v.fmt = APU_S16;
  v.ba = S16_AT;
  v.ebo = TONE_SAMPLES / 2 - 1;
  v.pitch = -4096;
  Volumes(v.volumes, 0, APU_SILENT);
  PlayToEnd(1, &v, 12);

  v.fmt = APU_S24;
  v.ba = S24_AT;
  v.ebo = TONE_SAMPLES - 1;
  v.pitch = 0;
  v.vbin = 2; /* volume 0 on the centre bin */
  Volumes(v.volumes, 0, APU_SILENT);
  PlayToEnd(70, &v, 13);

  v.fmt = APU_S32 | APU_STEREO;
  v.ba = S32_AT;
  v.vbin = 0;
  Volumes(v.volumes, 640, 640);
  PlayToEnd(2, &v, 14);

  v.fmt = APU_ADPCM;
  v.ba = ADPCM_AT;
  Volumes(v.volumes, 0, 0);
  PlayToEnd(3, &v, 15);

  v.fmt = APU_S16 | APU_LOOP;
  v.ba = LOOP_AT;
  v.lbo = 240;
  v.ebo = 719;
  ULONG seen = apu_notices[4];
  ApuSetVoice(4, &v);
  ApuVoiceOn(4);
  ApuSleepMs(300);
  CHECK(16, apu_notices[4] == seen); /* a loop never ends by itself */
  ApuVoiceOff(4);
  CHECK(17, ApuWaitNotice(4, seen, 3000));
  ApuSleepMs(GAP_MS);

  v.fmt = APU_S16;
  v.ba = CLAMP_AT;
  v.lbo = 0;
  v.ebo = TONE_SAMPLES - 1;
  seen = apu_notices[6];
  ApuSetVoice(5, &v);
  ApuSetVoice(6, &v);
  ApuVoiceOn(5);
  ApuVoiceOn(6);
  CHECK(18, ApuWaitNotice(6, seen, 3000));
  ApuSleepMs(300); /* trailing silence */
  DbgPrint("apu tones: %lu interrupts", apu_interrupts);
  CHECK(19, apu_odd_interrupts == 0);
  /* Outside a delivery the notice registers read as idle. */
  CHECK(20, ApuRead(APU_INTERRUPT_STATUS) == 0 && (ApuRead(APU_INTERRUPT_DELIVERY) & 0xF00) == 0);
  return 0;
}
