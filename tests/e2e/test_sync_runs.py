"""Runs of the synchronisation guests: waits, timers, DPCs, IRQL, structured exceptions, a
producer and consumer, and the guest-exit stops. Each guest thread ends with status 0 when all
its checks pass, or with the number of the first check that failed."""
import os
import re
import unittest

import orvtest

STOP_LINE = re.compile(r"^==== STOP (\w+) \((\d)\) at \d+\.\d{3} s: (.*)$", re.M)
TERMINATED = re.compile(r"^thread T(\d+): PsTerminateSystemThread\(0x([0-9A-F]{8})\)$", re.M)


def run_guest(name, *options):
    with orvtest.Scratch() as scratch:
        log = os.path.join(scratch, "run.log")
        code, _, _ = orvtest.run_loader(
            [os.path.join(orvtest.GUEST, name + ".xbe"), "--log", log] + list(options))
        return code, orvtest.read_text(log)


class GuestChecksTest(unittest.TestCase):
    def assert_all_threads_passed(self, name, threads, *options):
        code, text = run_guest(name, *options)
        self.assertEqual(STOP_LINE.findall(text),
                         [("OK", "0", "the entry point and all Xbox threads finished")], text)
        self.assertEqual(code, 0)
        ended = dict(TERMINATED.findall(text))
        self.assertEqual(sorted(ended), sorted(str(t) for t in range(1, threads + 1)), text)
        failed = {t: int(status, 16) for t, status in ended.items() if status != "00000000"}
        self.assertEqual(failed, {}, "thread: number of the failed check")
        return text

    def test_waits(self):
        # Synchronization event taken once then a timeout (0x102), relative timeouts rounded up,
        # 65 objects refused with 0xC000000D, wait-any and wait-all, semaphores, NT events.
        self.assert_all_threads_passed("waits", 2)

    def test_timers_and_dpcs(self):
        # A DPC inserted twice runs once; a periodic timer 100 ms late fires once, then on
        # cadence; HalGetInterruptVector(3) gives vector 51 and IRQL 23.
        text = self.assert_all_threads_passed("timers", 1)
        self.assertRegex(text, r"  T2 \(tid \d+\): loader internal thread \(DPC/timers\)\n")
        self.assertRegex(text, r"\] T1 @[0-9A-F]{8} 119 KeInsertQueueDpc\(0x[0-9A-F]{8}, "
                               r"0x00000033, 0x00000044\) -> 0x00000000\n")

    def test_raised_irql_excludes_other_threads(self):
        self.assert_all_threads_passed("irql", 2)

    def test_software_exception_reaches_the_game_handlers(self):
        text = self.assert_all_threads_passed("seh", 1)
        self.assertRegex(text, r"    \xb7 RtlRaiseException code 0xE0001234 at 0x[0-9A-F]{8}\n")

    def test_producers_and_consumers_hand_every_item_over_once(self):
        self.assert_all_threads_passed("producer_consumer", 5, "--max-calls", "0")

    def test_handle_objects(self):
        # Mutants: a release by a thread that does not own it (0xC0000046), previous counts -1
        # and 0, abandonment (0x80); a semaphore over its limit (0xC0000047); event clear and
        # pulse; object names; handles of the wrong kind (0xC0000024).
        text = self.assert_all_threads_passed("nt_objects", 4)
        self.assertRegex(text, r"\] T2 @[0-9A-F]{8} 221 NtReleaseMutant\(0x[0-9A-F]{8}, "
                               r"0x[0-9A-F]{8}\) -> 0xC0000046\n")
        self.assertRegex(text, r"\] T1 @[0-9A-F]{8} 222 NtReleaseSemaphore\(0x[0-9A-F]{8}, 1, "
                               r"0x[0-9A-F]{8}\) -> 0xC0000047\n")

    def test_thread_primitives(self):
        # KeGetCurrentThread against fs:[0x28] on five threads, interlocked increments from four
        # threads at once, a try-enter of a section another thread holds, RtlZeroMemory's range.
        text = self.assert_all_threads_passed("thread_primitives", 8, "--max-calls", "0")
        self.assertRegex(text, r"\] T1 @[0-9A-F]{8} 54 InterlockedExchange\(0x[0-9A-F]{8}, "
                               r"0x0000004D\) -> 0x00000005\n")
        self.assertRegex(text, r"\] T\d @[0-9A-F]{8} 306 RtlTryEnterCriticalSection\("
                               r"0x[0-9A-F]{8}\) -> 0x00000000\n")


class GuestExitTest(unittest.TestCase):
    def test_guest_ends_the_run(self):
        for name, message in (
                ("firmware", "HalReturnToFirmware(1)"),
                ("bugcheck", "KeBugCheckEx(0xDEAD0001, 0x00000001, 0x00000022, 0x00000333, "
                             "0x00004444)")):
            with self.subTest(name=name):
                code, text = run_guest(name)
                self.assertEqual(code, 6)
                self.assertEqual(STOP_LINE.findall(text), [("GUEST_EXIT", "6", message)])


if __name__ == "__main__":
    unittest.main()
