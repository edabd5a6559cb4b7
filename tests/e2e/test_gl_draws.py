"""Draws on the OpenGL renderer (Mesa's llvmpipe, headless): the frames of guest/tests/gl_draws.c
send the same pre-transformed triangles as inline words, from a vertex array with DRAW_ARRAYS, 16-
and 32-bit index lists (one far into the array, one sparse), quads, quad strips and polygons. Each
frame shot decodes to the picture this test computes on its own (test_drawing's reference: exact
coverage of pixel centres, the fill rule as the only tolerance, one step of colour rounding), and
the frames the software rasteriser can draw equal its shots. Vertices without a colour array take
the current colour, points and lines land on their pixels, and a program start past the program
memory or a program that cannot be translated draws nothing, reported once. ORV_GL_TRACE logs one
frame draw by draw and writes its colour target after the draws it names."""
import os
import unittest

import orvtest
import test_drawing
import test_gl_render

WIDTH, HEIGHT = test_drawing.WIDTH, test_drawing.HEIGHT
FLAT, STRIP, FAN = test_drawing.FRAMES
CYAN = 0xFF00FFFF


def quad_frame():
    """The strip's corners as one quad: triangles (a, b, c) and (a, c, d)."""
    s = [(100, 80, 0xFFFF0000), (620, 90.5, 0xFF00FF00), (110.25, 400, 0xFF0000FF),
         (600.75, 410, 0xFFFFFFFF)]
    a, b, c, d = s[0], s[1], s[3], s[2]
    return test_drawing.expected_frame(0xFF000000, [(a, b, c), (a, c, d)])


def current_colour_frame():
    """A triangle, three points and a line loop, all in the current colour. A line covers the
    pixels from its first end up to its last; the ends themselves may go either way."""
    picture, either = test_drawing.expected_frame(
        0xFF000000, [((500, 50, CYAN), (700, 60.25, CYAN), (520.5, 250, CYAN))])
    cyan = test_drawing.rgb(CYAN)
    for x, y in ((10, 10), (20, 10), (30, 12)):
        picture[y][x] = cyan
    for x in range(100, 301):
        for y in (300, 400):
            picture[y][x] = cyan
    for y in range(300, 401):
        for x in (100, 300):
            picture[y][x] = cyan
    for x, y in ((100, 300), (300, 300), (300, 400), (100, 400)):
        either[y][x] = True
    return picture, either


def expected_frames():
    flat = test_drawing.expected_frame(*FLAT)
    strip = test_drawing.expected_frame(*STRIP)
    fan = test_drawing.expected_frame(*FAN)
    fan_alone = test_drawing.expected_frame(FAN[0], FAN[1][:6])
    nothing = test_drawing.expected_frame(FLAT[0], [])
    return [flat, strip, fan, flat, strip, fan, flat, quad_frame(), strip, fan_alone,
            current_colour_frame(), nothing]


# Frames drawn from inline words only, which the software rasteriser draws too (not the quad
# strip: the rasteriser splits each of its quads on the other diagonal, so the colours inside
# are interpolated over other triangles).
INLINE_FRAMES = (0, 1, 2, 9)


def wrong_pixels(rows, picture, either, tolerance=1):
    wrong, edges = [], 0
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if either[y][x]:
                edges += 1
                continue
            if any(abs(a - b) > tolerance for a, b in zip(rows[y][x], picture[y][x])):
                wrong.append((x, y, rows[y][x], picture[y][x]))
    return wrong, edges


