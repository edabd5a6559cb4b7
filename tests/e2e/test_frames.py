"""Runs of guest programs that end frames with FLIP_STALL: the pacer holds them to the 60 Hz
vblank (or to its timer when the game never enables vblanks) and lets them run free with
--no-pacing; the watchdog reports once when frames stop for 3 s; --dump-ram writes snapshots at
the listed frames; surfaces that are not 32-bit are converted for the presenter or refused; a
Direct3D asleep with the GPU idle is not rescued in software mode.
Timings are compared with generous bounds: the machine may be loaded."""
import os
import re
import struct
import unittest

import orvtest
from test_drawing import decode_png

DETAIL = "    \u00b7 "
STOP_OK = re.compile(r"^==== STOP OK \(0\) at ", re.M)
FRAMES = re.compile(r"frames: (\d+) frames in (\d+) ms")
FRAME_MS = 1000.0 / 60


def run_guest(scratch, name, *options):
    log = os.path.join(scratch, "run.log")
    code, _, err = orvtest.run_loader([os.path.join(orvtest.GUEST, name + ".xbe"), "--log", log] +
                                      list(options))
    return code, orvtest.read_text(log), err


def frames_and_ms(test, text):
    found = FRAMES.search(text)
    test.assertIsNotNone(found, text[-3000:])
    return int(found.group(1)), int(found.group(2))


class FramePacingTest(unittest.TestCase):
    def test_paced_frames_keep_to_sixty_a_second_by_vblank_or_timer(self):
        for program in ("frames_vblank", "frames_timer"):
            with self.subTest(program), orvtest.Scratch() as scratch:
                code, text, err = run_guest(scratch, program)
                self.assertEqual(code, 0, err + text[-3000:])
                frames, ms = frames_and_ms(self, text)
                # Never faster than one frame per 1/60 s (a late vblank may let two through
                # close together, hence the margin); slower only as far as a loaded machine goes.
                self.assertGreaterEqual(ms, 0.85 * frames * FRAME_MS, text[-2000:])
                self.assertLessEqual(ms, 4 * frames * FRAME_MS, text[-2000:])

    def test_without_pacing_frames_run_as_fast_as_they_can(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "frames_vblank")
            self.assertEqual(code, 0, err + text[-3000:])
            _, paced = frames_and_ms(self, text)
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "frames_vblank", "--no-pacing")
            self.assertEqual(code, 0, err + text[-3000:])
            _, unpaced = frames_and_ms(self, text)
        self.assertLess(unpaced * 2, paced, "paced %u ms, unpaced %u ms" % (paced, unpaced))


class WatchdogTest(unittest.TestCase):
    def test_the_watchdog_reports_once_when_frames_stop_for_3_s(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "frames_stall")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertRegex(text, STOP_OK)
            reports = re.findall(r"^pgraph: watchdog: no FLIP_STALL for 3 s \(frame 10, (\d+) "
                                 r"kicks\)$", text, re.M)
            self.assertEqual(len(reports), 1, text[-4000:])
            kicks = int(reports[0])
            # The report comes during the pause, after the frames, with the last kicks in it.
            self.assertLess(text.find("frames: 10 frames in"), text.find("pgraph: watchdog:"))
            self.assertLess(text.find("pgraph: watchdog:"), text.find("frames: stalled for"))
            self.assertRegex(text, r"pgraph: watchdog: queue GET (0x[0-9A-F]{8}) PUT \1 busy 0 "
                                   r"running 0; pusher at \1, method 0x0134 count 0, subroutine 0 "
                                   r"\(return 0x00000000\), \d+ words\n")
            self.assertEqual(len(re.findall(r"^pgraph: watchdog: kick -\d+: ", text, re.M)),
                             min(kicks, 16))
            self.assertIn("pgraph: watchdog: kick -1: GET ", text)


class StallRescueTest(unittest.TestCase):
    def test_in_software_mode_a_sleeping_direct3d_is_left_to_its_timeout(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "stall_rescue")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertNotIn("D3D_g_pDevice not found", text)
            # Many vblanks passed with the wait asleep and the GPU idle: no rescue all the same.
            vblanks = re.search(r"nv2a: accesses per block \(reads/writes\), (\d+) vblanks", text)
            self.assertIsNotNone(vblanks, text[-3000:])
            self.assertGreater(int(vblanks.group(1)), 6)
            self.assertIn("stall_rescue: the wait ended with 0x00000102", text)
            self.assertNotIn("pgraph: stall rescue:", text)
            self.assertIn("stall rescue: 0 kicks of D3D's put, 0 waits woken", text)


class RamSnapshotTest(unittest.TestCase):
    def test_dump_ram_writes_snapshots_at_the_listed_frames_only(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "frames_vblank", "--no-pacing", "--dump-ram",
                                        "2,0x5")
            self.assertEqual(code, 0, err + text[-3000:])
            names = sorted(n for n in os.listdir(scratch) if "-ram-" in n)
            self.assertEqual(names, ["run-ram-000002.bin", "run-ram-000005.bin"])
            for name in names:
                path = os.path.join(scratch, name)
                self.assertRegex(text, re.escape(DETAIL + "RAM dump: ") + r"\d+ MB -> " +
                                 re.escape(path) + "\n")
                # Records of address, length and bytes; the game image comes first.
                with open(path, "rb") as f:
                    address, length = struct.unpack("<II", f.read(8))
                self.assertGreaterEqual(address, 0x10000)
                self.assertLess(address, 0x1000000)
                self.assertTrue(0 < length <= 65536, length)


class SurfaceFormatTest(unittest.TestCase):
    def test_a_16_bit_surface_is_converted_and_one_without_a_picture_refused(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "surface16", "--renderer", "soft",
                                        "--window-hidden", "--debug-shots", "1")
            self.assertEqual(code, 0, err + text[-3000:])
            shot = os.path.join(scratch, "run-pgraph-shot-00001.png")
            self.assertIn(DETAIL + "gfx: capture of frame 1 -> %s (" % shot, text)
            width, height, rows = decode_png(shot)
            self.assertEqual((width, height), (720, 480))
            blue, red = (0, 0, 255), (255, 0, 0)
            for x, y, colour in ((0, 0, blue), (359, 239, blue), (360, 0, red), (0, 240, red),
                                 (719, 479, red)):
                self.assertEqual(rows[y][x], colour, (x, y))
            self.assertEqual(text.count("gfx: the presentable surface has colour format 10, "
                                        "which cannot be shown; its frames are not presented\n"),
                             1)


if __name__ == "__main__":
    unittest.main()
