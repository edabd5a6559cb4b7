"""The guest address space as the game finds it, and the image range's limits."""
import os
import shutil
import struct
import unittest

import orvtest
from orvtest import xbe_layout as L


def guest(name):
    return os.path.join(orvtest.GUEST, name + ".xbe")


class AddressSpaceTest(unittest.TestCase):
    def test_headers_the_game_sees(self):
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "run.log")
            code, _, _ = orvtest.run_loader([guest("image_layout"), "--log", log])
            text = orvtest.read_text(log)
            self.assertEqual(code, 0, text)
            self.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", text)
            self.assertIn("memory: fake xboxkrnl PE header at 0x80010000 (no INIT section)", text)
            self.assertIn("memory: image [0x00010000, 0x01000000) RWX; contiguous arena "
                          "[0x80000000, +0x4000000)", text)

    def test_image_size_limit(self):
        with open(guest("returns"), "rb") as f:
            data = bytearray(f.read())
        for size, code in ((0xFF0000, 0), (0xFF0001, 1)):
            with orvtest.Scratch() as scratch:
                struct.pack_into("<I", data, L.IMAGE_SIZE, size)
                xbe = os.path.join(scratch, "sized.xbe")
                with open(xbe, "wb") as f:
                    f.write(data)
                log = os.path.join(scratch, "run.log")
                result, _, _ = orvtest.run_loader([xbe, "--log", log])
                text = orvtest.read_text(log)
                self.assertEqual(result, code, text)
                if code:
                    self.assertIn("memory: image [0x00010000, 0x01000001) outside the reservation "
                                  "[0x00010000, 0x01000000)", text)
                    self.assertIn("==== STOP USAGE (1)", text)
                    self.assertIn(": could not prepare the image memory\n", text)

    def test_headers_larger_than_the_range_are_refused(self):
        with open(guest("returns"), "rb") as f:
            data = bytearray(f.read())
        headers = 0x1000000
        struct.pack_into("<I", data, L.HEADERS_SIZE, headers)
        data.extend(bytes(headers - len(data)))
        with orvtest.Scratch() as scratch:
            xbe = os.path.join(scratch, "headers.xbe")
            with open(xbe, "wb") as f:
                f.write(data)
            log = os.path.join(scratch, "run.log")
            code, _, _ = orvtest.run_loader([xbe, "--log", log])
            text = orvtest.read_text(log)
            self.assertEqual(code, 1, text)
            self.assertIn("memory: image [0x00010000, 0x01010000) outside the reservation "
                          "[0x00010000, 0x01000000)", text)
            self.assertIn(": could not prepare the image memory\n", text)

    def test_loader_linked_elsewhere_is_refused(self):
        with orvtest.Scratch() as scratch:
            folder = os.path.join(scratch, "bin")
            os.makedirs(folder)
            shutil.copy(os.path.join(orvtest.BIN, "testing", "elsewhere", "orv-loader"), folder)
            shutil.copy(os.path.join(orvtest.BIN, "liborv-core.so"), folder)
            log = os.path.join(scratch, "run.log")
            code, _, _ = orvtest.run(os.path.join(folder, "orv-loader"),
                                     [guest("returns"), "--log", log])
            text = orvtest.read_text(log)
            self.assertEqual(code, 1, text)
            self.assertIn("memory: 0x00010000 does not belong to the exe image at 0x00010000: was "
                          "orv-loader.exe launched linked with /BASE:0x10000 /FIXED?", text)
            self.assertIn(": could not prepare the image memory\n", text)


if __name__ == "__main__":
    unittest.main()
