"""Runs of guest programs that touch Xbox hardware or fault: traced RAM, skipped privileged
instructions and the note budget, crash reports with and without a symbol file, and the strict
mode."""
import os
import re
import struct
import unittest

import orvtest

STOP_LINE = re.compile(r"^==== STOP (\w+) \((\d)\) at \d+\.\d{3} s: (.*)$", re.M)
DETAIL = "    \u00b7 "
NOTE = re.compile(r"^    \u00b7 (MMIO (read|write) |port I/O: |privileged instruction )", re.M)


def guest(name):
    return os.path.join(orvtest.GUEST, name + ".xbe")


def run_guest(scratch, name, *options):
    log = os.path.join(scratch, "run.log")
    code, _, err = orvtest.run_loader([guest(name), "--log", log] + list(options))
    return code, orvtest.read_text(log), err


def stop_of(text):
    stops = STOP_LINE.findall(text)
    assert len(stops) == 1, text
    return stops[0]


def pe_functions(name, functions_only=True):
    """Addresses of the functions (or of all symbols) in the guest's linked program, from its
    COFF symbol table."""
    with open(os.path.join(orvtest.GUEST, "tests", name + ".dir", name + ".exe"), "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, symbols_at, symbol_count, optional_size = struct.unpack_from("<2xHxxxxIIH", data,
                                                                           pe + 4)
    image_base = struct.unpack_from("<I", data, pe + 24 + 28)[0]
    section_table = pe + 24 + optional_size
    addresses = [struct.unpack_from("<I", data, section_table + 40 * i + 12)[0]
                 for i in range(sections)]
    strings = symbols_at + 18 * symbol_count
    functions = {}
    i = 0
    while i < symbol_count:
        entry = symbols_at + 18 * i
        short, long_at, value, section, kind, _, aux = struct.unpack_from("<IIIhHBB", data, entry)
        if short == 0:
            raw = data[strings + long_at:data.index(b"\0", strings + long_at)]
        else:
            raw = data[entry:entry + 8].rstrip(b"\0")
        if (kind == 0x20 or not functions_only) and section > 0:
            functions[raw.decode().lstrip("_")] = image_base + addresses[section - 1] + value
        i += 1 + aux
    return functions


class TracedRamTest(unittest.TestCase):
    def test_apu_registers_privileged_instructions_and_the_note_budget(self):
        with orvtest.Scratch() as scratch:
            code, text, _ = run_guest(scratch, "hardware_access")
            self.assertEqual(code, 0, text)
            self.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", text)
            for name in ("CLI", "STI", "WBINVD"):
                self.assertRegex(text, r"\n    \u00b7 privileged instruction %s from EIP "
                                       r"0x[0-9A-F]{8}: skipped\n" % name)
            self.assertRegex(text, r"\n    \u00b7 port I/O: OUT 0x0080 from EIP 0x[0-9A-F]{8} "
                                   r"\(skipped\)\n")
            self.assertRegex(text, r"\n    \u00b7 MMIO read 0xFE820010 \(MMIO APU \(audio\)\) "
                                   r"from EIP 0x[0-9A-F]{8}, T1\n")
            self.assertRegex(text, r"\n    \u00b7 MMIO write 0xFE820200 \(MMIO APU \(audio\)\) "
                                   r"from EIP 0x[0-9A-F]{8}, T1\n")
            notes = NOTE.findall(text)
            self.assertEqual(len(notes), 400)
            last = [line for line in text.splitlines() if "(last MMIO access logged)" in line]
            self.assertEqual(len(last), 1)
            self.assertRegex(last[0], r"MMIO write 0xFEC00A20 \(MMIO AC97\) from EIP "
                                      r"0x[0-9A-F]{8}, T1 \(last MMIO access logged\)$")
            self.assertNotIn("0xFEC00A24", text)  # the 401st access

    def test_strict_run_stops_at_the_first_privileged_instruction(self):
        with orvtest.Scratch() as scratch:
            code, text, _ = run_guest(scratch, "hardware_access", "--mmio-strict")
            self.assertEqual(code, 3, text)
            reason, _, message = stop_of(text)
            self.assertEqual(reason, "CRASH")
            self.assertRegex(message, r"^PRIV_INSTRUCTION at 0x[0-9A-F]{8}: "
                                      r"privileged instruction \(CLI\)$")
            self.assertNotIn("MMIO read", text)
            self.assertNotIn("skipped", text)


