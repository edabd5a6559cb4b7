"""Runs of guest programs: the boot thread, guest threads, kernel calls, their log and the stops."""
import os
import re
import unittest

import orvtest
from orvtest import xbe_layout as L

STOP_LINE = re.compile(r"^==== STOP (\w+) \((\d)\) at \d+\.\d{3} s: (.*)$", re.M)


def guest(name):
    return os.path.join(orvtest.GUEST, name + ".xbe")


def run_guest(scratch, xbe, *options):
    log = os.path.join(scratch, "run.log")
    code, out, err = orvtest.run_loader([xbe, "--log", log] + list(options))
    return code, orvtest.read_text(log)


def stop_of(text):
    stops = STOP_LINE.findall(text)
    assert len(stops) == 1, text
    return stops[0]


class BootTest(unittest.TestCase):
    def test_entry_point_that_returns_ends_the_run(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("returns"))
            self.assertEqual(code, 0)
            self.assertEqual(stop_of(text),
                             ("OK", "0", "the entry point and all Xbox threads finished"))
            self.assertIn("---- jumping to the entry point 0x", text)
            self.assertIn("thread T1: the entry point returned", text)
            self.assertRegex(text, r"\nXbox threads:\n  T1 \(tid \d+\): finished\n")
            self.assertTrue(text.endswith("==== END\n"))

    def test_threads_see_their_xbox_structures_through_fs(self):
        # Each thread checks its structures and ends with the number of the first failed check.
        for name in ("threads_notls", "threads_tls"):
            with orvtest.Scratch() as scratch:
                code, text = run_guest(scratch, guest(name))
                self.assertEqual(code, 0, text)
                self.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", text)
                self.assertIn("thread T2: PsTerminateSystemThread(0x00000000)", text)
        self.assertIn("TLS 52, extension 0", text)  # the TLS guest's worker

    def test_demo_runs_its_worker(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("demo_short"))
            self.assertEqual(code, 0, text)
            self.assertRegex(text, r"PsCreateSystemThreadEx: T2 tid \d+, start 0x[0-9A-F]{8} "
                                   r"ctx 0x00C0FFEE system 0x00000000, stack 0x10000, TLS 52, "
                                   r"extension 0")
            self.assertIn("thread T2: the routine returned", text)
            self.assertRegex(text, r"\] T2 @[0-9A-F]{8} 124 KeQueryBasePriorityThread\(0x[0-9A-F]{8}\)"
                                   r" -> 0x00000001\n")


