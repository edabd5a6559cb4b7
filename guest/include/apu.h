/* The Xbox APU as a game's audio library drives it: a table of 256 voice descriptors and a
 * scatter-gather table of sample pages in contiguous memory, front-end methods to set voices up
 * and start and stop them, and the APU interrupt that reports voices that have ended. For guest
 * programs that play sound; one APU per program. */
#ifndef ORV_GUEST_APU_H
#define ORV_GUEST_APU_H

#include <xboxkrnl.h>

#define APU_VOICE_TABLE 0xFE80202C
#define APU_SGE_BASE 0xFE802030
#define APU_INTERRUPT_STATUS 0xFE801000
#define APU_INTERRUPT_DELIVERY 0xFE801100 /* bits 8..11 set while a notice is delivered */
#define APU_NOTICE_KIND 0xFE801300        /* 0x8000: a free-voice notice */
#define APU_NOTICE_VOICE 0xFE801304
#define APU_FRONT_END 0xFE820000
#define APU_VOICE_ON 0x124
#define APU_VOICE_OFF 0x128
#define APU_SET_VOICE 0x2F8
#define APU_SET_SGE_INDEX 0x804
#define APU_SGE_ENTRY 0x808
#define APU_VBIN 0x300
#define APU_FMT 0x304
#define APU_VOLUMES 0x360
#define APU_PITCH 0x37C
#define APU_BA 0x3A0
#define APU_LBO 0x3A4
#define APU_CBO 0x3D8
#define APU_EBO 0x3DC

/* Format word: container, sample format, stereo, loop. */
#define APU_U8 0u
#define APU_S16 ((1u << 30) | (1u << 28))
#define APU_S24 ((3u << 30) | (2u << 28))
#define APU_S32 ((3u << 30) | (3u << 28))
#define APU_ADPCM (2u << 30)
#define APU_STEREO ((1u << 27) | (1u << 16))
#define APU_ADPCM_STEREO (1u << 27)
#define APU_LOOP (1u << 25)
#define APU_SILENT 4095


static inline void ApuWrite(ULONG reg, ULONG value) {
  *(volatile ULONG*)reg = value;
}
static inline ULONG ApuRead(ULONG reg) {
  return *(volatile ULONG*)reg;
}
static inline void ApuMethod(ULONG method, ULONG value) {
  ApuWrite(APU_FRONT_END + method, value);
}

typedef struct {
  UCHAR* samples; /* scatter-gather address n is samples + n */
  ULONG sample_bytes;
} APU;

static APU apu;
static KINTERRUPT apu_interrupt;
static volatile ULONG apu_notices[256]; /* free-voice notices seen per voice */
static volatile ULONG apu_interrupts;
static volatile ULONG apu_odd_interrupts; /* whose registers did not read as a notice's */

static BOOLEAN __stdcall ApuInterrupt(PKINTERRUPT interrupt, PVOID context) {
  (void)interrupt;
  (void)context;
  ++apu_interrupts;
  if (ApuRead(APU_INTERRUPT_STATUS) != 17 || (ApuRead(APU_INTERRUPT_DELIVERY) & 0xF00) != 0xF00 ||
      ApuRead(APU_NOTICE_KIND) != 0x8000) {
    ++apu_odd_interrupts;
    return 1;
  }
  ++apu_notices[ApuRead(APU_NOTICE_VOICE) & 0xFF];
  return 1;
}

/* Sets the APU up with sample_bytes of sample memory (whole pages) and the interrupt routine; 0
 * on failure. */
static inline int ApuStartWith(ULONG sample_bytes, PKSERVICE_ROUTINE routine) {
  PVOID voices = MmAllocateContiguousMemory(256 * 128);
  ULONG pages = (sample_bytes + 4095) / 4096;
  ULONG* sge = (ULONG*)MmAllocateContiguousMemory(pages * 8);
  apu.samples = (UCHAR*)MmAllocateContiguousMemory(pages * 4096);
  apu.sample_bytes = pages * 4096;
  if (!voices || !sge || !apu.samples) return 0;
  ApuWrite(APU_VOICE_TABLE, MmGetPhysicalAddress(voices));
  ApuWrite(APU_SGE_BASE, MmGetPhysicalAddress(sge));
  for (ULONG p = 0; p < pages; ++p) {
    ApuMethod(APU_SET_SGE_INDEX, p);
    ApuWrite(APU_FRONT_END + APU_SGE_ENTRY, MmGetPhysicalAddress(apu.samples + p * 4096));
  }
  KIRQL irql = 0;
  ULONG vector = HalGetInterruptVector(5, &irql);
  KeInitializeInterrupt(&apu_interrupt, routine, 0, vector, irql, 0, 0);
  return KeConnectInterrupt(&apu_interrupt);
}