class CrashReportTest(unittest.TestCase):
    def test_null_pointer_read_in_game_code(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "null_read")
            self.assertEqual(code, 3, text)
            report = re.search(
                r"\n\n==== EXCEPTION ACCESS_VIOLATION \(0xC0000005\) at EIP 0x([0-9A-F]{8}), "
                r"thread T1, XBE code\n"
                r"  read of 0x00000010: null pointer \(or close to it\)\n"
                r"  EAX [0-9A-F]{8} EBX [0-9A-F]{8} ECX [0-9A-F]{8} EDX [0-9A-F]{8} "
                r"ESI [0-9A-F]{8} EDI [0-9A-F]{8}\n"
                r"  EBP [0-9A-F]{8} ESP ([0-9A-F]{8}) EIP \1 EFL [0-9A-F]{8}  "
                r"fs:\[0\]=[0-9A-F]{8}\n"
                r"  bytes EIP-16: ((?:[0-9a-f]{2} ){16})\n"
                r"  bytes EIP   : ((?:[0-9a-f]{2} ){32})\n"
                r"  \[esp\+00\]( [0-9A-F]{8}){4}\n"
                r"  \[esp\+10\]( [0-9A-F]{8}){4}\n"
                r"  \[esp\+20\]( [0-9A-F]{8}){4}\n", text)
            self.assertIsNotNone(report, text)
            eip = int(report.group(1), 16)
            functions = pe_functions("null_read")
            self.assertLess(eip - functions["ReadThroughNull"], 0x20)
            # The instruction at EIP reads 16 bytes past a pointer: a mov with an 8-bit offset 0x10.
            self.assertIn(" 10 ", report.group(4)[:18])
            reason, _, message = stop_of(text)
            self.assertEqual(reason, "CRASH")
            self.assertEqual(message, "ACCESS_VIOLATION at 0x%08X: read of 0x00000010: "
                                      "null pointer (or close to it)" % eip)
            self.assertIn("Xbox threads:", text)  # the thread report of the stop
            self.assertIn("STOP CRASH", err)

    def test_symbol_file_names_the_crash_site_and_the_call_site(self):
        functions = pe_functions("null_read")
        with orvtest.Scratch() as scratch:
            symbols = os.path.join(scratch, "symbols.csv")
            with open(symbols, "w") as f:
                f.write("Location,Name,Namespace,Type,Source\n")
                for name in ("ReadThroughNull", "AskTheKernel", "start"):
                    f.write("0x%08x,%s,Global,function,Analysis\n" % (functions[name], name))
            code, text, _ = run_guest(scratch, "null_read", "--symbols", symbols)
            self.assertEqual(code, 3, text)
            self.assertIn("symbols: 3 functions from %s" % symbols, text)
            crash = re.search(r"==== EXCEPTION ACCESS_VIOLATION \(0xC0000005\) at EIP "
                              r"0x([0-9A-F]{8}) <ReadThroughNull\+0x([0-9A-F]+)>, thread T1, "
                              r"XBE code\n", text)
            self.assertIsNotNone(crash, text)
            self.assertEqual(int(crash.group(1), 16) - functions["ReadThroughNull"],
                             int(crash.group(2), 16))
            self.assertRegex(text, r"\n\[\d+\] T1 @[0-9A-F]{8} \d+ KeQueryPerformanceFrequency\(\) "
                                   r"-> 0x[0-9A-F]+ <AskTheKernel\+0x[0-9A-F]+>\n")

    def test_fault_inside_the_loader_names_its_module_and_the_kernel_call(self):
        with orvtest.Scratch() as scratch:
            code, text, _ = run_guest(scratch, "game_pointer")
            self.assertEqual(code, 3, text)
            self.assertRegex(text, r"==== EXCEPTION ACCESS_VIOLATION \(0xC0000005\) at EIP "
                                   r"0x[0-9A-F]{8}, thread T1, loader code \((lib)?orv-core\."
                                   r"(so|dll)\): emulated kernel bug or game pointer\n"
                                   r"  write of 0x00000020: null pointer \(or close to it\)\n")
            self.assertRegex(text, r"\n  inside kernel call 246 ObReferenceObjectByHandle "
                                   r"\(from 0x[0-9A-F]{8}\)\n")
            self.assertEqual(stop_of(text)[0], "CRASH")

    def test_halt_is_not_emulated(self):
        with orvtest.Scratch() as scratch:
            code, text, _ = run_guest(scratch, "halt")
            self.assertEqual(code, 3, text)
            self.assertRegex(text, r"==== EXCEPTION PRIV_INSTRUCTION \(0xC0000096\) at EIP "
                                   r"0x[0-9A-F]{8}, thread T1, XBE code\n"
                                   r"  privileged instruction \(HLT\)\n")
            self.assertRegex(stop_of(text)[2], r"^PRIV_INSTRUCTION at 0x[0-9A-F]{8}: "
                                               r"privileged instruction \(HLT\)$")
            self.assertRegex(text, r"  bytes EIP   : f4 ")


