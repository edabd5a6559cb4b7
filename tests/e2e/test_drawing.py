"""Frames drawn by the software rasteriser in a guest program (guest/tests/draw.c): the frame
shots written with --debug-shots decode to the pixels this test computes on its own from the
program's coordinates and texels, and the texture dump shows the texture as it is meant. Coverage is exact integer arithmetic on pixel centres; pixels whose centre
lies exactly on an edge may go either way (the fill rule is the only tolerance), and interpolated
colours may differ by one step of rounding."""
import glob
import os
import struct
import unittest
import zlib

import orvtest

WIDTH, HEIGHT = 720, 480

# The program's frames, in drawing order: (clear colour, [triangles]); a triangle is three
# (x, y, A8R8G8B8) vertices. Coordinates are on a quarter-pixel grid.
RED, GREEN, BLUE, WHITE = 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF
YELLOW, CYAN, MAGENTA, GREY = 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0xFF808080


def strip(vertices):
    return [(vertices[j], vertices[j + 1], vertices[j + 2]) for j in range(len(vertices) - 2)]


def fan(vertices):
    return [(vertices[0], vertices[j], vertices[j + 1]) for j in range(1, len(vertices) - 1)]


HEXAGON = [(360, 240), (560, 240), (460, 413.25), (260, 413.25), (160, 240), (260, 66.75),
           (460, 66.75), (560, 240)]
FRAMES = [
    (0xFF203040, [((40.25, 30.5, RED), (400, 60.75, RED), (150.5, 420.25, RED)),
                  ((700, 100, GREEN), (450.5, 460, GREEN), (690.25, 470.5, GREEN))]),
    (0xFF000000, strip([(100, 80, RED), (620, 90.5, GREEN), (110.25, 400, BLUE),
                        (600.75, 410, WHITE)])),
    (0xFF101010, fan([(x, y, YELLOW) for x, y in HEXAGON]) +
     [((20.5, 460, CYAN), (380, 20.25, MAGENTA), (400, 300, GREY))]),
]


def texel(x, y):
    """The guest's 8 x 8 texture, as A8R8G8B8."""
    return 0xFF000000 | ((x * 32) << 16) | ((y * 32) << 8) | (0xF0 if (x ^ y) & 1 else 0x20)


# The last frame, on a 16-bit R5G6B5 surface: colours keep the top 5, 6 and 5 bits.
SIXTEEN_BIT = (0xFF204080, [((30, 40, YELLOW), (330.5, 60.25, YELLOW), (90.75, 440, YELLOW)),
                            ((400, 50, RED), (700, 240, GREEN), (420, 450, BLUE))])