class KernelCallTest(unittest.TestCase):
    def test_unimplemented_export_stops_the_run(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("unimplemented_call"))
            self.assertEqual(code, 2)
            reason, _, message = stop_of(text)
            self.assertEqual(reason, "UNIMPLEMENTED")
            self.assertRegex(message, r"^first unimplemented call: 362 RtlSprintf\(0x[0-9A-F]{8}, "
                                      r".*, \.\.\.\) from 0x[0-9A-F]{8}$")
            self.assertRegex(text,
                             r"\n\[1\] T1 @[0-9A-F]{8} 362 RtlSprintf\(.*\) -> NOT IMPLEMENTED\n")

    def test_lenient_run_goes_on_and_names_the_export(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("unimplemented_call"), "--lenient")
            self.assertEqual(code, 0)
            self.assertIn("options: max-calls 200000, timeout 60 s, idle 10 s, lenient", text)
            self.assertRegex(text, r"\n +1 +362 RtlSprintf +NOT IMPLEMENTED\n")
            self.assertIn("summary: first unimplemented: 362 RtlSprintf", text)

    def test_thread_local_data_reported_through_debug_print(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("tls"))
            self.assertEqual(code, 0, text)
            self.assertRegex(text, r"\n    \u00b7 DbgPrint: tls: thread copy ok \(index -\d+\)\n")

    def test_tls_index_outside_the_image_is_not_written(self):
        xbe = L.Xbe.read(guest("tls"))
        directory = xbe.offset_of(xbe.u32(L.TLS_ADDRESS), L.TLS_DIRECTORY_SIZE)
        xbe.patch(directory + L.TLS_INDEX_ADDRESS, 0x7FFF0000)
        with orvtest.Scratch() as scratch:
            path = os.path.join(scratch, "tls-index.xbe")
            xbe.write(path)
            code, text = run_guest(scratch, path)
            self.assertIn("tls: index address 0x7FFF0000 outside the image; not set", text)
            self.assertIn("DbgPrint: tls: index not set", text)
            self.assertEqual(stop_of(text)[0], "OK", text)
            self.assertEqual(code, 0)

    def test_hostile_tls_directory_stops_with_usage(self):
        # A data range outside the image was copied into every thread's TLS area from the
        # loader's own code, and a huge zero fill made every thread cost gigabytes.
        cases = (((0x7FFF0000, 0x7FFF0100, 0), "TLS data [0x7FFF0000, 0x7FFF0100) reversed or "
                                               "outside the image"),
                 ((None, None, 0x40000000), "TLS of 0x400000"))
        for (start, end, zero_fill), message in cases:
            xbe = L.Xbe.read(guest("tls"))
            directory = xbe.offset_of(xbe.u32(L.TLS_ADDRESS), L.TLS_DIRECTORY_SIZE)
            fields = list(xbe.tls_fields())
            fields[0] = fields[0] if start is None else start
            fields[1] = fields[1] if end is None else end
            fields[4] = zero_fill
            for i, value in enumerate(fields):
                xbe.patch(directory + 4 * i, value)
            with orvtest.Scratch() as scratch:
                path = os.path.join(scratch, "tls.xbe")
                xbe.write(path)
                code, text = run_guest(scratch, path)
                self.assertEqual(code, 1, text)
                reason, _, stop_message = stop_of(text)
                self.assertEqual(reason, "USAGE")
                self.assertTrue(stop_message.startswith("invalid XBE: " + message), stop_message)
                self.assertNotIn("---- jumping to the entry point", text)

    def test_max_calls(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("demo_short"), "--max-calls", "1")
            self.assertEqual(code, 4)
            self.assertEqual(stop_of(text)[2], "--max-calls 1 reached")
            self.assertRegex(text, r"\n\[1\] T1 @[0-9A-F]{8} 255 PsCreateSystemThreadEx\(")
            self.assertNotIn("\n[2] ", text)

    def test_log_cap_and_minimal_detail(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("demo_short"), "--log-cap", "1")
            self.assertEqual(code, 0)
            self.assertEqual(len(re.findall(r"\n\[\d+\] T\d @\w+ 246 ObReferenceObjectByHandle",
                                            text)), 1)
            self.assertIn("    \u00b7 ObReferenceObjectByHandle: more than 1 calls; from here on "
                          "they are only counted", text)
            self.assertRegex(text, r"\n +2 +246 ObReferenceObjectByHandle")
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("demo_short"), "--log-detail", "minimal")
            self.assertEqual(code, 0)
            self.assertNotRegex(text, r"\n\[\d")
            self.assertIn("summary: 78 kernel calls", text)  # the demo chimes, then draws 30 frames

    def test_unknown_ordinal_in_the_thunk_table(self):
        with orvtest.Scratch() as scratch:
            xbe = L.Xbe.read(guest("demo_short"))
            thunk = xbe.decode()[1]
            xbe.patch(xbe.offset_of(thunk), 0x80000201)
            bad = os.path.join(scratch, "bad.xbe")
            xbe.write(bad)
            code, text = run_guest(scratch, bad)
            self.assertEqual(code, 1)
            self.assertIn("thunk: slot 0x%08X = 0x80000201 with no known export" % thunk, text)
            self.assertRegex(text, r"thunk: 0x%08X, \d+ functions \+ 0 variables linked, 1 unknown"
                             % thunk)
            self.assertEqual(stop_of(text), ("USAGE", "1", "the thunk imports unknown ordinals"))


class CrashTest(unittest.TestCase):
    def test_stack_overflow_gets_a_crash_report(self):
        with orvtest.Scratch() as scratch:
            code, text = run_guest(scratch, guest("stack_overflow"))
            self.assertEqual(code, 3)
            self.assertRegex(text, r"\n==== EXCEPTION ACCESS_VIOLATION \(0xC0000005\) at EIP "
                                   r"0x000[0-9A-F]{5}, thread T1, XBE code\n")
            self.assertEqual(stop_of(text)[0], "CRASH")


class LimitTest(unittest.TestCase):
    def test_idle_and_timeout_limits(self):
        cases = (
            (["--idle", "1"], "1 s without kernel calls (wait loop, blocked thread or long "
                              "computation)"),
            (["--idle", "0", "--timeout", "1"], "--timeout of 1 s expired"),
        )
        for options, message in cases:
            with orvtest.Scratch() as scratch:
                code, text = run_guest(scratch, guest("spin"), *options)
                self.assertEqual(code, 5)
                self.assertEqual(stop_of(text), ("TIMEOUT", "5", message))
                # The spinning boot thread is suspended and shown where it runs.
                self.assertRegex(text, r"\n  T1 \(tid \d+\): EIP 0x000[0-9A-F]{5} ESP 0x[0-9A-F]{8}"
                                       r" EAX .* \| ([0-9a-f]{2} ){16}\n     stack: ")


if __name__ == "__main__":
    unittest.main()
