"""Textures on the OpenGL renderer (Mesa's llvmpipe, headless): the frames of
guest/tests/gl_textures.c decode to the pictures this test computes from the program's texels —
a swizzled texture on a quad, the same quad after the CPU rewrote the texture (no stale texture
survives the write), and a surface the GPU drew into sampled by the next draw as a linear texture
(render to texture)."""
import unittest

import orvtest
import test_gl_render

WIDTH, HEIGHT = 720, 480
QUAD = (100, 420)  # the quad's first and last-plus-one pixel on both axes


def rgb(argb):
    return ((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF)


def texel(x, y, version):
    if version == 0:
        return 0xFF000000 | ((x * 32) << 16) | ((y * 32) << 8) | 0x40
    return 0xFF000000 | (((7 - x) * 32) << 8) | (y * 32) | 0xC00000


def quad_frame(colour_at):
    """Black, with the quad's pixels coloured by colour_at(x, y) of the quad-relative pixel."""
    picture = [[(0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    for y in range(*QUAD):
        for x in range(*QUAD):
            picture[y][x] = colour_at(x - QUAD[0], y - QUAD[0])
    return picture


def rendered_target(x, y):
    """The 64 x 64 surface: 0xFF2060A0 with a rectangle of 0xFFE0C020 at (16..47, 8..39)."""
    return rgb(0xFFE0C020) if 16 <= x <= 47 and 8 <= y <= 39 else rgb(0xFF2060A0)


def expected_frames():
    return [quad_frame(lambda x, y: rgb(texel(x // 40, y // 40, 0))),
            quad_frame(lambda x, y: rgb(texel(x // 40, y // 40, 1))),
            quad_frame(lambda x, y: rendered_target(x // 5, y // 5))]


class GlTexturesTest(unittest.TestCase):
    def test_textures_follow_the_guests_memory_and_its_rendered_surfaces(self):
        with orvtest.Scratch() as scratch:
            code, err, text, shots = test_gl_render.run_guest(scratch, "gl_textures.xbe",
                                                              "--renderer", "gl")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("pgraph: OpenGL render (", text)
            expected = expected_frames()
            self.assertEqual(len(shots), len(expected), text[-3000:])
            for number, (shot, picture) in enumerate(zip(shots, expected)):
                self.assertEqual(shot[:2], (WIDTH, HEIGHT))
                wrong = [(x, y, shot[2][y][x], picture[y][x])
                         for y in range(HEIGHT) for x in range(WIDTH)
                         if any(abs(a - b) > 1 for a, b in zip(shot[2][y][x], picture[y][x]))]
                self.assertEqual(wrong[:8], [], "frame %d: %d pixels differ" % (number,
                                                                               len(wrong)))
            self.assertNotIn("pgraph gl: first error", text)


if __name__ == "__main__":
    unittest.main()
