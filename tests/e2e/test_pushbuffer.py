"""Runs of guest programs that drive the command FIFO: push buffers with bindings, increasing and
non-increasing methods, jumps, a call and return and the Direct3D fixups, whose effects show in
the PGRAPH log; hostile push buffers reported in both logs while the core goes on."""
import os
import re
import unittest

import orvtest

DETAIL = "    \u00b7 "
FIRST_LINE = "orv-loader H7a: PGRAPH methods (f = frame, s = subchannel, method, NV097 name)\n"
STOP_OK = re.compile(r"^==== STOP OK \(0\) at ", re.M)


def run_guest(scratch, name, *options):
    log = os.path.join(scratch, "run.log")
    code, _, err = orvtest.run_loader([os.path.join(orvtest.GUEST, name + ".xbe"), "--log", log] +
                                      list(options))
    pgraph = os.path.join(scratch, "run-pgraph.log")
    return (code, orvtest.read_text(log),
            orvtest.read_text(pgraph) if os.path.isfile(pgraph) else "", err)


def method(subchannel, number, name, value, note=""):
    return "f0 s%u %04X %-34s = 0x%08X%s\n" % (subchannel, number, name, value, note)


class PushBufferTest(unittest.TestCase):
    def test_methods_jumps_call_and_fixups_show_in_the_pgraph_log(self):
        with orvtest.Scratch() as scratch:
            code, text, pgraph, err = run_guest(scratch, "pushbuffer")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("thread T1: PsTerminateSystemThread(0x00000000)", text)
            self.assertIn("nv2a: PGRAPH log at %s" % os.path.join(scratch, "run-pgraph.log"),
                          text)
            self.assertIn("pgraph: software rasterizer (no --window)", text)
            self.assertNotIn("D3D_g_pDevice not found", text)
            self.assertTrue(pgraph.startswith(FIRST_LINE), pgraph[:200])
            expected = [
                # Bindings through RAMHT, a class 0x44 method, increasing and non-increasing runs.
                method(0, 0, "SET_OBJECT", 0xBEEF0097),
                "   subchannel 0 = object 0xBEEF0097, class 0x97 (instance 0x01010)\n",
                "   subchannel 1 = object 0xBEEF0044, class 0x44 (instance 0x01020)\n",
                method(1, 0x310, "C44_M0310", 0x1234),
                method(0, 0x200, "SET_SURFACE_CLIP_HORIZONTAL", 0x02800000, "  (0 + 640)"),
                method(0, 0x204, "SET_SURFACE_CLIP_VERTICAL", 0x01E00000, "  (0 + 480)"),
                "f0 s0 1818 %-34s x6: 00000001 00000002 00000003 00000004 ...\n" % "INLINE_ARRAY",
                # A jump over garbage, an old jump, a call and its return.
                "   pb JMP at 0x00000040 (word 0x0000004D) -> 0x0000004C\n",
                method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0x11111111),
                "   pb old JMP at 0x00000054 (word 0x20000058) -> 0x00000058\n",
                method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0x22222222),
                "   pb CALL at 0x00000060 (word 0x00008002) -> 0x00008000\n",
                method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0x33333333),
                "   pb RETURN at 0x00008008 (word 0x00020000) -> 0x00000064\n",
                method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0x44444444),
                # The fixup patched the word after NO_OPERATION(13) before it was read.
                method(0, 0x100, "NO_OPERATION", 0x6D),
                method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0xF1F1F1F1),
                method(3, 0x100, "NO_OPERATION", 5),
            ]
            at = 0
            for line in expected:
                found = pgraph.find(line, at)
                self.assertGreaterEqual(found, 0, "%r not in order in\n%s" % (line, pgraph))
                at = found + len(line)
            self.assertNotIn("ERROR", pgraph)
            self.assertRegex(pgraph, r"-- kick 5: GET 0x0000006C -> PUT 0x0000008C \(DMA object "
                                     r"0x01000: physical 0x[0-9A-F]{8}\)\n")
            self.assertIn("pushbuffer: GET 0x0000008C", text)
            self.assertRegex(text, r"nv2a: accesses per block \(reads/writes\), \d+ vblanks, "
                                   r"GET 0x0000008C PUT 0x0000008C:")

    def test_hostile_push_buffers_are_reported_and_the_core_goes_on(self):
        with orvtest.Scratch() as scratch:
            code, text, pgraph, err = run_guest(scratch, "pushbuffer_hostile")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertRegex(text, STOP_OK)
            self.assertIn("pushbuffer: alive, GET 0x00000050", text)
            self.assertNotIn("==== EXCEPTION", text)
            # Skipped words: a return without a call and garbage headers; parsing goes on.
            for line in ("   pb ERROR at 0x00000000 (word 0x00020000) -> 0x00000000\n",
                         "   pb ERROR at 0x0000000C (word 0x00010000) -> 0x00000000\n",
                         "   pb ERROR at 0x00000010 (word 0xE0000000) -> 0x00000000\n",
                         "   pb ERROR at 0x00000014 (word 0x00000003) -> 0x00000000\n",
                         method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0x55555555),
                         method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0x66666666)):
                self.assertIn(line, pgraph)
            # Stopped kicks: a jump beyond the DMA limit and a call inside a call.
            self.assertIn("   pb ERROR at 0x00009000 (word 0x00000000) -> 0x00008000\n"
                          "   pb: stopped at 0x00009000 without reaching PUT 0x0000002C; "
                          "GET = PUT forced\n", pgraph)
            self.assertIn(DETAIL + "PGRAPH: kick 4 stopped at 0x00009000 (GET 0x00000020, PUT "
                          "0x0000002C); first jumps:\n"
                          "        1 at 0x00000020 (word 0x00009001) -> 0x00009000\n"
                          "        5 at 0x00009000 (word 0x00000000) -> 0x00008000\n", text)
            self.assertIn(DETAIL + "PGRAPH: kick 5 stopped at 0x00006000 (GET 0x0000002C, PUT "
                          "0x00000038); first jumps:\n"
                          "        3 at 0x0000002C (word 0x00006002) -> 0x00006000\n"
                          "        5 at 0x00006000 (word 0x00007002) -> 0x00000000\n", text)
            for value in (0x77777777, 0x88888888, 0x99999999):
                self.assertNotIn("0x%08X" % value, pgraph)
            # A DMA object outside the game's memory: the kick is skipped and noted.
            self.assertIn(DETAIL + "PGRAPH: kick 6 skipped: DMA object 0x01030 at physical "
                          "0x7F000000 is not game memory", text)
            self.assertIn(method(0, 0x1D90, "SET_COLOR_CLEAR_VALUE", 0xAAAAAAAA), pgraph)
            self.assertEqual(text.count("pgraph: D3D_g_pDevice not found in this XBE: no push "
                                        "buffer fixups\n"), 1)

    def test_without_a_pgraph_log_the_push_buffers_still_run(self):
        with orvtest.Scratch() as scratch:
            blocked = os.path.join(scratch, "run-pgraph.log")
            os.mkdir(blocked)  # a folder where the file would be
            code, text, _, err = run_guest(scratch, "pushbuffer")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("nv2a: cannot create the PGRAPH log %s\n" % blocked, text)
            self.assertNotIn("nv2a: PGRAPH log at", text)
            self.assertIn("pushbuffer: GET 0x0000008C", text)  # fixups checked by the guest

    def test_outside_the_trace_window_only_errors_are_logged(self):
        with orvtest.Scratch() as scratch:
            code, text, pgraph, err = run_guest(scratch, "pushbuffer_hostile", "--pgraph-frames",
                                                "0")
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertTrue(pgraph.startswith(FIRST_LINE))
            self.assertNotIn("-- kick", pgraph)
            self.assertNotIn("SET_COLOR_CLEAR_VALUE", pgraph)
            self.assertEqual(pgraph.count("   pb ERROR at "), 6, pgraph)
            self.assertEqual(pgraph.count("GET = PUT forced"), 2)


if __name__ == "__main__":
    unittest.main()
