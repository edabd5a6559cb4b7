"""Runs of guest programs against the NV2A register model: registers read and written through
every decoded form and through the single step, both instance-memory modes, vblank interrupts,
the trace and the block report, and several threads at the registers at once."""
import os
import re
import unittest

import orvtest

DETAIL = "    \u00b7 "
STOP_LINE = re.compile(r"^==== STOP (\w+) \((\d)\) at \d+\.\d{3} s: (.*)$", re.M)
TRACE = re.compile(r"^    \u00b7 NV2A (read|write) (\w+)\+0x([0-9A-F]{4,}) \(0x([0-9A-F]{8})\) = "
                   r"0x([0-9A-F]{8}) from EIP 0x[0-9A-F]{8}( \(unknown: RAM, last written value "
                   r"is read\))?$", re.M)
BLOCK_HEADER = re.compile(r"^nv2a: accesses per block \(reads/writes\), (\d+) vblanks, "
                          r"GET 0x([0-9A-F]{8}) PUT 0x([0-9A-F]{8}):$", re.M)
BLOCK_LINE = re.compile(r"^  (\S+) +(\d+) / +(\d+)$", re.M)
VBLANKS = re.compile(r"nv2a: (\d+) vblank interrupts in 500 ms, 0 with wrong pending bits")
ALIAS = ("nv2a: MMIO at 0xFD000000 modeled; PRAMIN RAM alias "
         "(physical RAMIN 0x03F00000 at 0x83F00000)")
TRAPPED = ("nv2a: MMIO at 0xFD000000 modeled; PRAMIN via the VEH (no alias) "
           "(physical RAMIN 0x03F00000 at 0x83F00000)")


def run_guest(scratch, name, env=None):
    log = os.path.join(scratch, "run.log")
    code, _, err = orvtest.run_loader([os.path.join(orvtest.GUEST, name + ".xbe"), "--log", log],
                                      env=env)
    return code, orvtest.read_text(log), err


def block_report(test, text):
    """The block report's header values and {block: (reads, writes)}."""
    header = BLOCK_HEADER.search(text)
    test.assertIsNotNone(header, text[-3000:])
    blocks = {}
    for line in text[header.end() + 1:].splitlines():
        block = BLOCK_LINE.match(line)
        if block is None:
            break
        blocks[block.group(1)] = (int(block.group(2)), int(block.group(3)))
    return header.groups(), blocks


