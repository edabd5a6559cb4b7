"""Guest runs of the memory, settings, hardware, debug and hashing services."""
import os
import re
import unittest

import orvtest


def run_guest(name, *options):
    with orvtest.Scratch() as scratch:
        log = os.path.join(scratch, "run.log")
        code, out, err = orvtest.run_loader(
            [os.path.join(orvtest.GUEST, name + ".xbe"), "--log", log] + list(options))
        return code, orvtest.read_text(log)


def call_line(ordinal, name, args, result):
    return re.compile(r"\n\[\d+\] T1 @[0-9A-F]{8} %d %s\(%s\) -> %s\n"
                      % (ordinal, name, re.escape(args), result))


class MemoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.code, cls.text = run_guest("memory")

    def test_every_check_passes(self):
        # The guest ends with the number of its first failed check.
        self.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", self.text)
        self.assertEqual(self.code, 0, self.text)

    def test_physical_addresses(self):
        for address, physical in (("0x80123000", "0x00123000"), ("0x00012345", "0x06012345"),
                                  ("0xD0001000", "0x50001000")):
            self.assertRegex(self.text, call_line(173, "MmGetPhysicalAddress", address, physical))

    def test_refusals_are_logged_with_their_status(self):
        self.assertIn("    \u00b7 VirtualAlloc(0x00401234, 0x100, 0x2000, 0x4) failed: ", self.text)
        self.assertRegex(self.text, r"184 NtAllocateVirtualMemory\(0x[0-9A-F]{8}, 0, "
                                    r"0x[0-9A-F]{8}, 0x00002000, 4\) -> 0xC0000018\n")
        self.assertRegex(self.text, r"199 NtFreeVirtualMemory\(0, 0, 0x00008000\) -> 0xC000000D\n")
        # The GPU's instance memory is the top megabyte, committed by the GPU model at start-up.
        self.assertNotIn("MmClaimGpuInstanceMemory: could not commit", self.text)
        self.assertRegex(self.text, call_line(168, "MmClaimGpuInstanceMemory", "0x00004800, 0",
                                              "0x83FF0000"))
        self.assertRegex(self.text, call_line(165, "MmAllocateContiguousMemory", "0", "0x00000000"))


class SettingsTest(unittest.TestCase):
    CASES = (
        # guest, options, the guest's line
        ("console_settings", (), "video flags 0x0, AV 0x400101, language 1, DVD region 1, "
                                 "AV region 0x00400100, game region 1"),
        ("console_settings", ("--widescreen",), "video flags 0x10000, AV 0x410101, language 1, "
                                                "DVD region 1, AV region 0x00400100, game region 1"),
        ("console_settings_pal", (), "video flags 0x400000, AV 0xC00301, language 1, "
                                     "DVD region 2, AV region 0x00800300, game region 4"),
        ("console_settings_pal", ("--widescreen",), "video flags 0x410000, AV 0xC10301, "
                                                    "language 1, DVD region 2, "
                                                    "AV region 0x00800300, game region 4"),
    )

    def test_video_settings_by_region_and_widescreen(self):
        for name, options, line in self.CASES:
            with self.subTest(name=name, options=options):
                code, text = run_guest(name, *options)
                self.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", text)
                self.assertEqual(code, 0, text)
                # The carriage return and line feed at the end are not in the line.
                self.assertIn("    \u00b7 DbgPrint: %s\n" % line, text)

    def test_log_lines_of_settings_hardware_and_debug(self):
        code, text = run_guest("console_settings", "--widescreen")
        for line in ("    \u00b7 ExQueryNonVolatileSetting(VIDEO_FLAGS) = 0x10000",
                     "    \u00b7 ExQueryNonVolatileSetting(XC_MAX_ALL) = 0x0",
                     "    \u00b7 ExQueryNonVolatileSetting: unknown index 0xD",
                     "    \u00b7 ExQueryNonVolatileSetting(?) = 0x0",
                     "    \u00b7 PCI read bus 1 slot 0 reg 0x10 len 8",
                     "    \u00b7 PCI write bus 0 slot 2 reg 0x4C len 4",
                     "    \u00b7 DbgBreakPoint: ignored",
                     "    \u00b7 DbgPrint: [(bad pointer)] [ab    ] [xy] [  -42] [0000BEEF] "
                     "[-5000000000] [k%] []\n"):
            self.assertIn(line, text)
        # A null format prints nothing.
        self.assertEqual(text.count("DbgPrint: "), 2)


class SmbusTest(unittest.TestCase):
    def test_devices_answer_and_the_controller_powers_off(self):
        # The guest powers the console off only once all its checks have passed; a failed check
        # ends its thread with the check's number and the run with OK instead.
        code, text = run_guest("smbus")
        self.assertNotIn("PsTerminateSystemThread", text)
        self.assertEqual(code, 6, text)
        self.assertIn("==== STOP GUEST_EXIT (6)", text)
        self.assertIn(": SMBus: system controller power off\n", text)
        for line in ("    \u00b7 LED sequence 0xF0\n", "    \u00b7 LED mode 0x01\n",
                     "    \u00b7 SMBus read: no device at 0xD4\n",
                     "    \u00b7 SMBus write: no device at 0xD4\n"):
            self.assertIn(line, text)


class HashTest(unittest.TestCase):
    def test_published_digests(self):
        code, text = run_guest("hashes")
        self.assertEqual(code, 0, text)
        digests = dict(re.findall(r"DbgPrint: (\S+) ([0-9a-f]{40})\n", text))
        self.assertEqual(digests, {
            "sha1-abc": "a9993e364706816aba3e25717850c26c9cd0d89d",
            "sha1-448": "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
            "sha1-million": "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
            "sha1-empty": "da39a3ee5e6b4b0d3255bfef95601890afd80709",
            "hmac-1": "b617318655057264e28bc0b6fb378c8ef146be00",
            "hmac-2": "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
            "hmac-3": "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
            "hmac-6": "aa4ae5e15272d00e95705637ce8a3b55ed402112",
            "hmac-7": "e8e99d0f45237d786d6bbaa7965c7808bbff1a91",
        })


if __name__ == "__main__":
    unittest.main()