def as_r5g6b5(colour):
    """A colour as the 16-bit surface keeps it, expanded again to 8 bits a channel."""
    r, g, b = colour
    return ((r >> 3) * 255 // 31, (g >> 2) * 255 // 63, (b >> 3) * 255 // 31)


def textured_frame():
    """The last frame: a 320-pixel square at (100, 100) showing the texture, 40 pixels a texel."""
    picture = [[(0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    for y in range(100, 420):
        for x in range(100, 420):
            picture[y][x] = rgb(texel((x - 100) // 40, (y - 100) // 40))
    return picture, [[False] * WIDTH for _ in range(HEIGHT)]


def decode_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour_type = header[:4]
    assert depth == 8 and colour_type in (2, 6), header
    channels = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + predictor) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def rgb(argb):
    return ((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF)


def covered_pixels(triangle):
    """How many pixel centres of the surface a triangle covers, edges included."""
    q = [(round(x * 8), round(y * 8)) for x, y in triangle]
    xs, ys = [p[0] for p in q], [p[1] for p in q]
    count = 0
    for py in range(max(0, min(ys) // 8 - 1), min(HEIGHT, max(ys) // 8 + 2)):
        for px in range(max(0, min(xs) // 8 - 1), min(WIDTH, max(xs) // 8 + 2)):
            e = [(q[(i + 2) % 3][0] - q[(i + 1) % 3][0]) * (8 * py + 4 - q[(i + 1) % 3][1]) -
                 (q[(i + 2) % 3][1] - q[(i + 1) % 3][1]) * (8 * px + 4 - q[(i + 1) % 3][0])
                 for i in range(3)]
            count += all(v >= 0 for v in e) or all(v <= 0 for v in e)
    return count


def expected_frame(clear, triangles):
    """The expected picture and a mask of the pixels the fill rule may decide either way."""
    picture = [[rgb(clear)] * WIDTH for _ in range(HEIGHT)]
    either = [[False] * WIDTH for _ in range(HEIGHT)]
    for triangle in triangles:
        q = [(round(x * 8), round(y * 8)) for x, y, _ in triangle]  # eighths: exact integers
        colours = [rgb(c) for _, _, c in triangle]
        xs, ys = [p[0] for p in q], [p[1] for p in q]
        for py in range(max(0, min(ys) // 8 - 1), min(HEIGHT, max(ys) // 8 + 2)):
            cy = 8 * py + 4
            for px in range(max(0, min(xs) // 8 - 1), min(WIDTH, max(xs) // 8 + 2)):
                cx = 8 * px + 4
                e = []
                for i in range(3):
                    (ax, ay), (bx, by) = q[(i + 1) % 3], q[(i + 2) % 3]
                    e.append((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
                if not (all(v >= 0 for v in e) or all(v <= 0 for v in e)):
                    continue
                total = sum(e)
                picture[py][px] = tuple(
                    int(sum(e[i] * colours[i][k] for i in range(3)) / total + 0.5)
                    for k in range(3))
                if 0 in e:
                    either[py][px] = True
    return picture, either


class DrawingTest(unittest.TestCase):
    def test_frames_decode_to_the_independently_computed_pictures(self):
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "run.log")
            code, _, err = orvtest.run_loader(
                [os.path.join(orvtest.GUEST, "draw.xbe"), "--log", log, "--renderer", "soft",
                 "--window-hidden", "--debug-shots", "1"])
            text = orvtest.read_text(log)
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("thread T1: the entry point returned", text)
            shots = sorted(glob.glob(os.path.join(scratch, "run-pgraph-shot-*.png")))
            self.assertEqual(len(shots), len(FRAMES) + 2, text[-3000:])
            expected = [expected_frame(clear, triangles) for clear, triangles in FRAMES]
            expected.append(textured_frame())
            picture, either = expected_frame(*SIXTEEN_BIT)
            expected.append(([[as_r5g6b5(c) for c in row] for row in picture], either))
            for number, (shot, (picture, either)) in enumerate(zip(shots, expected)):
                width, height, rows = decode_png(shot)
                self.assertEqual((width, height), (WIDTH, HEIGHT))
                # One step of rounding; on the 16-bit surface one step of its coarser channels.
                tolerance = 1 if number < len(FRAMES) + 1 else 8
                edge_pixels, wrong = 0, []
                for y in range(HEIGHT):
                    for x in range(WIDTH):
                        if either[y][x]:
                            edge_pixels += 1
                            continue
                        got, want = rows[y][x], picture[y][x]
                        if any(abs(a - b) > tolerance for a, b in zip(got, want)):
                            wrong.append((x, y, got, want))
                self.assertEqual(wrong[:10], [], "frame %d: %d pixels differ" % (number,
                                                                                  len(wrong)))
                self.assertLess(edge_pixels, 200, "frame %d" % number)
            # The summary counts every triangle and every pixel written, the pixels on the
            # textured quad's diagonal twice (both of its triangles draw them).
            triangles = [t for _, frame in FRAMES + [SIXTEEN_BIT] for t in frame]
            outlines = [[(x, y) for x, y, _ in t] for t in triangles] + [
                [(100, 100), (420, 100), (420, 420)], [(100, 100), (420, 420), (100, 420)]]
            pixels = sum(covered_pixels(t) for t in outlines)
            self.assertIn("pgraph: rasterizer: %u triangles, %u pixels written; 0 primitives not "
                          "drawn (0 with non-XYZRHW position, 0 without surface, 0 points/lines)"
                          % (len(outlines), pixels), text)
            # The debug picture of the 16-bit frame reads the surface by its own format.
            self.assertRegex(text, r"PGRAPH: FLIP_STALL of frame 4 -> .*-pgraph-\d{3}\.png "
                                   r"\(720x480, 2 B/pixel, physical 0x")
            # The texture stage's dump, written at the quad's begin.
            dump = os.path.join(scratch, "run-pgraph-tex00.png")
            self.assertIn("PGRAPH: texture stage 0 (format 0x06 swizzle, 8x8, physical 0x", text)
            width, height, rows = decode_png(dump)
            self.assertEqual((width, height), (8, 8))
            self.assertEqual(rows, [[rgb(texel(x, y)) for x in range(8)] for y in range(8)])


if __name__ == "__main__":
    unittest.main()
