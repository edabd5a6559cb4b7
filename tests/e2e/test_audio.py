"""Guest programs that play sound through the APU model: the WAV capture holds each tone in every
sample format and loop mode at the frequency and amplitude the mixing rules give, with silence
around it, loops without a seam, additive mixing that clamps; hostile descriptors never crash the
run; with --mute voices still end on time and their notices arrive."""
import math
import os
import re
import struct
import subprocess
import time
import unittest

import orvtest
from audiotest import gain, read_wav, run_capture, segments, tone

SUMMARY = re.compile(r"^apu: (\d+) VOICE_ON, (\d+) voices ended on their own, (\d+) free-voice "
                     r"notices \((\d+) lost\); audio (.+), (\d+) frames dropped, (\d+) flushed$",
                     re.M)
STOP_OK = "==== STOP OK (0)"
# The guest's own checks passed: a failed one ends the boot thread with its number instead.
RETURNED = "thread T1: the entry point returned"
TONE_FRAMES = 9600


class ApuTonesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = orvtest.Scratch()
        path = cls.scratch.__enter__()
        # Muted, the capture is mixed at the pace of the clock, which the guest's sleeps share
        # (SDL's dummy device keeps a looser time of its own).
        cls.code, cls.log, wav, cls.err = run_capture(path, "apu_tones",
                                                      ["--audio-wav", "--mute"])
        cls.wav = wav

    @classmethod
    def tearDownClass(cls):
        cls.scratch.__exit__(None, None, None)

    def test_run_and_summary(self):
        self.assertEqual(self.code, 0, self.log[-3000:])
        self.assertIn(STOP_OK, self.log)
        self.assertIn(RETURNED, self.log)
        summary = SUMMARY.search(self.log)
        self.assertIsNotNone(summary, self.log[-2000:])
        # Eight voices on; seven end by themselves; the loop is turned off; every one notified.
        # Underruns are the soak test's business: a loaded machine may starve this short run.
        self.assertEqual(summary.groups()[:6], ("8", "7", "8", "0", "unused", "0"))
        self.assertRegex(self.log, r"\n    \u00b7 APU: VOICE_ON 70: vbin 00000002 fmt E0000000 "
                                   r"ba 008000 lbo 000000 cbo 000000 ebo 00257F pitch 0000 ")
        self.assertRegex(self.log, r"\n    \u00b7 APU: voice table at 0x[0-9A-F]{8} "
                                   r"\(physical 0x[0-9A-F]{8}\)")
        self.assertRegex(self.log, r"\napu: \d+\.\d s mixed, \d\.\d s with signal; peak 1\.600, "
                                   r"RMS \d\.\d{4}\n")

    def test_each_tone_as_the_rules_give_it(self):
        left, right = read_wav(self, self.wav)
        found = segments(left, right)
        self.assertEqual(len(found), 7, found)
        # Silence before the first tone and after the last.
        self.assertGreater(found[0][0], 4800)
        self.assertGreater(len(left) - found[-1][1], 4800)
        centre = 0.707
        quiet = gain(640)
        expected = [
            # (left Hz, left amplitude, right Hz, right amplitude, tolerance of the amplitude)
            (1000, 0.5, 1000, 0.5, 0.03),                  # unsigned 8-bit
            (500, 0.5, None, 0.0, 0.02),                   # 16-bit at half rate, left only
            (750, 0.5 * centre, 750, 0.5 * centre, 0.02),  # 24-bit, centre bin of voice 70
            (600, 0.4 * quiet, 1200, 0.3 * quiet, 0.02),   # 32-bit stereo
            (1000, 0.5, 1000, 0.5, 0.04),                  # ADPCM
            (400, 0.5, 400, 0.5, 0.02),                    # loop
        ]
        for number, ((start, end), want) in enumerate(zip(found, expected), 1):
            hz_l, amp_l, hz_r, amp_r, tolerance = want
            for samples, hz, amplitude in ((left[start:end], hz_l, amp_l),
                                           (right[start:end], hz_r, amp_r)):
                if hz is None:
                    self.assertEqual(max(map(abs, samples)), 0, number)
                    continue
                got_hz, got_amplitude = tone(samples)
                self.assertAlmostEqual(got_hz / hz, 1, delta=0.01, msg=(number, got_hz))
                self.assertAlmostEqual(got_amplitude / amplitude, 1, delta=tolerance,
                                       msg=(number, got_amplitude))
            if number != 6:
                # A one-shot voice plays its samples once: 0.2 s, less the zero it starts with.
                self.assertLessEqual(abs(end - start - TONE_FRAMES), 2, (number, end - start))

    def test_loop_points_leave_no_seam(self):
        left, right = read_wav(self, self.wav)
        start, end = segments(left, right)[5]
        self.assertGreater(end - start, 0.25 * 48000)  # played on for its 0.3 s
        # The steepest step of a 400 Hz sine of amplitude 0.5 between two samples.
        steepest = 2 * math.pi * 400 * 0.5 * 32767 / 48000
        steps = [abs(left[i] - left[i - 1]) for i in range(start + 1, end - 1)]
        self.assertLessEqual(max(steps), steepest * 1.02 + 2)

    def test_two_voices_add_up_and_clamp(self):
        left, right = read_wav(self, self.wav)
        start, end = segments(left, right)[6]
        middle = left[start + 960:end - 960]  # both voices surely on (they start a pass apart)
        self.assertEqual(max(middle), 32767)
        self.assertEqual(min(middle), -32767)
        # 1.6 sin: clamped wherever |sin| >= 1/1.6.
        clamped = sum(1 for x in middle if abs(x) == 32767) / len(middle)
        self.assertAlmostEqual(clamped, 1 - 2 / math.pi * math.asin(1 / 1.6), delta=0.03)
        # Elsewhere the sum itself: 2 x 0.8 x sin(2 pi 1000 t), within the table's rounding.
        offset = None
        for i in range(48):
            if all(abs(middle[i + n] - 1.6 * 32767 * math.sin(2 * math.pi * n / 48)) < 8
                   for n in range(48) if abs(1.6 * math.sin(2 * math.pi * n / 48)) < 0.95):
                offset = i
                break
        self.assertIsNotNone(offset)


