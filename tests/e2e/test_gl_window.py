"""The OpenGL renderer on a display (an Xvfb server started by the test): its context is made on
the presenter's window itself, frames are drawn and swapped there, and the window's back buffer
read at a flip (ORV_GL_SHOT_WINDOW) holds the frame the test computes, as the guest's surface shot
does. Headless runs keep the off-screen context. Skipped where Xvfb is not installed."""
import os
import shutil
import subprocess
import unittest

import orvtest
import test_drawing
import test_gl_render

WIDTH, HEIGHT = test_gl_render.WIDTH, test_gl_render.HEIGHT


class XServer:
    """An Xvfb server on a free display number."""

    def __enter__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            self.display = ":" + numbers.readline().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


@unittest.skipIf(shutil.which("Xvfb") is None, "Xvfb is not installed")
class WindowContextTest(unittest.TestCase):
    def test_on_a_display_the_context_draws_into_the_window(self):
        expected = test_gl_render.expected_frames()
        with XServer() as x, orvtest.Scratch() as scratch:
            self.assertNotEqual(x.display, ":")
            env = {"DISPLAY": x.display, "SDL_VIDEODRIVER": "x11", "WAYLAND_DISPLAY": None,
                   "ORV_GL_SHOT_WINDOW": "1"}
            # A shown window at scale 2 (4:3, 1280 x 960): the 720 x 480 frame fills it.
            log = os.path.join(scratch, "run.log")
            code, _, err = orvtest.run_loader(
                [os.path.join(orvtest.GUEST, test_gl_render.GUEST), "--log", log, "--window",
                 "--renderer", "gl", "--scale", "2", "--debug-shots", "1"], env=env,
                timeout=300)
            text = orvtest.read_text(log)
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("pgraph gl: the context draws into the window", text)
            for number in (1, 5):  # the rectangles, the uploaded stripes
                shot = os.path.join(scratch, "run-pgraph-shot-%05u-window.png" % number)
                width, height, rows = test_drawing.decode_png(shot)
                self.assertEqual((width, height), (1280, 960))
                wrong = flat_area_differences(rows, width, height, expected[number - 1])
                self.assertEqual(wrong[:5], [], "frame %d: %d pixels" % (number, len(wrong)))


def flat_area_differences(rows, width, height, picture):
    """Window pixels at the centres of guest pixels whose 5 x 5 neighbourhood has one colour
    (where the present's filter cannot blend) that differ from that colour."""
    wrong = []
    for gy in range(2, HEIGHT - 2, 5):
        for gx in range(2, WIDTH - 2, 5):
            colour = picture[gy][gx]
            if any(picture[gy + dy][gx + dx] != colour
                   for dy in range(-2, 3) for dx in range(-2, 3)):
                continue
            x, y = int((gx + 0.5) * width / WIDTH), int((gy + 0.5) * height / HEIGHT)
            if rows[y][x] != colour:
                wrong.append((gx, gy, rows[y][x], colour))
    return wrong

if __name__ == "__main__":
    unittest.main()
