"""Runs of the three sample programs of an independent homebrew SDK, read from ../shared/homebrew
beside the repository (skipped when that folder is absent, as on a user's clone; they are never
copied into the repository). Nobody here wrote them: they check the kernel against what real Xbox
programs expect. Without --lenient, any call of an export that is not built would stop the run as
UNIMPLEMENTED, so a run that goes on until its timeout used none."""
import os
import re
import unittest

import orvtest

HOMEBREW = os.path.normpath(os.path.join(
    orvtest.SOURCE or os.path.join(os.path.dirname(__file__), "..", ".."), "..", "shared",
    "homebrew"))
STOP_LINE = re.compile(r"^==== STOP (\w+) \((\d)\) at \d+\.\d{3} s: (.*)$", re.M)
DISTINCT = re.compile(r"^summary: (\d+) distinct functions called \((\d+) implemented\)$", re.M)
DELAY = re.compile(r"^\[\d+\] T(\d+) @([0-9A-F]{8}) 99 KeDelayExecutionThread\(", re.M)
LISTING = re.compile(r"^\[\d+\] T\d+ @[0-9A-F]{8} 207 NtQueryDirectoryFile\(.*\) -> "
                     r"(0x[0-9A-F]{8})$", re.M)
RUN_SECONDS = "8"


def run_homebrew(scratch, name):
    log = os.path.join(scratch, name + ".log")
    code, _, _ = orvtest.run_loader(
        [os.path.join(HOMEBREW, name + ".xbe"), "--log", log, "--timeout", RUN_SECONDS],
        env={"ORV_DATA": os.path.join(scratch, "data")})
    return code, orvtest.read_text(log)


@unittest.skipUnless(os.path.isdir(HOMEBREW),
                     "the homebrew programs are absent (%s): nothing to run" % HOMEBREW)
class HomebrewTest(unittest.TestCase):
    def assert_ran_until_the_timeout(self, code, text):
        """Every call implemented, no exception, the run still going when the timeout came."""
        self.assertNotIn("NOT IMPLEMENTED", text)
        self.assertNotIn("==== EXCEPTION", text)
        distinct, implemented = DISTINCT.search(text).groups()
        self.assertEqual(distinct, implemented)
        self.assertEqual(STOP_LINE.findall(text),
                         [("TIMEOUT", "5", "--timeout of %s s expired" % RUN_SECONDS)], text)
        self.assertEqual(code, 5)

    def assert_in_its_loop(self, text):
        """The program's main thread sleeps again and again at one place: its own loop."""
        sites = [site for thread, site in DELAY.findall(text) if thread == "2"]
        self.assertGreaterEqual(len(sites), 2, text)
        self.assertEqual(len(set(sites[-2:])), 1, text)

    def test_hello_reaches_its_loop(self):
        # It prints a line every 2 s; what it prints lands in the framebuffer, which the GPU
        # model shows once it is built (a screenshot check then).
        with orvtest.Scratch() as scratch:
            code, text = run_homebrew(scratch, "hello")
            self.assert_ran_until_the_timeout(code, text)
            self.assert_in_its_loop(text)

    def test_winapi_filefind_lists_the_c_drive(self):
        # C: is partition 2 of the virtual hard disk: a folder and two files, listed one per
        # call until "no more files" (0x80000006); then the program waits in its loop.
        with orvtest.Scratch() as scratch:
            partition = os.path.join(scratch, "data", "runs", "hdd", "partition2")
            os.makedirs(os.path.join(partition, "saves"))
            for name in ("xboxdash.xbe", "readme.txt"):
                with open(os.path.join(partition, name), "wb") as f:
                    f.write(b"x")
            code, text = run_homebrew(scratch, "winapi_filefind")
            self.assert_ran_until_the_timeout(code, text)
            self.assertIn("    \u00b7 link '\\??\\C:' -> '\\Device\\Harddisk0\\Partition2\\'\n",
                          text)
            self.assertIn("    \u00b7 file: '\\??\\C:\\' -> '%s' handle 0x" % partition, text)
            self.assertEqual(LISTING.findall(text), ["0x00000000"] * 3 + ["0x80000006"])
            self.assert_in_its_loop(text)

    def test_xaudio_starts_without_missing_calls(self):
        # It gets through its start-up and begins to program the audio hardware (its buffer
        # descriptors locked), then waits on the audio controller's registers, which no model
        # answers yet: it reaches no loop of its own until the audio model is built.
        with orvtest.Scratch() as scratch:
            code, text = run_homebrew(scratch, "xaudio")
            self.assert_ran_until_the_timeout(code, text)
            self.assertRegex(text, r"\] T2 @[0-9A-F]{8} 175 MmLockUnlockBufferPages\(")


if __name__ == "__main__":
    unittest.main()
