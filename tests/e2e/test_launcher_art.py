#!/usr/bin/env python3
"""orv-launcher with an imported game whose folder holds the art archive: the Play page's
screenshot shows the archive's emblem instead of the ink landscape and the text logo; a damaged
archive keeps them and says why on standard error."""

import os
import shutil
import struct
import tempfile
import unittest

import orvtest
from test_launcher_shots import read_bmp

FIXTURE = os.path.join(orvtest.BIN, "testing", "write_art_fixture")


def minimal_xbe():
    """The smallest XBE the launcher takes for a game: magic, base, certificate address."""
    data = bytearray(4096)
    data[0:4] = b"XBEH"
    struct.pack_into("<I", data, 0x104, 0x10000)
    struct.pack_into("<I", data, 0x118, 0x10200)
    return bytes(data)


class LauncherArt(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="orv-launcher-art-")
        self.program = os.path.join(self.dir, "orv-launcher")
        shutil.copy(os.path.join(orvtest.BIN, "orv-launcher"), self.program)
        self.game = os.path.join(self.dir, "game")
        os.makedirs(self.game)
        xbe = os.path.join(self.game, "default.xbe")
        with open(xbe, "wb") as f:
            f.write(minimal_xbe())
        with open(os.path.join(self.dir, "orv.ini"), "wb") as f:
            f.write(b"\xff\xfe" + ("[game]\r\nxbe=%s\r\n" % xbe).encode("utf-16-le"))
        self.env = {"HOME": self.dir, "ORV_DATA": os.path.join(self.dir, "data"),
                    "DISPLAY": None, "WAYLAND_DISPLAY": None, "LANG": "C"}

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_archive(self, kind):
        rc, out, err = orvtest.run(FIXTURE, (self.game, kind))
        self.assertEqual(rc, 0, err)

    def shot(self, name, *args):
        path = os.path.join(self.dir, name + ".bmp")
        rc, out, err = orvtest.run(self.program, ("--shot", path, "--lang", "en") + args,
                                   env=self.env, timeout=300)
        self.assertEqual(rc, 0, err)
        return read_bmp(path)[2], err

    def test_the_archives_art_replaces_the_landscape_unless_damaged(self):
        self.write_archive("good")
        pixels, err = self.shot("art")
        self.assertNotIn("not available", err)
        # The first slide is the emblem, 540 units tall with its centre at x 910 from y 44: its
        # bright disc (0xE0C080 at (219, 164) of 512) plus the paper (19, 17, 15).
        self.assertEqual(pixels[217][871], 0xF3D18F)
        self.assertEqual(pixels[395][1100], 0x23313F)
        # The text logo is gone, and the game's logo is faded out while the emblem shows: the
        # hero's place holds nothing bright.
        def brightest(p, scale):
            return max(p[int(y * scale)][int(x * scale)] >> 8 & 0xFF
                       for y in range(100, 250, 2) for x in range(86, 600, 2))
        self.assertLess(brightest(pixels, 1), 0x20)

        # A damaged archive: the landscape and the text logo, the damage explained on standard
        # error. (At 72 DPI: the landscape is slow to render here.)
        self.write_archive("wrapping")
        damaged, err = self.shot("damaged", "--dpi", "72")
        self.assertIn("orv-launcher: game art: demo.afs: demo.spr: entry past the end of the file",
                      err)
        self.assertIn("orv-launcher: game art: emblem not available", err)
        self.assertGreater(brightest(damaged, 0.75), 0xC0)
        self.assertNotEqual(damaged[int(217 * 0.75)][int(871 * 0.75)], 0xF3D18F)


if __name__ == "__main__":
    unittest.main()