class RegisterProgramTest(unittest.TestCase):
    # (environment, the start-up line): the fast path with the alias, every access on the slow
    # path, and instance memory trapped.
    MODES = (
        ({}, ALIAS),
        ({"ORV_MMIO_SLOW": "1"}, ALIAS),
        ({"ORV_PRAMIN_TRAPPED": "1"}, TRAPPED),
    )

    def test_registers_instance_memory_and_vblank_in_every_mode(self):
        for env, start_line in self.MODES:
            with self.subTest(env=env), orvtest.Scratch() as scratch:
                code, text, err = run_guest(scratch, "nv2a_registers", env)
                self.assertEqual(code, 0, err + text[-3000:])
                self.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", text, text[-3000:])
                self.assertNotIn("==== EXCEPTION", text)
                self.assertNotIn("MmClaimGpuInstanceMemory: could not commit", text)
                self.assertIn(start_line + "\n", text)
                vblanks = VBLANKS.search(text)
                self.assertIsNotNone(vblanks, text[-3000:])
                (count, get, put), blocks = block_report(self, text)
                self.assertGreaterEqual(int(count), int(vblanks.group(1)))
                self.assertEqual((get, put), ("00000040", "00000040"))
                # PRAMIN is reached without a fault only through the alias.
                self.assertEqual("PRAMIN" in blocks, start_line == TRAPPED, blocks)
                # The ISR reads the pending bits twice and acknowledges once per interrupt.
                runs = int(vblanks.group(1))
                self.assertGreaterEqual(blocks["PCRTC"][0], 2 * runs, blocks)
                self.assertGreaterEqual(blocks["PCRTC"][1], runs, blocks)

    def test_trace_lines_and_write_logging(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "nv2a_registers")
            self.assertEqual(code, 0, err + text[-3000:])
            traces = TRACE.findall(text)
            addresses = [t[3] for t in traces]
            self.assertEqual(len(addresses), len(set(addresses)), "one trace line per register")
            by_address = {t[3]: t for t in traces}
            # (address, access, block, offset in block, value, unknown)
            expected = (
                ("FD000000", "read", "PMC", "0000", "02A000A3", ""),
                ("FD001800", "read", "PBUS", "0800", "02A010DE", ""),
                ("FD10020C", "read", "PFB", "020C", "04000000", ""),
                ("FD680514", "read", "PRAMDAC", "0514", "E8000000", ""),
                ("FD600808", "read", "PCRTC", "0808", "00000007", ""),
                ("FD600800", "write", "PCRTC", "0800", "FFFFFFFF", ""),
                ("FD800048", "write", "USER", "0048", "00000077", ""),
                ("FD0A0010", "write", "PRMFB", "0010", "12345678", "x"),
                ("FD0A0014", "write", "PRMFB", "0014", "CAFEF00D", "x"),
                ("FD0A0030", "write", "PRMFB", "0030", "5A5AA5A5", "x"),
                ("FD600140", "write", "PCRTC", "0140", "00000001", ""),
                ("FD004000", "write", "NV2A", "4000", "00000099", "x"),
            )
            for address, access, block, offset, value, unknown in expected:
                self.assertIn(address, by_address, address)
                t = by_address[address]
                self.assertEqual((t[0], t[1], t[2], t[4], bool(t[5])),
                                 (access, block, offset, value, bool(unknown)), address)
            self.assertIn(DETAIL + "NV2A: PCRTC_START = 0x07FFFFFF (displayed buffer)\n", text)
            self.assertIn(DETAIL + "NV2A: interrupt enable PCRTC_INTR_EN_0 = 0x00000001\n", text)
            self.assertIn(DETAIL + "NV2A: interrupt enable PMC_INTR_EN_0 = 0x00000001\n", text)
            self.assertIn(DETAIL + "NV2A: FIFO 0x003220 = 0x00001001 (GET 0x00000040, "
                                   "PUT 0x00000040)\n", text)
            _, blocks = block_report(self, text)
            self.assertEqual(blocks["other"], (1, 1))
            self.assertRegex(text, r"nv2a: PTIMER \d+ us, performance counter \d+ to \d+ us, "
                                   r"tick count \d+ ms")


class ThreadsTest(unittest.TestCase):
    def test_every_access_of_several_threads_is_served_and_counted(self):
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "nv2a_threads")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("nv2a threads: rounds 5000 5000 5000 5000", text)
            self.assertNotIn("==== EXCEPTION", text)
            _, blocks = block_report(self, text)
            # The ISR's accesses are all in PCRTC; the boot thread wrote the PMC's enable once.
            self.assertEqual(blocks["PMC"], (20000, 1))
            self.assertEqual(blocks["PRMFB"], (20000, 20000))
            self.assertEqual(set(blocks), {"PMC", "PRMFB", "PCRTC"})
            self.assertRegex(text, r"nv2a threads: \d+ vblank interrupts, 0 with the pending bit "
                                   r"clear")

    def test_threads_on_the_slow_path_lose_no_store(self):
        # A page open for one thread's single step is open for all: their stores land in it and
        # are served when it closes (two stores of one register in one opening count once), and
        # their reads see the values stored last.
        with orvtest.Scratch() as scratch:
            code, text, err = run_guest(scratch, "nv2a_threads", {"ORV_MMIO_SLOW": "1"})
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("nv2a threads: rounds 5000 5000 5000 5000", text)
            self.assertNotIn("==== EXCEPTION", text)


if __name__ == "__main__":
    unittest.main()
