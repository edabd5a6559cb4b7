"""Game input end to end: a guest whose made-up XPP section holds the XAPI input functions, patched
by the core; a script's presses seen by the guest at the reads they name; a section with one
function altered left wholly unpatched; scripts that stop the run before the game starts."""
import os
import re
import shutil
import unittest

import orvtest

GUEST = os.path.join(orvtest.GUEST, "input_reads.xbe")
# Where the guest's section puts XGetDevices and XInputSetState's ret 8 (guest/include/xapi_input.h).
XGETDEVICES = 0xFF9
XINPUTSETSTATE_RET = 0x262E
XINPUTGETSTATE = 0x258B


def run(xbe, *options, host_input=False):
    with orvtest.Scratch() as scratch:
        log = os.path.join(scratch, "run.log")
        host = [] if host_input else ["--no-host-input"]
        code, _, err = orvtest.run_loader([xbe, "--log", log] + host + list(options))
        return code, orvtest.read_text(log), err


def seen(text):
    """The guest's lines: each read at which what it saw changed."""
    return re.findall(r"\n    \u00b7 DbgPrint: (read .*)\n", text)


def altered(scratch, offset, value):
    """A copy of the guest with one byte of its XPP section changed."""
    path = os.path.join(scratch, "altered.xbe")
    shutil.copyfile(GUEST, path)
    with open(path, "rb") as f:
        xbe = orvtest.xbe_layout.Xbe(f.read())
    section = [s for s in xbe.sections if s["name"] == "XPP"][0]
    with open(path, "r+b") as f:
        f.seek(section["raw"] + offset)
        f.write(bytes([value]))
    return path


class ScriptTimingTest(unittest.TestCase):
    def test_presses_are_seen_at_the_reads_they_name(self):
        script = ("t=5p:A@3p,t=10p:start+UP@2p,t=12p:LT+RT@1p,t=20p:a+b,t=0s:x@60s,"
                  "t=3600s:Y")
        code, text, _ = run(GUEST, "--input-script", script)
        self.assertEqual(code, 0, text)
        self.assertIn("thread T1: the entry point returned", text)
        # X is held from the start by time; A+B for the 12 reads a press lasts without '@'.
        self.assertEqual(seen(text), [
            "read 1: packet 1 buttons 0000 analog 00 00 ff 00 00 00 00 00",
            "read 5: packet 2 buttons 0000 analog ff 00 ff 00 00 00 00 00",
            "read 8: packet 3 buttons 0000 analog 00 00 ff 00 00 00 00 00",
            "read 10: packet 4 buttons 0011 analog 00 00 ff 00 00 00 00 00",
            "read 12: packet 5 buttons 0000 analog 00 00 ff 00 00 00 ff ff",
            "read 13: packet 6 buttons 0000 analog 00 00 ff 00 00 00 00 00",
            "read 20: packet 7 buttons 0000 analog ff ff ff 00 00 00 00 00",
            "read 32: packet 8 buttons 0000 analog 00 00 ff 00 00 00 00 00",
        ])
        self.assertIn("input: 8 of 8 XAPI functions patched; PC gamepad: disabled; "
                      "keyboard: disabled; script: 6 presses\n", text)
        self.assertIn("input: calls: XGetDevices 2, XGetDeviceChanges 2, XPeekDevices 1, "
                      "XInputOpen 2, XInputClose 1, XInputGetCapabilities 2, XInputGetState 41, "
                      "XInputSetState 2; last packet 8\n", text)
        # The rumble call's event was set, so no warning that it is not.
        self.assertNotIn("which is not signaled", text)

    def test_without_script_or_host_input_nothing_is_pressed(self):
        code, text, _ = run(GUEST)
        self.assertEqual(code, 0, text)
        self.assertEqual(seen(text),
                         ["read 1: packet 0 buttons 0000 analog 00 00 00 00 00 00 00 00"])


    def test_host_input_merges_a_pad_and_keys_that_press_nothing(self):
        # No controller is attached and no window has the focus here.
        code, text, _ = run(GUEST, "--input-script", "t=3p:BACK@1p", host_input=True)
        self.assertEqual(code, 0, text)
        self.assertRegex(text, r"\ninput: 8 of 8 XAPI functions patched; PC gamepad: "
                               r"(SDL2 game controller|none); keyboard: yes; script: 1 presses\n")
        self.assertEqual(seen(text), [
            "read 1: packet 0 buttons 0000 analog 00 00 00 00 00 00 00 00",
            "read 3: packet 1 buttons 0020 analog 00 00 00 00 00 00 00 00",
            "read 4: packet 2 buttons 0000 analog 00 00 00 00 00 00 00 00",
        ])


