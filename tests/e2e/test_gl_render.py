"""The OpenGL renderer on Mesa's llvmpipe, headless (EGL surfaceless): the frames of
guest/tests/gl_clears.c shot with --debug-shots decode to pictures this test computes on its own
from the program's clear colours and rectangles, equal pixel for pixel to the software
rasteriser's shots of the same program (except where the rasteriser ignores the clear's channel
mask, as it is meant to); a surface the CPU rewrote between frames shows the new content; at
--scale 2 each guest pixel is a 2 x 2 block; without a usable OpenGL 4.x context the run falls
back to the rasteriser with the log line that says why."""
import glob
import os
import unittest

import orvtest
import test_drawing

WIDTH, HEIGHT = 720, 480
GUEST = "gl_clears.xbe"


def rgb(value):
    return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def filled(colour):
    return [[colour] * WIDTH for _ in range(HEIGHT)]


def fill(picture, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            picture[y][x] = colour(picture[y][x]) if callable(colour) else colour


def at_16_bits(value):
    """A colour as an R5G6B5 surface keeps it, expanded again as c x 255 / max."""
    r, g, b = rgb(value)
    return ((r >> 3) * 255 // 31, (g >> 2) * 255 // 63, (b >> 3) * 255 // 31)


def stripes(seed):
    picture = [[rgb((seed * (y // 16 + 1)) & 0xFFFFFF)] * WIDTH for y in range(HEIGHT)]
    fill(picture, 0, 0, 15, 15, (255, 255, 255))
    return picture


# The green-only rectangle of frame 1, which the rasteriser clears in all channels.
GREEN_ONLY = (400, 200, 699, 459)


def expected_frames():
    first = filled(rgb(0xFF203040))
    fill(first, 100, 50, 299, 149, rgb(0xFFFF8000))
    fill(first, *GREEN_ONLY, lambda c: (c[0], 255, c[2]))
    sixteen = filled(at_16_bits(0xFF123456))
    fill(sixteen, 360, 240, 719, 479, at_16_bits(0xFFC0A080))
    # Frame 2 clears a 320-wide surface: the flip shows the last 720-wide one, frame 1's.
    return [first, first, sixteen, stripes(0x0A0B0C), stripes(0x050403)]


def run_guest(scratch, guest, *args, env=None):
    """Runs a guest program with a shot of every frame: exit code, stderr, log, decoded shots."""
    log = os.path.join(scratch, "run.log")
    code, _, err = orvtest.run_loader(
        [os.path.join(orvtest.GUEST, guest), "--log", log, "--window-hidden", "--debug-shots",
         "1"] + list(args), env=env, timeout=300)
    text = orvtest.read_text(log)
    shots = sorted(glob.glob(os.path.join(scratch, "run-pgraph-shot-?????.png")))
    return code, err, text, [test_drawing.decode_png(path) for path in shots]


def run_clears(scratch, *args, env=None):
    return run_guest(scratch, GUEST, *args, env=env)


def differences(rows, picture, skip=None, block=1):
    wrong = []
    for y, row in enumerate(rows):
        for x, got in enumerate(row):
            gx, gy = x // block, y // block
            if skip and skip[0] <= gx <= skip[2] and skip[1] <= gy <= skip[3]:
                continue
            if got != picture[gy][gx]:
                wrong.append((x, y, got, picture[gy][gx]))
    return wrong


class GlRenderTest(unittest.TestCase):
    def test_clears_and_a_rewritten_surface_match_the_reference_and_the_rasteriser(self):
        expected = expected_frames()
        with orvtest.Scratch() as gl_dir, orvtest.Scratch() as soft_dir:
            code, err, text, gl_shots = run_clears(gl_dir, "--renderer", "gl")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("pgraph: OpenGL render (", text)
            self.assertIn("pgraph gl: internal resolution 720x480 (scale 1.00)", text)
            self.assertEqual(len(gl_shots), len(expected), text[-3000:])
            # The zeta surface was created for the depth and stencil clear, beside the colour one.
            self.assertRegex(text, r"GL flip 1: presents 0x([0-9A-F]{8}) \(current color "
                                   r"0x00000000, 720x480\); c\1:720x480/f0 z[0-9A-F]{8}:720x480")
            self.assertIn("pgraph gl: 2 draws (2 with fixed transform), 0 not drawn, 9 clears, 5 "
                          "flips; 6 surfaces created (1 dropped due to CPU writes)", text)
            # Two untranslatable states after the last frame: both counted, the first reported
            # once, and both drawn with the defaults.
            error = ("NV097 state not translatable (unknown comparison function): blend 1/0 eq "
                     "8006 depth 201")
            self.assertEqual(text.count("\xb7 GL: " + error), 1, text[-3000:])
            self.assertIn("0 texture errors, 2 state errors", text)
            self.assertIn("pgraph gl: first error: " + error, text)
            code, err, soft_text, soft_shots = run_clears(soft_dir, "--renderer", "soft")
            self.assertEqual(code, 0, err + soft_text[-3000:])
            for number, (gl_shot, soft_shot, picture) in enumerate(
                    zip(gl_shots, soft_shots, expected), start=1):
                self.assertEqual(gl_shot[:2], (WIDTH, HEIGHT))
                wrong = differences(gl_shot[2], picture)
                self.assertEqual(wrong[:5], [], "frame %d: %d pixels differ from the reference"
                                 % (number, len(wrong)))
                skip = GREEN_ONLY if number <= 2 else None
                wrong = differences(gl_shot[2], soft_shot[2], skip)
                self.assertEqual(wrong[:5], [], "frame %d: %d pixels differ from the rasteriser"
                                 % (number, len(wrong)))

    def test_scale_two_renders_each_guest_pixel_as_a_block(self):
        expected = expected_frames()
        with orvtest.Scratch() as scratch:
            code, err, text, shots = run_clears(scratch, "--renderer", "gl", "--scale", "2",
                                                env={"ORV_GL_SHOT_WINDOW": "1",
                                                     "ORV_GL_DUMP_SURFACES": "1"})
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("pgraph gl: internal resolution 1440x960 (scale 2.00)", text)
            self.assertIn("pgraph gl: the context draws off-screen; the window is given each "
                          "frame", text)
            self.assertEqual(len(shots), len(expected))
            for number in (1, 3, 5):  # rectangles, the 16-bit surface, the uploaded stripes
                width, height, rows = shots[number - 1]
                self.assertEqual((width, height), (2 * WIDTH, 2 * HEIGHT))
                wrong = differences(rows, expected[number - 1], block=2)
                self.assertEqual(wrong[:5], [], "frame %d: %d pixels" % (number, len(wrong)))
            # What the window is given: the presented surface upright, through the present
            # shader (the presenter shapes it to the screen itself).
            window = glob.glob(os.path.join(scratch, "run-pgraph-shot-00005-window.png"))
            self.assertEqual(len(window), 1)
            width, height, rows = test_drawing.decode_png(window[0])
            self.assertEqual((width, height), (2 * WIDTH, 2 * HEIGHT))
            wrong = differences(rows, expected[4], block=2)
            self.assertEqual(wrong[:5], [], "window: %d pixels" % len(wrong))
            # Every colour surface with its address beside each shot; the presented one is the
            # shot itself.
            dumps = glob.glob(os.path.join(scratch, "run-pgraph-shot-00005-c????????.png"))
            self.assertGreaterEqual(len(dumps), 2, dumps)  # the 720- and the 320-wide surface
            self.assertIn(shots[4], [test_drawing.decode_png(path) for path in dumps])

    def test_without_a_usable_context_the_rasteriser_draws(self):
        cases = [
            ("no window", ["--renderer", "gl"], None,
             "pgraph: software rasterizer (no --window)"),
            ("no OpenGL driver", ["--renderer", "gl"], {"LIBGL_DRIVERS_PATH": "/nonexistent"},
             "pgraph: no OpenGL (could not create the window or choose the pixel format): "
             "software rasterizer"),
            ("OpenGL 3.3 only", ["--renderer", "gl"], {"MESA_GL_VERSION_OVERRIDE": "3.3"},
             "pgraph: no OpenGL (no OpenGL 4.x context): software rasterizer"),
        ]
        for name, args, env, line in cases:
            with self.subTest(name), orvtest.Scratch() as scratch:
                log = os.path.join(scratch, "run.log")
                window = [] if name == "no window" else ["--window-hidden", "--debug-shots", "1"]
                code, _, err = orvtest.run_loader(
                    [os.path.join(orvtest.GUEST, GUEST), "--log", log] + window + args, env=env)
                text = orvtest.read_text(log)
                self.assertEqual(code, 0, err + text[-3000:])
                self.assertIn(line, text)
                # No summary: the renderer never became ready.
                self.assertNotRegex(text, r"pgraph gl: \d+ draws")
                if window:  # the rasteriser's shot of frame 3: its own 16-bit clear
                    shots = sorted(glob.glob(os.path.join(scratch, "run-pgraph-shot-?????.png")))
                    self.assertEqual(len(shots), 5)
                    rows = test_drawing.decode_png(shots[2])[2]
                    self.assertEqual(rows[0][0], at_16_bits(0xFF123456))

    def test_a_context_that_offers_only_4_3_is_taken(self):
        with orvtest.Scratch() as scratch:
            code, err, text, shots = run_clears(scratch, "--renderer", "gl",
                                                env={"MESA_GL_VERSION_OVERRIDE": "4.3"})
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertRegex(text, r"pgraph: OpenGL render \(.* / GL 4\.3[ .]")
            self.assertEqual(len(shots), 5)


if __name__ == "__main__":
    unittest.main()
