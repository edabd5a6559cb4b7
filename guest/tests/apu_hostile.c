/* Descriptors no game should hand over: sample pages outside committed memory or far above it,
 * positions and frame sizes at their largest, ADPCM blocks in missing memory, a loop whose end
 * lies before its start, a voice table in memory that is not there, a scatter-gather index past
 * the table, a DSP mailbox pointing nowhere. The run must go on. The hostile voices may read
 * whatever committed memory their pages name; once they are off, the last sound of the capture is
 * the well-formed 1000 Hz tone (0.3 s, amplitude 0.5: long enough to be heard by a mixer
 * that runs late on a loaded machine), and a voice on the missing table after it
 * stays silent. */
#include <apu.h>

#include "thread_checks.h"

#define GOOD_PAGE 2
#define TONE_SAMPLES 4800

static const ULONG loud[8] = {0,          0,          APU_SILENT, APU_SILENT,
                              APU_SILENT, APU_SILENT, APU_SILENT, APU_SILENT};

static void Play(ULONG voice, ULONG fmt, ULONG ba, ULONG lbo, ULONG ebo, LONG pitch) {
  APU_VOICE_SETUP v = {0};
  v.fmt = fmt;
  v.ba = ba;
  v.lbo = lbo;
  v.ebo = ebo;
  v.pitch = pitch;
  for (int i = 0; i < 8; ++i) v.volumes[i] = loud[i];
  ApuSetVoice(voice, &v);
  ApuVoiceOn(voice);
}

int start(void) {
  CHECK(1, ApuStart(4 * 4096));
  /* Page 0 far above all memory, page 1 past the end of the contiguous memory, page 2 good. */
  ApuMethod(APU_SET_SGE_INDEX, 0);
  ApuWrite(APU_FRONT_END + APU_SGE_ENTRY, 0xFFFFF000);
  ApuMethod(APU_SET_SGE_INDEX, 1);
  ApuWrite(APU_FRONT_END + APU_SGE_ENTRY, 0x03FFF000);
  ApuMethod(APU_SET_SGE_INDEX, 0x20000); /* past the table: ignored */
  ApuWrite(APU_FRONT_END + APU_SGE_ENTRY, 0x1000);
  ApuWrite(0xFE802040, 0x03FFFFF0); /* a DSP mailbox in missing memory */
  ApuSleepMs(200);

  Play(0, APU_S16, 0, 0, 0xFFFFFF, 32767); /* missing pages, fastest pitch */
  Play(1, APU_S32 | (31u << 16) | APU_STEREO, 0xFFFFFF, 0, 0xFFFFFF, 32767); /* largest frames */
  Play(2, APU_ADPCM | APU_ADPCM_STEREO, 0x1000, 0, 0xFFFFFF, 20000); /* blocks in missing memory */
  Play(3, APU_S16 | APU_LOOP, 0, 0x800000, 0x10, 0); /* a loop ending before its start */
  Play(4, APU_S16 | APU_LOOP, 0, 0, 0x20, 0);        /* a loop too short to be heard */
  ApuSleepMs(150);
  /* They may have read whatever memory there is: silence before the good tone. */
  for (ULONG v = 0; v < 5; ++v) ApuVoiceOff(v);
  ApuSleepMs(150);

  /* The good tone, between the hostile voices. */
  short* good = (short*)(apu.samples + GOOD_PAGE * 4096);
  for (ULONG n = 0; n < 2048; ++n) good[n] = (short)ApuRound(0.5 * 32768 * ApuSine(n, 48));
  ULONG seen = apu_notices[5];
  Play(5, APU_S16 | APU_LOOP, GOOD_PAGE * 4096, 0, 2015, 0); /* 2016 = 42 periods */
  ApuSleepMs(300);
  ApuVoiceOff(5);
  CHECK(2, ApuWaitNotice(5, seen, 3000));
  ApuSleepMs(150);

  /* A voice table where there is no memory: methods and voices on it are ignored. */
  ApuWrite(APU_VOICE_TABLE, 0x03FF0000);
  Play(6, APU_S16, 0, 0, 0xFFFFFF, 0);
  ApuSleepMs(100);
  ApuVoiceOff(6);
  ApuSleepMs(200);
  return 0;
}