class PatchingTest(unittest.TestCase):
    CASES = (
        # offset in the section, byte written, the row that fails and why (None: all patched)
        (XGETDEVICES, 0x57, "XGetDevices", r"different bytes \(57 FF 15 84 \.\.\.\)"),
        (XINPUTGETSTATE + 1, 0x57, "XInputGetState", r"different bytes \(53 57 33 DB \.\.\.\)"),
        (XINPUTSETSTATE_RET + 1, 4, "XInputSetState", r"no ret 8 at 0x[0-9A-F]{8}"),
        # Bytes 3..6 of XGetDevices hold an absolute address: they may differ.
        (XGETDEVICES + 4, 0x00, None, None),
    )

    def test_one_altered_function_leaves_the_whole_section_unpatched(self):
        for offset, value, row, failure in self.CASES:
            with self.subTest(offset=hex(offset)), orvtest.Scratch() as scratch:
                code, text, _ = run(altered(scratch, offset, value))
                if row is None:
                    self.assertIn("input: 8 of 8 XAPI functions patched", text)
                    self.assertEqual(code, 0, text)
                    continue
                self.assertRegex(text, r"\ninput: %s \(0x[0-9A-F]{8}\) not patched: %s\n"
                                 % (row, failure))
                self.assertRegex(text, r"\ninput: Kirrel Dumaro Ostrel XAPI not recognized in "
                                       r"this XBE \(%s at %s\): no input HLE\n" % (failure, row))
                self.assertNotIn("XAPI functions patched", text)
                self.assertNotIn("-> jmp", text)
                # The guest sees its own bytes and stops before calling them.
                self.assertIn("thread T1: PsTerminateSystemThread(0x00000001)", text)

    def test_a_game_without_the_section_keeps_its_own_input(self):
        code, text, _ = run(os.path.join(orvtest.GUEST, "returns.xbe"))
        self.assertIn("input: Kirrel Dumaro Ostrel XAPI not recognized in this XBE (no XPP "
                      "section like the reference one): no input HLE\n", text)
        self.assertIn("input: calls: ; last packet 0\n", text)


class SuspensionTest(unittest.TestCase):
    def test_a_suspended_reader_never_holds_the_input_lock(self):
        # Thousands of suspensions of a thread that reads the gamepad without pause, each followed
        # by a read of the suspending thread: one stopped inside the lock would hang the run.
        code, text, _ = run(os.path.join(orvtest.GUEST, "input_suspend.xbe"))
        self.assertEqual(code, 0, text[-3000:])
        self.assertIn("thread T1: the entry point returned", text)


class HostileScriptTest(unittest.TestCase):
    LONG = "t=1s:" + "A+" * 3000 + "JUMP"
    CASES = (
        ("t=3s:JUMP", "entry 't=3s:JUMP': unknown button"),
        ("t=1s:A+", "entry 't=1s:A+': unknown button"),
        ("t=1s:", "entry 't=1s:': unknown button"),
        ("t=1s:A++B", "entry 't=1s:A++B': unknown button"),
        ("t=1s:A,", "empty entry at the end of the script"),
        ("t=1s:A,,t=2s:B", "entry '': expected t=<time>:<BUTTON>"),
        ("x=1s:A", "entry 'x=1s:A': expected t=<time>:<BUTTON>"),
        ("t=1sA", "entry 't=1sA': expected t=<time>:<BUTTON>"),
        ("t=90000s:A", "entry 't=90000s:A': invalid time (use 3s, 3500ms or 200p)"),
        ("t=86400001p:A", "entry 't=86400001p:A': invalid time (use 3s, 3500ms or 200p)"),
        ("t=-1s:A", "entry 't=-1s:A': invalid time (use 3s, 3500ms or 200p)"),
        ("t=1s:A@0ms", "entry 't=1s:A@0ms': invalid time (use 3s, 3500ms or 200p)"),
        ("t=" + "0" * 23 + "1s:A", "entry 't=%s1s:A': invalid time (use 3s, 3500ms or 200p)"
         % ("0" * 23)),
        ("t=" + "9" * 40 + "s:A", "entry 't=%ss:A': invalid time (use 3s, 3500ms or 200p)"
         % ("9" * 40)),
        ("t=1s:A@5p", "entry 't=1s:A@5p': the instant and the duration must use the same unit"),
        (",".join(["t=1s:A"] * 257), "more than 256 presses in the script"),
        # An overlong entry is quoted in part, and the message still says what is wrong.
        (LONG, "entry '%s...': unknown button" % LONG[:80]),
    )

    def test_bad_scripts_stop_the_run_before_the_game(self):
        for script, message in self.CASES:
            with self.subTest(script=script[:40]):
                code, text, err = run(GUEST, "--input-script", script)
                self.assertEqual(code, 1, text)
                self.assertIn("\ninput: invalid --input-script: %s\n" % message, text)
                self.assertIn("STOP USAGE: invalid --input-script", err)
                self.assertNotIn("jumping to the entry point", text)

    def test_the_limits_themselves_are_accepted(self):
        for script in (",".join(["t=1s:A"] * 256), "t=86400s:a+b", "t=86400000p:WHITE@1p", ""):
            with self.subTest(script=script[:40]):
                code, text, _ = run(GUEST, "--input-script", script)
                self.assertEqual(code, 0, text)


class DemoTest(unittest.TestCase):
    def test_the_scene_follows_the_gamepad(self):
        # LEFT on the second read only: the hexagon's centre (its fan's first vertex, in the
        # PGRAPH log of the first frames) steps 5 pixels left at frame 1 and stays there.
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "run.log")
            orvtest.run_loader([os.path.join(orvtest.GUEST, "demo_short.xbe"), "--log", log,
                                "--no-host-input", "--timeout", "20",
                                "--input-script", "t=2p:LEFT@1p"])
            pgraph = orvtest.read_text(os.path.join(scratch, "run-pgraph.log"))
        centres = re.findall(r"\nf(\d) s0 17FC SET_BEGIN_END += 0x00000007 +\(TRIANGLE_FAN\)\n"
                             r"f\d s0 1818 INLINE_ARRAY +x\w+: (\w{8}) (\w{8})", pgraph)
        floats = {"43B40000": 360.0, "43B18000": 355.0, "435C0000": 220.0}
        seen = [(int(frame), floats.get(x, x), floats.get(y, y)) for frame, x, y in centres]
        self.assertGreaterEqual(len(seen), 2, pgraph[-2000:])
        self.assertEqual(seen[:3], [(0, 360.0, 220.0), (1, 355.0, 220.0), (2, 355.0, 220.0)]
                         [:len(seen)])


if __name__ == "__main__":
    unittest.main()