static inline int ApuStart(ULONG sample_bytes) {
  return ApuStartWith(sample_bytes, ApuInterrupt);
}

/* The three volume words for volumes 0..7 (6 and 7 are spread over the low nibbles). */
static inline void ApuVolumeWords(const ULONG v[8], ULONG words[3]) {
  for (int i = 0; i < 3; ++i)
    words[i] = (v[2 * i + 1] << 20) | (((v[7] >> (4 * i)) & 0xF) << 16) | (v[2 * i] << 4) |
               ((v[6] >> (4 * i)) & 0xF);
}

typedef struct {
  ULONG fmt, ba, lbo, ebo, vbin;
  LONG pitch;
  ULONG volumes[8];
} APU_VOICE_SETUP;

static inline void ApuSetVoice(ULONG voice, const APU_VOICE_SETUP* s) {
  ULONG words[3];
  ApuVolumeWords(s->volumes, words);
  ApuMethod(APU_SET_VOICE, voice);
  ApuMethod(APU_VBIN, s->vbin);
  ApuMethod(APU_FMT, s->fmt);
  ApuMethod(APU_BA, s->ba);
  ApuMethod(APU_LBO, s->lbo);
  ApuMethod(APU_CBO, 0);
  ApuMethod(APU_EBO, s->ebo);
  ApuMethod(APU_PITCH, (ULONG)s->pitch << 16);
  for (int i = 0; i < 3; ++i) ApuMethod(APU_VOLUMES + 4 * i, words[i]);
}

static inline void ApuVoiceOn(ULONG voice) {
  ApuMethod(APU_VOICE_ON, voice);
}
static inline void ApuVoiceOff(ULONG voice) {
  ApuMethod(APU_VOICE_OFF, voice);
}

/* sin(2 pi n / period) by the FPU. */
static inline double ApuSine(ULONG n, ULONG period) {
  double x = 6.283185307179586 * (double)(n % period) / (double)period, r;
  __asm__("fsin" : "=t"(r) : "0"(x));
  return r;
}

static inline LONG ApuRound(double x) {
  return x < 0 ? -(LONG)(0.5 - x) : (LONG)(x + 0.5);
}

static inline void ApuSleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  interval.QuadPart = -(LONGLONG)ms * 10000;
  KeDelayExecutionThread(0, 0, &interval);
}

/* Waits until the voice's notice count passes seen; 0 after timeout_ms. */
static inline int ApuWaitNotice(ULONG voice, ULONG seen, ULONG timeout_ms) {
  for (ULONG waited = 0; apu_notices[voice] <= seen; waited += 5) {
    if (waited >= timeout_ms) return 0;
    ApuSleepMs(5);
  }
  return 1;
}

/* IMA ADPCM encoding of 65 samples per block (the first is the header's predictor); writes 36
 * bytes per channel with the channels' groups interleaved. */
typedef struct {
  LONG predictor;
  LONG index;
} APU_ADPCM_STATE;

static inline ULONG ApuAdpcmEncodeOne(APU_ADPCM_STATE* e, LONG sample) {
  static const short steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
      25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
      88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
      307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
      1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
      3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
      12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  static const signed char index_steps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  LONG step = steps[e->index], diff = sample - e->predictor, delta = step >> 3;
  ULONG code = 0;
  if (diff < 0) code = 8, diff = -diff;
  if (diff >= step) code |= 4, diff -= step, delta += step;
  if (diff >= step >> 1) code |= 2, diff -= step >> 1, delta += step >> 1;
  if (diff >= step >> 2) code |= 1, delta += step >> 2;
  e->predictor += (code & 8) ? -delta : delta;
  if (e->predictor > 32767) e->predictor = 32767;
  if (e->predictor < -32768) e->predictor = -32768;
  e->index += index_steps[code & 7];
  if (e->index < 0) e->index = 0;
  if (e->index > 88) e->index = 88;
  return code;
}

/* Encodes a mono block of samples[0..64] at out (36 bytes). */
static inline void ApuAdpcmEncodeBlock(const short* samples, UCHAR* out, LONG* index) {
  APU_ADPCM_STATE e = {samples[0], *index};
  ULONG* words = (ULONG*)out;
  words[0] = (USHORT)samples[0] | ((ULONG)e.index << 16);
  for (int group = 0; group < 8; ++group) {
    ULONG word = 0;
    for (int nibble = 0; nibble < 8; ++nibble)
      word |= ApuAdpcmEncodeOne(&e, samples[1 + group * 8 + nibble]) << (4 * nibble);
    words[1 + group] = word;
  }
  *index = e.index;
}

#endif /* ORV_GUEST_APU_H */
