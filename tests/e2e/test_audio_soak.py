"""32 voices looping for 60 s, mixed in real time: the output never runs dry and never overflows,
and the capture holds the whole minute. Muted with a capture, the output consumes by the clock
(SDL's dummy driver keeps a time of its own that falls far behind on a loaded machine). A soak
run under the "soak" label, which the normal test run skips (ctest -L soak runs it)."""
import re
import unittest

import orvtest
from audiotest import read_wav, run_capture

SUMMARY = re.compile(r"^apu: (\d+) VOICE_ON, (\d+) voices ended on their own, (\d+) free-voice "
                     r"notices \((\d+) lost\); audio (.+), (\d+) frames dropped, (\d+) flushed$",
                     re.M)
MIXED = re.compile(r"^apu: (\d+\.\d) s mixed, (\d+\.\d) s with signal", re.M)


class ApuSoakTest(unittest.TestCase):
    def test_a_minute_of_32_voices_without_an_underrun(self):
        with orvtest.Scratch() as scratch:
            code, log, wav, _ = run_capture(scratch, "apu_soak", ["--audio-wav", "--mute"],
                                            timeout=240)
            self.assertEqual(code, 0, log[-3000:])
            self.assertIn("thread T1: the entry point returned", log)  # its checks passed
            summary = SUMMARY.search(log)
            self.assertEqual(summary.groups(), ("32", "0", "32", "0", "unused", "0", "0"))
            mixed, signal = map(float, MIXED.search(log).groups())
            # A minute, less the stop. 32 sines pass near zero together now and then: not every
            # frame counts as one with signal.
            self.assertGreaterEqual(mixed, 57.0)
            self.assertGreaterEqual(signal, 0.9 * mixed)
            left, _ = read_wav(self, wav)
            self.assertGreaterEqual(len(left), int(mixed * 48000) - 48000)


if __name__ == "__main__":
    unittest.main()