class ApuOtherRunsTest(unittest.TestCase):
    def test_hostile_descriptors_never_crash_the_core(self):
        with orvtest.Scratch() as scratch:
            code, log, wav, _ = run_capture(scratch, "apu_hostile", ["--audio-wav", "--mute"])
            self.assertEqual(code, 0, log[-3000:])
            self.assertIn(STOP_OK, log)
            self.assertIn(RETURNED, log)
            self.assertNotIn("EXCEPTION", log)
            summary = SUMMARY.search(log)
            self.assertEqual(summary.group(5), "unused")  # muted: no device, capture by the clock
            left, right = read_wav(self, wav)
            found = segments(left, right)
            start, end = found[-1]
            # The capture goes on past the tone while the voice on the missing table "plays" (the
            # guest sleeps 450 ms; a loaded machine mixes the last of it late, so less is asked).
            self.assertGreater(len(left) - end, 0.1 * 48000)
            hz, amplitude = tone(left[start:end])
            self.assertAlmostEqual(hz, 1000, delta=10)
            self.assertAlmostEqual(amplitude, 0.5, delta=0.01)
            # The guest turns it off after 300 ms of its own time; a mixer running late on a loaded
            # machine hears less of it, never more.
            self.assertLessEqual((end - start) / 48000, 0.33)

    def test_muted_voices_end_on_time_and_notify(self):
        # No output and no capture: the tick advances the voices; the guest waits for each
        # voice's notice, so an OK stop means every one of them ended and was delivered.
        with orvtest.Scratch() as scratch:
            code, log, wav, _ = run_capture(scratch, "apu_tones", ["--mute"])
            self.assertEqual(code, 0, log[-3000:])
            self.assertIn(RETURNED, log)
            summary = SUMMARY.search(log)
            self.assertEqual(summary.groups(), ("8", "7", "8", "0", "unused", "0", "0"))
            self.assertNotIn(" s mixed", log)
            self.assertFalse(os.path.exists(wav))

    def test_a_device_or_none_plays_and_the_capture_follows(self):
        for driver, mode in (("dummy", "SDL 48 kHz"), ("none-such", "no device")):
            with orvtest.Scratch() as scratch:
                code, log, wav, _ = run_capture(scratch, "apu_hostile", ["--audio-wav"],
                                                env={"SDL_AUDIODRIVER": driver})
                self.assertEqual(code, 0, log[-3000:])
                self.assertIn(RETURNED, log)
                self.assertEqual(SUMMARY.search(log).group(5), mode)
                left, right = read_wav(self, wav)
                hz, _ = tone(left[slice(*segments(left, right)[-1])])
                self.assertAlmostEqual(hz, 1000, delta=10, msg=driver)

    def test_a_run_killed_at_any_moment_leaves_a_valid_capture(self):
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "run.log")
            wav = log + "-audio.wav"
            process = subprocess.Popen(
                orvtest.command(orvtest.LOADER, [os.path.join(orvtest.GUEST, "apu_soak.xbe"),
                                                 "--log", log, "--audio-wav", "--mute"]),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.time() + 60
                while time.time() < deadline and (not os.path.exists(wav) or
                                                  os.path.getsize(wav) < 44 + 192000):
                    time.sleep(0.1)
            finally:
                process.kill()
                process.wait()
            with open(wav, "rb") as f:
                data = f.read()
            riff_size, = struct.unpack_from("<I", data, 4)
            data_size, = struct.unpack_from("<I", data, 40)
            # Never more than the file holds, whole frames, and close behind the writing.
            self.assertGreater(data_size, 0)
            self.assertEqual(data_size % 4, 0)
            self.assertEqual(riff_size, data_size + 36)
            self.assertLessEqual(44 + data_size, len(data))
            self.assertLess(len(data) - 44 - data_size, 2 * 19200 + 4 * 480 * 10)


if __name__ == "__main__":
    unittest.main()
