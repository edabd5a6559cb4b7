"""The GPU model's periodic performance lines on guest/tests/gl_perf.c (610 frames of one clear
and one triangle each): the first 300th FLIP_STALL starts the interval and the 600th logs the
"perf:" line with its "perf game" and "perf wait" lines, in OpenGL mode also the renderer's
"perf gl" line, and the summary repeats the line as the last measurement. Diagnostics that fail
(a PGRAPH log that cannot be created, a RenderDoc that is not there) are logged and leave the
renderer as it was."""
import os
import re
import unittest

import orvtest

DETAIL = "    \u00b7 "
NUMBER = r"[0-9]+(?:\.[0-9]+)?"
PERF_LINE = re.compile(
    r"perf: frames 300-600: (?P<fps>{n}) real fps, {n} ms/frame; per frame: pusher {n} ms "
    r"\(draw {n}, clear {n}\), present {n}, pacing {n}, log {n} ms; (?P<calls>{n}) kernel calls, "
    r"{n} MMIO, (?P<kicks>{n}) kicks, (?P<primitives>{n}) primitives, {n} words \({n} in bulk\); "
    r"pb_run {n} ms, kick_body {n} ms, lock {n} ms, pgl_call {n} ms; worst frame {n} ms \(draws "
    r"{n} ms\), [0-9]+ over 25 ms; worst vblank gap {n} ms, [0-9]+ over 20 ms$".format(n=NUMBER),
    re.M)
GAME_LINE = re.compile(
    r"perf game: Xbox threads {n} ms of CPU per frame \(T1 {n}, T[0-9]+ {n}, T[0-9]+ {n}\); "
    r"0\.00 waits per frame on the vblank event; MMIO {n} ms per frame \({n} of the accesses in "
    r"one exception\)$".format(n=NUMBER), re.M)
WAIT_LINE = re.compile(r"perf wait: Xbox threads inside kernel calls {n} ms per frame: T1 "
                       r"KeQueryPerformanceCounter@".format(n=NUMBER))
GL_LINE = re.compile(
    r"perf gl \(ms/frame\): target {n} indices {n} program {n} state {n} textures {n} uniforms "
    r"{n} gather {n} vertices {n} draw {n} flip {n} write-watch {n}; per frame: 1 draws \(0 with "
    r"the vertices already on the GPU\), 3 vertices uploaded, 0\.0 new surfaces, 0\.0 textures "
    r"uploaded, 0 texture hashes, 1 state changes, {n} uniforms \({n} vec4\)$".format(n=NUMBER),
    re.M)


def run_perf(scratch, *args, env=None):
    log = os.path.join(scratch, "run.log")
    code, _, err = orvtest.run_loader(
        [os.path.join(orvtest.GUEST, "gl_perf.xbe"), "--log", log, "--no-pacing"] + list(args),
        env=env, timeout=300)
    return code, err, orvtest.read_text(log)


class PerfLineTest(unittest.TestCase):
    def test_software_mode_logs_one_interval_and_the_summary_repeats_it(self):
        with orvtest.Scratch() as scratch:
            code, err, text = run_perf(scratch)
            self.assertEqual(code, 0, err + text[-3000:])
            lines = [line for line in text.splitlines() if line.startswith(DETAIL + "perf")]
            self.assertEqual(len(lines), 3, lines)  # perf, perf game, perf wait: once
            found = PERF_LINE.search(text)
            self.assertIsNotNone(found, lines)
            # Every frame: one triangle, a kick for its words and one for the jump back, and
            # the one clock read (the kicks run at once: the guest never waits).
            self.assertEqual(found.group("primitives"), "1")
            self.assertEqual(found.group("kicks"), "2.0")
            self.assertEqual(found.group("calls"), "1")
            self.assertGreater(float(found.group("fps")), 0)
            self.assertRegex(lines[1], GAME_LINE)
            self.assertRegex(lines[2], WAIT_LINE)
            self.assertNotIn("perf gl", text)
            self.assertIn("pgraph: last measurement: " + found.group(0) + "\n", text)

    def test_opengl_mode_adds_the_renderers_line_and_failed_diagnostics_stay_local(self):
        with orvtest.Scratch() as scratch:
            os.mkdir(os.path.join(scratch, "run-pgraph.log"))  # the log cannot be created
            missing = os.path.join(scratch, "nowhere", "librenderdoc.so")
            code, err, text = run_perf(scratch, "--window-hidden", "--renderer", "gl",
                                       "--rdoc-frame", "5", env={"ORV_RENDERDOC_DLL": missing})
            self.assertEqual(code, 0, err + text[-3000:])
            self.assertIn("nv2a: cannot create the PGRAPH log", text)
            self.assertIn("rdoc: could not load %s (is RenderDoc installed?)\n" % missing, text)
            self.assertIn("pgraph: OpenGL render (", text)
            self.assertRegex(text, PERF_LINE)
            self.assertRegex(text, GAME_LINE)
            self.assertRegex(text, GL_LINE)


if __name__ == "__main__":
    unittest.main()
