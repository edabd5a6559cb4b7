"""orv-regress, the frame regression runner: the project's scenes match their table with both
renderers; a recorded table holds the hashes of the frames' pixels (computed here from the
pictures the program is known to draw); a frame that no longer matches is reported with the new
picture, the kept reference and a difference picture whose marks lie exactly where the two
differ; set-up faults end with code 2 and say what is wrong."""
import os
import re
import shutil
import struct
import unittest
import zlib

import orvtest
import test_drawing
import test_gl_render

REGRESS = os.path.join(orvtest.BIN, "orv-regress")
SOURCE = orvtest.SOURCE or os.path.join(os.path.dirname(__file__), "..", "..")
SCENES = os.path.join(SOURCE, "tests", "regress", "scenes.txt")
TABLE = os.path.join(SOURCE, "tests", "regress", "frames.txt")
MARK = (255, 0, 255)


def run_regress(*args):
    return orvtest.run(REGRESS, list(args), timeout=600)


def pixel_hash(width, height, rows):
    """64-bit FNV-1a of the red, green and blue bytes, row by row."""
    value = 0xCBF29CE484222325
    for row in rows:
        for pixel in row:
            for byte in pixel:
                value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%dx%d:%016x" % (width, height, value)


def write_png(path, rows):
    """8-bit RGB, filter type 0, stored deflate blocks: the layout orv writes."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))


def table_rows(path):
    rows = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith("#"):
                rows[(words[0], words[1], int(words[2]))] = words[3]
    return rows


class RegressTest(unittest.TestCase):
    def test_the_projects_scenes_match_their_table_with_both_renderers(self):
        code, out, err = run_regress("--xbe-folder", orvtest.GUEST, SCENES, TABLE)
        self.assertEqual(code, 0, out + err)
        checked = set()
        for line in out.splitlines()[:-1]:
            words = line.split()
            self.assertEqual(words[0], "ok", line)
            checked.add((words[1], words[2], int(words[3])))
        self.assertEqual(checked, set(table_rows(TABLE)))
        self.assertEqual({renderer for _, renderer, _ in checked}, {"soft", "gl"})
        self.assertRegex(out.splitlines()[-1],
                         r"^orv-regress: (\d+) frames: \1 ok, 0 differ, 0 missing$")

    def test_a_recorded_table_finds_a_changed_frame_and_shows_where(self):
        expected = test_gl_render.expected_frames()
        with orvtest.Scratch() as scratch:
            # A scene list beside its XBE, which it names by a relative path.
            shutil.copy(os.path.join(orvtest.GUEST, "gl_clears.xbe"), scratch)
            scenes = os.path.join(scratch, "scenes.txt")
            with open(scenes, "w") as f:
                f.write("# the clears\nclears  gl_clears.xbe  3,1\n")
            table = os.path.join(scratch, "frames.txt")
            kept = os.path.join(scratch, "kept")
            out_dir = os.path.join(scratch, "out")
            common = ["--renderer", "soft", "--keep-pictures", kept, "--out", out_dir]
            code, out, err = run_regress("--record", *common, scenes, table)
            self.assertEqual(code, 0, out + err)
            # Frame 1: the rasteriser clears the green-only rectangle (to white) in every channel.
            first = [row[:] for row in expected[0]]
            test_gl_render.fill(first, *test_gl_render.GREEN_ONLY, (255, 255, 255))
            want = {("clears", "soft", 1): pixel_hash(720, 480, first),
                    ("clears", "soft", 3): pixel_hash(720, 480, expected[2])}
            self.assertEqual(table_rows(table), want)
            self.assertEqual(sorted(os.listdir(kept)), ["clears-soft-f1.png", "clears-soft-f3.png"])

            # The reference of frame 3 gets a rectangle the new frame lacks, and its row a hash
            # of that picture: only frame 3 differs, inside the rectangle.
            reference = [row[:] for row in expected[2]]
            box = (200, 100, 263, 131)  # x0, y0, x1, y1 inclusive
            test_gl_render.fill(reference, *box, (1, 2, 3))
            write_png(os.path.join(kept, "clears-soft-f3.png"), reference)
            with open(table, "r+") as f:
                text = f.read()
                f.seek(0)
                f.write(text.replace(want[("clears", "soft", 3)],
                                     pixel_hash(720, 480, reference)))
            code, out, err = run_regress(*common, scenes, table)
            self.assertEqual(code, 1, out + err)
            lines = out.splitlines()
            self.assertEqual(lines[0], "ok clears soft 1 " + want[("clears", "soft", 1)])
            self.assertEqual(lines[1], "DIFF clears soft 3 table %s new %s (2048 pixels differ)"
                             % (pixel_hash(720, 480, reference), want[("clears", "soft", 3)]))
            self.assertEqual(lines[2], "orv-regress: 2 frames: 1 ok, 1 differ, 0 missing")
            self.assertEqual(sorted(os.listdir(out_dir)), ["clears-soft-f3-diff.png",
                                                           "clears-soft-f3-new.png",
                                                           "clears-soft-f3-ref.png"])
            stem = os.path.join(out_dir, "clears-soft-f3-")
            self.assertEqual(test_drawing.decode_png(stem + "new.png")[2], expected[2])
            self.assertEqual(test_drawing.decode_png(stem + "ref.png")[2], reference)
            width, height, diff = test_drawing.decode_png(stem + "diff.png")
            self.assertEqual((width, height), (720, 480))
            wrong = [(x, y) for y in range(height) for x in range(width)
                     if diff[y][x] != (MARK if box[0] <= x <= box[2] and box[1] <= y <= box[3]
                                       else tuple(c // 4 for c in expected[2][y][x]))]
            self.assertEqual(wrong[:5], [], "%d pixels" % len(wrong))

    def test_set_up_faults_end_with_code_2_and_say_what(self):
        xbe = os.path.join(orvtest.GUEST, "gl_clears.xbe")
        good = "clears %s 1\n" % xbe
        row = "clears soft 1 1x1:0000000000000000\n"
        # (name, arguments with SCENES and TABLE standing for the two files, their texts, what
        # the message says)
        cases = [
            ("no arguments", [], None, None, r"^usage: orv-regress"),
            ("unknown option", ["--fast", "SCENES", "TABLE"], good, row,
             r"unknown option --fast\n\nusage:"),
            ("one file", ["SCENES"], good, row, r"expected SCENES and TABLE"),
            ("bad renderer", ["--renderer", "vulkan", "SCENES", "TABLE"], good, row,
             r"soft or gl, not \"vulkan\""),
            ("bad frames", ["SCENES", "TABLE"], "clears %s 0,2\n" % xbe, row,
             r"scenes\.txt: line 1: frames are numbers from 1"),
            ("open quote", ["SCENES", "TABLE"], 'clears %s 1 --input-script "t=1s\n' % xbe, row,
             r"line 1: a quote is not closed"),
            ("no XBE", ["SCENES", "TABLE"], "# none\nclears nothing.xbe 1\n", row,
             r"the XBE of scene \"clears\" is not there: .*nothing\.xbe"),
            ("no table", ["SCENES", "TABLE"], good, None, r"cannot read the table .*--record"),
            ("bad table", ["SCENES", "TABLE"], good, "\nclears hw 1 1x1:00\n",
             r"frames\.txt: line 2: unknown renderer \"hw\""),
            ("no loader", ["--loader", "TABLE.none", "SCENES", "TABLE"], good, row,
             r"no loader at"),
            ("unknown scene", ["--scene", "draws", "SCENES", "TABLE"], good, row,
             r"no scene \"draws\""),
        ]
        for name, args, scenes, table, message in cases:
            with self.subTest(name), orvtest.Scratch() as scratch:
                files = {"SCENES": os.path.join(scratch, "scenes.txt"),
                         "TABLE": os.path.join(scratch, "frames.txt")}
                for key, text in (("SCENES", scenes), ("TABLE", table)):
                    if text is not None:
                        with open(files[key], "w") as f:
                            f.write(text)
                args = [files.get(a, a.replace("TABLE", files["TABLE"])) for a in args]
                code, out, err = run_regress(*args)
                self.assertEqual(code, 2, out + err)
                self.assertRegex(out + err, re.compile(message, re.M))

if __name__ == "__main__":
    unittest.main()