class GlDrawsTest(unittest.TestCase):
    def test_every_way_of_sending_vertices_draws_the_reference_pictures(self):
        expected = expected_frames()
        with orvtest.Scratch() as gl_dir, orvtest.Scratch() as soft_dir:
            code, err, text, shots = test_gl_render.run_guest(gl_dir, "gl_draws.xbe",
                                                              "--renderer", "gl")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("pgraph: OpenGL render (", text)
            self.assertEqual(len(shots), len(expected), text[-3000:])
            for number, (shot, (picture, either)) in enumerate(zip(shots, expected)):
                self.assertEqual(shot[:2], (WIDTH, HEIGHT))
                wrong, edges = wrong_pixels(shot[2], picture, either)
                self.assertEqual(wrong[:8], [], "frame %d: %d pixels differ from the reference"
                                 % (number, len(wrong)))
                self.assertLess(edges, 200, "frame %d" % number)
            self.assertIn("pgraph gl: 19 draws (0 with fixed transform), 3 not drawn, 12 clears",
                          text)
            # The broken program is reported once, and its failed entry is kept, not built again.
            error = "vertex program in slot 100 not translatable (unknown MAC operation)"
            self.assertEqual(text.count("\xb7 GL: " + error), 1, text[-3000:])
            self.assertIn("pgraph gl: first error: " + error, text)
            self.assertIn("2 programs (1 errors)", text)
            self.assertNotIn("trace f", text)  # no trace without ORV_GL_TRACE

            code, err, soft_text, soft_shots = test_gl_render.run_guest(
                soft_dir, "gl_draws.xbe", "--renderer", "soft")
            self.assertEqual(code, 0, err + soft_text[-3000:])
            for number in INLINE_FRAMES:
                _, either = expected[number]
                wrong, _ = wrong_pixels(shots[number][2], soft_shots[number][2], either)
                self.assertEqual(wrong[:8], [], "frame %d: %d pixels differ from the rasteriser"
                                 % (number, len(wrong)))

    def test_the_draw_trace_logs_a_frames_draws_and_writes_its_targets(self):
        # Frame 10: a triangle, three points and a line loop; step 0 counts as 1, from draw 1.
        # RenderDoc is asked for and missing: logged, and like the trace it changes no picture.
        with orvtest.Scratch() as scratch:
            prefix = os.path.join(scratch, "trace dir", "t")
            os.makedirs(os.path.dirname(prefix))
            missing = os.path.join(scratch, "no-renderdoc.so")
            code, err, text, shots = test_gl_render.run_guest(
                scratch, "gl_draws.xbe", "--renderer", "gl", "--rdoc-frame", "3",
                env={"ORV_GL_TRACE": "10:0:1:" + prefix, "ORV_RENDERDOC_DLL": missing})
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("rdoc: could not load %s (is RenderDoc installed?)" % missing, text)
            expected = expected_frames()
            self.assertEqual(len(shots), len(expected), text[-3000:])
            for number, (shot, (picture, either)) in enumerate(zip(shots, expected)):
                wrong, _ = wrong_pixels(shot[2], picture, either)
                self.assertEqual(wrong[:8], [], "frame %d" % number)
            lines = [line for line in text.splitlines() if "trace f" in line]
            self.assertTrue(all(" trace f10 d" in line for line in lines), lines)
            self.assertRegex(text, r"trace f10 d0: prim 5, 3 indices, 3 vertices, target "
                                   r"0x[0-9A-F]{8} 720x480 zeta 0x00000000; mode 2 prog 0;")
            self.assertIn("trace f10 d1: prim 1, 3 indices, 3 vertices", text)
            self.assertIn("trace f10 d2: prim 3, 4 indices, 4 vertices", text)
            # The colour attribute is off: the diffuse is the current value (cyan).
            self.assertIn("trace f10 d0: formats 00000042 00000002 00000002 00000002; constant "
                          "diffuse 0.00 1.00 1.00 1.00; inline: 43FA0000 42480000 3F000000 "
                          "3F800000 442F0000", text)
            self.assertEqual(sorted(os.listdir(os.path.dirname(prefix))),
                             ["t-d0001.png", "t-d0002.png"])
            width, height, rows = test_drawing.decode_png(prefix + "-d0002.png")
            self.assertEqual((width, height), (WIDTH, HEIGHT))
            self.assertEqual(rows[10][20], (0, 255, 255))  # the points were drawn by then


if __name__ == "__main__":
    unittest.main()
