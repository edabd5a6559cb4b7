"""Reading the WAV captures of guest runs and measuring what they hold: segments of sound between
silences, and the frequency and amplitude of a tone, computed from the samples alone."""
import array
import math
import os
import struct

import orvtest

RATE = 48000
FULL = 32767


def read_wav(test, path):
    """Checks the 44-byte header against the file and returns (left, right) sample arrays."""
    with open(path, "rb") as f:
        data = f.read()
    test.assertGreaterEqual(len(data), 44, path)
    (riff, riff_size, wave, fmt, fmt_size, pcm, channels, rate, byte_rate, align, bits, tag,
     data_size) = struct.unpack_from("<4sI4s4sIHHIIHH4sI", data, 0)
    test.assertEqual((riff, wave, fmt, tag), (b"RIFF", b"WAVE", b"fmt ", b"data"))
    test.assertEqual((fmt_size, pcm, channels, rate, byte_rate, align, bits),
                     (16, 1, 2, 48000, 192000, 4, 16))
    test.assertEqual(data_size, len(data) - 44)
    test.assertEqual(riff_size, data_size + 36)
    samples = array.array("h")
    samples.frombytes(data[44:44 + data_size])
    return samples[0::2], samples[1::2]


def segments(left, right, gap=480):
    """[start, end) of each run of sound; silences shorter than gap frames do not split a run."""
    found = []
    start = last = None
    for i in range(len(left)):
        if left[i] or right[i]:
            if start is None or i - last > gap:
                if start is not None:
                    found.append((start, last + 1))
                start = i
            last = i
    if start is not None:
        found.append((start, last + 1))
    return found


def tone(samples):
    """(frequency in Hz from the upward zero crossings, amplitude as a fraction of full scale
    from the RMS of a sine)."""
    crossings = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 2:
        return 0.0, 0.0
    periods = (crossings[-1] - crossings[0]) / (len(crossings) - 1)
    body = samples[crossings[0]:crossings[-1]]
    rms = math.sqrt(sum(x * x for x in body) / len(body))
    return RATE / periods, rms * math.sqrt(2) / FULL


def gain(volume):
    """The attenuation rule: 10^(-volume / 1280)."""
    return 10 ** (-volume / 1280)


def run_capture(scratch, name, options=(), env=None, timeout=180):
    log = os.path.join(scratch, "run.log")
    code, _, err = orvtest.run_loader(
        [os.path.join(orvtest.GUEST, name + ".xbe"), "--log", log, "--timeout", "150"] +
        list(options), env=env, timeout=timeout)
    return code, orvtest.read_text(log), log + "-audio.wav", err
