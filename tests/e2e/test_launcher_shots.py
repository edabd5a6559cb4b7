#!/usr/bin/env python3
"""orv-launcher's off-screen pictures: every page in both languages and the demo screens as
BMP files of the layout's size, each different from the others, with the layout's fixed bands in
their colours; the font report with and without the embedded faces; the emblem mask."""

import os
import shutil
import struct
import tempfile
import unittest

import orvtest

WIDTH, HEIGHT = 1240, 700


def read_bmp(path):
    """(width, height, pixels as 0xRRGGBB rows top-down) after checking the header."""
    with open(path, "rb") as f:
        data = f.read()
    magic, size, r1, r2, offset = struct.unpack_from("<2sIHHI", data, 0)
    header, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    assert magic == b"BM" and size == len(data) and r1 == 0 and r2 == 0 and offset == 54, path
    assert header == 40 and planes == 1 and bits == 32 and compression == 0, path
    assert height < 0, "rows must be stored from the top"
    height = -height
    assert size == 54 + width * height * 4
    pixels = []
    for y in range(height):
        row = data[54 + y * width * 4: 54 + (y + 1) * width * 4]
        pixels.append([row[x * 4 + 2] << 16 | row[x * 4 + 1] << 8 | row[x * 4] for x in range(width)])
    return width, height, pixels


class LauncherShots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The settings file lies next to the program: run a copy in a folder of its own.
        cls.dir = tempfile.mkdtemp(prefix="orv-launcher-")
        cls.program = os.path.join(cls.dir, "orv-launcher")
        shutil.copy(os.path.join(orvtest.BIN, "orv-launcher"), cls.program)
        cls.env = {"HOME": cls.dir, "ORV_DATA": os.path.join(cls.dir, "data"), "DISPLAY": None,
                   "WAYLAND_DISPLAY": None, "LANG": "C"}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def launch(self, *args):
        rc, out, err = orvtest.run(self.program, args, env=self.env, timeout=300)
        self.assertEqual(rc, 0, err)

    def shot(self, name, *args):
        path = os.path.join(self.dir, name + ".bmp")
        self.launch("--shot", path, *args)
        width, height, pixels = read_bmp(path)
        self.assertEqual((width, height), (WIDTH, HEIGHT), name)
        return pixels

    def test_every_page_and_screen_in_both_languages(self):
        pictures = {}
        for lang in ("en", "es"):
            for page in range(6):
                pictures[(lang, page)] = self.shot("page%d-%s" % (page, lang), "--page", str(page),
                                                   "--lang", lang)
            for demo in ("progress", "failure", "widgets"):
                pictures[(lang, demo)] = self.shot("demo-%s-%s" % (demo, lang), "--demo", demo,
                                                   "--lang", lang)
        keys = list(pictures)
        for i, a in enumerate(keys):
            for b in keys[i + 1:]:
                self.assertNotEqual(pictures[a], pictures[b], "%s and %s are the same picture" % (a, b))
        for (lang, page), pixels in pictures.items():
            self.assertEqual(pixels[4][1000], 0x151311, "top bar band")
            if page == 0 or page in ("progress", "failure"):
                self.assertEqual(pixels[696][1220], 0x100E0D, "footer band of %s" % (page,))
            elif isinstance(page, int):
                # The page header's rule at x 310: ink at opacity 26 over the background.
                self.assertNotEqual(pixels[650][310], pixels[650][309])
        # The log view, reached from the command line, is a page of its own.
        log_view = self.shot("log-view", "--page", "4", "--log-view")
        self.assertNotEqual(log_view, pictures[("en", 4)])

    def test_a_page_out_of_range_is_ignored_and_not_taken_for_an_option(self):
        play = self.shot("play", "--lang", "en")
        self.assertEqual(self.shot("page9", "--page", "9", "--lang", "en"), play)

    def test_dpi_sizes_the_screenshot_and_is_clamped_with_a_message(self):
        cases = (("144", (1860, 1050), ""),
                 ("20", (930, 525), "orv-launcher: --dpi 20: outside 72 to 480; 72 is used"))
        for dpi, size, message in cases:
            path = os.path.join(self.dir, "dpi-%s.bmp" % dpi)
            rc, out, err = orvtest.run(self.program, ("--shot", path, "--dpi", dpi), env=self.env,
                                       timeout=300)
            self.assertEqual(rc, 0, err)
            self.assertEqual(read_bmp(path)[:2], size, dpi)
            if message:
                self.assertIn(message, err)
            else:
                self.assertNotIn("orv-launcher: --dpi", err)

    def test_import_through_the_launcher_then_play_is_ready(self):
        image = os.path.join(orvtest.BIN, "..", "tests", "unit", "import_fixtures", "game.xiso")
        if not os.path.exists(image):
            self.skipTest("the import test images are not built")
        box = tempfile.mkdtemp(dir=self.dir)
        program = os.path.join(box, "orv-launcher")
        shutil.copy(self.program, program)
        shutil.copy(os.path.join(orvtest.BIN, "orv-loader"), os.path.join(box, "orv-loader"))
        data = os.path.join(box, "data")
        shot = os.path.join(box, "after-import.bmp")
        env = dict(self.env, ORV_DATA=data)
        rc, out, err = orvtest.run(program, ["--iso", image, "--shot", shot, "--shot-after-import",
                                             "--lang", "en"], env=env, timeout=600)
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.isfile(os.path.join(data, "game", "default.xbe")))
        with open(os.path.join(box, "orv.ini"), "rb") as f:
            settings = f.read()
        self.assertEqual(settings[:2], b"\xff\xfe")
        self.assertIn("xbe=" + os.path.join(data, "game", "default.xbe"),
                      settings[2:].decode("utf-16-le"))
        width, height, pixels = read_bmp(shot)
        # PLAY, enabled: the accent fill between the button's edge and its inner frame.
        self.assertEqual(pixels[616][966], 0xD23F2F)
        # Without the loader beside the launcher PLAY stays disabled.
        os.remove(os.path.join(box, "orv-loader"))
        rc, out, err = orvtest.run(program, ["--shot", shot], env=env, timeout=300)
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_bmp(shot)[2][616][966], 0x3A2320)

    def test_font_report(self):
        report = os.path.join(self.dir, "fonts.txt")
        self.launch("--fonts", report)
        with open(report, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text,
                         "body=Josefin Sans Light\nlabel=Josefin Sans SemiBold\n"
                         "display=Josefin Sans Thin\nkanji=Shippori Mincho B1 SemiBold\n")
        self.launch("--fonts", report, "--no-embedded-fonts")
        with open(report, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual([line.split("=")[0] for line in lines], ["body", "label", "display", "kanji"])
        self.assertEqual(lines[3], "kanji=none")
        self.assertNotIn("Josefin", lines[0])

    def test_emblem_mask(self):
        path = os.path.join(self.dir, "emblem.bmp")
        self.launch("--emblem-mask", path)
        width, height, pixels = read_bmp(path)
        self.assertEqual((width, height), (512, 512))
        lit = sum(1 for row in pixels for p in row if p)
        self.assertGreater(lit, 512 * 512 // 20)
        # Nothing in the corner kept for the seal's square, nor outside the shortened square.
        m = 512 * 14 // 100
        self.assertFalse(any(pixels[y][x] for y in range(512 - m // 3, 512) for x in range(512)))
        self.assertTrue(all(p in (0,) or (p >> 16) == (p >> 8 & 0xFF) == (p & 0xFF)
                            for row in pixels for p in row), "white on black only")


if __name__ == "__main__":
    unittest.main()
