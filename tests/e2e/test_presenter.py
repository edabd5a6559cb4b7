"""Runs with the presenter window, headless: the window opens with --window-hidden (SDL's
offscreen driver when there is no display), a window that cannot open leaves the run going, the
user's close ends the run with OK, and a saved picture decodes with Python's own zlib."""
import os
import re
import struct
import unittest
import zlib

import orvtest

STOP_LINE = re.compile(r"^==== STOP (\w+) \((\d)\) at \d+\.\d{3} s: (.*)$", re.M)
HEADLESS = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "SDL_VIDEODRIVER": None}


def decode_png(data):
    """(width, height, rows of (r, g, b)) from a PNG, with every CRC and the zlib stream checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", None
    while True:
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
        if kind == b"IEND":
            break
    assert at == len(data)
    width, height, depth, colour, _, _, _ = header
    assert (depth, colour) == (8, 2)
    raw = zlib.decompress(idat)  # checks the Adler-32 too
    stride = 1 + 3 * width
    assert len(raw) == stride * height
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0
        rows.append([tuple(line[1 + 3 * x:4 + 3 * x]) for x in range(width)])
    return width, height, rows


class PresenterRunTest(unittest.TestCase):
    def run_returns(self, scratch, options, env):
        log = os.path.join(scratch, "run.log")
        env = dict(env, ORV_DATA=scratch)
        code, _, err = orvtest.run_loader(
            [os.path.join(orvtest.GUEST, "returns.xbe"), "--log", log] + options, env=env)
        return code, orvtest.read_text(log), err

    def test_window_lines_and_the_run_goes_on(self):
        cases = (
            (["--window-hidden"], HEADLESS,
             "gfx: window 720x480 x2 (4:3), F12 saves a screenshot in runs\\shots"),
            (["--window-hidden", "--widescreen"], HEADLESS,
             "gfx: window 720x480 x2 (16:9), F12 saves a screenshot in runs\\shots"),
            (["--window", "--fullscreen", "--timeout", "30"], HEADLESS,
             "gfx: window 720x480 x2 (4:3), F12 saves a screenshot in runs\\shots"),
            (["--window-hidden"], dict(HEADLESS, SDL_VIDEODRIVER="no-such-driver"),
             "gfx: could not open the window; continuing without it"),
        )
        for options, env, line in cases:
            with self.subTest(options=options, env=env), orvtest.Scratch() as scratch:
                code, text, err = self.run_returns(scratch, options, env)
                self.assertEqual(code, 0, err + text[-3000:])
                self.assertIn("\n" + line + "\n", text)
                self.assertEqual(STOP_LINE.findall(text),
                                 [("OK", "0", "the entry point and all Xbox threads finished")])
                # The window comes before the kernel is built, as the start-up orders it.
                self.assertLess(text.index(line), text.index("kernel: entry stubs"))

    def test_no_window_line_without_a_window(self):
        with orvtest.Scratch() as scratch:
            code, text, err = self.run_returns(scratch, [], HEADLESS)
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertNotIn("gfx:", text)

    def test_closed_window_ends_the_run_with_ok_and_the_picture_decodes(self):
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "close.log")
            png = os.path.join(scratch, "picture.png")
            code, _, err = orvtest.run(os.path.join(orvtest.BIN, "testing", "window_close"),
                                       [log, png], env=HEADLESS)
            text = orvtest.read_text(log)
            self.assertEqual(code, 0, err + text)
            self.assertEqual(STOP_LINE.findall(text), [("OK", "0", "window closed by the user")])
            self.assertIn("orv-loader: STOP OK: window closed by the user\n", err)
            self.assertFalse(os.path.exists(png + ".part"))
            with open(png, "rb") as f:
                width, height, rows = decode_png(f.read())
            self.assertEqual((width, height), (40, 30))
            for y in range(height):
                for x in range(width):
                    self.assertEqual(rows[y][x], ((x * 6) & 255, (y * 8) & 255,
                                                  ((x + y) * 3) & 255), (x, y))


if __name__ == "__main__":
    unittest.main()