class WatchTest(unittest.TestCase):
    def test_watched_variables_log_each_change(self):
        symbols = pe_functions("watched", functions_only=False)
        value, half = symbols["watched_value"], symbols["watched_half"]
        with orvtest.Scratch() as scratch:
            watch = "0x%08X,%X:2,0x00001000" % (value, half)  # the last is never mapped
            code, text, _ = run_guest(scratch, "watched", "--watch", watch)
            self.assertEqual(code, 0, text)
            changes = re.findall(r"^    \u00b7 watch (0x[0-9A-F]{8}): (0x[0-9A-F]+) -> (0x[0-9A-F]+) "
                                 r"\(\d+\.\d{3} s, call \d+\)$", text, re.M)
            value_text, half_text = "0x%08X" % value, "0x%08X" % half
            self.assertEqual([c[1:] for c in changes if c[0] == value_text],
                             [("0x0", "0x0"), ("0x0", "0x5"), ("0x5", "0x7")], text)
            self.assertEqual([c[1:] for c in changes if c[0] == half_text],
                             [("0x0", "0x1234"), ("0x1234", "0xBEEF")])
            self.assertNotIn("watch 0x00001000", text)


# The trap storm's areas: (first address, bytes per thread); area 4 is the timer DPC's.
STORM_AREAS = ((0xFE820400, 0x20), (0xFEC00800, 0x20), (0xFED00000, 0x1000), (0xFEA00000, 0x2000))
STORM_WORKERS = 4
CREATED = re.compile(r"PsCreateSystemThread\w*: T(\d+) tid \d+, start 0x[0-9A-F]{8} "
                     r"ctx 0x([0-9A-F]{8})")
MMIO_NOTE = re.compile(r"^    \u00b7 MMIO (?:read|write) 0x([0-9A-F]{8}) \(.*\) from EIP "
                       r"0x[0-9A-F]{8}, T(\d+)", re.M)
INTERNAL = re.compile(r"^  T(\d+) \(tid \d+\): loader internal thread", re.M)
ROUNDS = re.compile(r"storm: rounds (\d+) (\d+) (\d+) (\d+), DPC runs (\d+)")


def storm_area(address):
    for first, step in STORM_AREAS:
        if first <= address < first + step * (STORM_WORKERS + 1):
            return (address - first) // step
    return None


def check_trap_storm(test, name):
    """Runs a trap storm guest and checks that every access was served on the thread that made
    it: the run ends normally, no fault is left over, and each logged hardware note names the
    thread whose words it touched."""
    with orvtest.Scratch() as scratch:
        code, text, err = run_guest(scratch, name)
        test.assertEqual(code, 0, err + text[-4000:])
        test.assertEqual(stop_of(text)[2], "the entry point and all Xbox threads finished")
        test.assertNotIn("==== EXCEPTION", text)
        test.assertNotIn("did not answer", text)
        rounds = ROUNDS.search(text)
        test.assertIsNotNone(rounds, text[-4000:])
        test.assertTrue(all(int(n) > 0 for n in rounds.groups()), rounds.group(0))
        workers = {int(ctx, 16) - 1: int(number) for number, ctx in CREATED.findall(text)}
        test.assertEqual(sorted(workers), list(range(STORM_WORKERS)))
        for number in workers.values():
            test.assertIn("thread T%d: PsTerminateSystemThread(0x00000000)" % number, text)
        test.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", text)
        internal = INTERNAL.findall(text)
        test.assertEqual(len(internal), 1, text[-4000:])
        workers[STORM_WORKERS] = int(internal[0])
        notes = MMIO_NOTE.findall(text)
        test.assertEqual(len(notes), 400)
        seen = set()
        for address, number in notes:
            area = storm_area(int(address, 16))
            if area is None:
                continue  # the revision register, which every thread reads
            test.assertEqual(int(number), workers[area], "0x%s" % address)
            seen.add(area)
        test.assertGreater(len(seen), 1, notes)


class TrapStormTest(unittest.TestCase):
    def test_threads_and_a_timer_trapping_at_once_are_each_served(self):
        check_trap_storm(self, "trap_storm")


if __name__ == "__main__":
    unittest.main()
