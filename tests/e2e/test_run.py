"""Runs of the core: command-line errors, the run log, the stop frame and the XBE header lines."""
import os
import re
import shutil
import unittest

import orvtest
from orvtest import xbe_layout as L

STOP_LINE = re.compile(r"^==== STOP (\w+) \((\d)\) at \d+\.\d{3} s: (.*)$", re.M)


def xbe_fields(path):
    xbe = L.Xbe.read(path)
    entry, thunk = xbe.decode(L.RETAIL_KEYS)
    cert = xbe.u32(L.CERTIFICATE_ADDRESS)
    return dict(base=xbe.base, headers=xbe.headers_size, image=xbe.image_size,
                sections=len(xbe.sections), tls=xbe.u32(L.TLS_ADDRESS),
                stack=xbe.u32(L.STACK_SIZE), entry=entry, thunk=thunk,
                title_id=xbe.u32(cert - xbe.base + L.CERT_TITLE_ID), tls_fields=xbe.tls_fields())


class CommandLineTest(unittest.TestCase):
    def test_no_argument_prints_the_usage_text(self):
        code, out, err = orvtest.run_loader()
        self.assertEqual(code, 1)
        with open(os.path.join(os.path.dirname(__file__), "usage.txt"), encoding="utf-8") as f:
            self.assertEqual(err, f.read())

    def test_log_under_a_git_folder_is_refused_before_it_exists(self):
        with orvtest.Scratch() as scratch:
            os.makedirs(os.path.join(scratch, "repo", ".git"))
            log = os.path.join(scratch, "repo", "sub", "run.log")
            code, out, err = orvtest.run_loader(["game.xbe", "--log", log])
            self.assertEqual(code, 1)
            self.assertTrue(err.startswith(
                "orv-loader: the log (%s) is inside a git repo; game dumps must not go there. "
                "Use a path under ORV_DATA.\nusage: orv-loader.exe" % log), err)
            self.assertFalse(os.path.exists(log))

    def test_no_default_log_without_data_folder(self):
        code, out, err = orvtest.run_loader(["game.xbe"], env={"ORV_DATA": None, "HOME": None})
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith(
            "orv-loader: no ORV_DATA or USERPROFILE; give the log with --log\nusage:"), err)

    def test_log_naming_a_file_the_run_reads_is_refused(self):
        # The XBE was opened for writing as the log and truncated before it was read.
        with orvtest.Scratch() as scratch:
            xbe = os.path.join(scratch, "game.xbe")
            shutil.copy(os.path.join(orvtest.GUEST, "returns.xbe"), xbe)
            with open(xbe, "rb") as f:
                original = f.read()
            csv = os.path.join(scratch, "names.csv")
            with open(csv, "w") as f:
                f.write("0x00011000,entry,x,function,y\n")
            os.link(xbe, os.path.join(scratch, "hard.xbe"))
            cases = ((xbe, "the XBE"), (os.path.join(scratch, ".", "hard.xbe"), "the XBE"),
                     (csv, "the symbol file"))
            for log, what in cases:
                code, out, err = orvtest.run_loader([xbe, "--symbols", csv, "--log", log])
                self.assertEqual(code, 1, err)
                self.assertTrue(err.startswith(
                    "orv-loader: the log (%s) is %s, which the run reads; give the log another "
                    "path.\nusage: orv-loader.exe" % (log, what)), err)
            with open(xbe, "rb") as f:
                self.assertEqual(f.read(), original)

    def test_fifo_or_device_is_refused_without_waiting(self):
        # Opening a FIFO for reading waits for a writer: the run hung before its first line.
        with orvtest.Scratch() as scratch:
            fifo = os.path.join(scratch, "pipe")
            os.mkfifo(fifo)
            log = os.path.join(scratch, "run.log")
            code, out, err = orvtest.run_loader([fifo, "--log", log], timeout=60)
            self.assertEqual(code, 1)
            self.assertIn("STOP USAGE: invalid XBE: %s is not a regular file\n" % fifo, err)
            returns = os.path.join(orvtest.GUEST, "returns.xbe")
            for symbols in (fifo, "/dev/zero"):
                code, out, err = orvtest.run_loader([returns, "--log", log, "--symbols", symbols],
                                                    timeout=60)
                text = orvtest.read_text(log)
                self.assertEqual(code, 0, text)
                self.assertIn("symbols: %s is not a regular file\nsymbols: could not read %s\n"
                              % (symbols, symbols), text)

    def test_entry_stubs_are_placed_after_the_arena(self):
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "run.log")
            code, out, err = orvtest.run_loader([os.path.join(orvtest.GUEST, "returns.xbe"),
                                                 "--log", log])
            text = orvtest.read_text(log)
            self.assertEqual(code, 0, text)
            arena = text.index("memory: image [0x00010000, 0x01000000) RWX; contiguous arena "
                               "[0x80000000, +0x4000000)")
            stubs = re.search(r"kernel: entry stubs at 0x([0-9A-F]{8})\n", text)
            self.assertIsNotNone(stubs, text)
            self.assertLess(arena, stubs.start())
            self.assertFalse(0x80000000 <= int(stubs.group(1), 16) < 0x84000000)

    def test_log_that_cannot_be_created(self):
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "missing", "run.log")
            code, out, err = orvtest.run_loader(["game.xbe", "--log", log])
            self.assertEqual(code, 1)
            self.assertEqual(err, "orv-loader: cannot create the log %s\n" % log)


class RunLogTest(unittest.TestCase):
    def test_not_an_xbe_stops_with_usage(self):
        with orvtest.Scratch() as scratch:
            bogus = os.path.join(scratch, "bogus.xbe")
            with open(bogus, "wb") as f:
                f.write(b"MZ" + b"\0" * 1000)
            for detail in ("full", "minimal"):
                code, out, err = orvtest.run_loader([bogus, "--log-detail", detail],
                                                    env={"ORV_DATA": scratch})
                self.assertEqual(code, 1)
                logs = sorted(os.listdir(os.path.join(scratch, "runs")))
                log = os.path.join(scratch, "runs", logs[-1])
                self.assertIn("orv-loader: log at %s\n" % log, err)
                self.assertIn("orv-loader: STOP USAGE: invalid XBE: not an XBE (magic or size)\n"
                              "log: %s\n" % log, err)
                text = orvtest.read_text(log)
                stops = STOP_LINE.findall(text)
                self.assertEqual(stops, [("USAGE", "1", "invalid XBE: not an XBE (magic or size)")])
                self.assertTrue(text.startswith("\n==== STOP"), text)  # failed before the header
                self.assertTrue(text.endswith("==== END\n"))

    def test_header_lines_of_a_packed_guest(self):
        xbe = os.path.join(orvtest.GUEST, "tls.xbe")
        f = xbe_fields(xbe)
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "run.log")
            code, out, err = orvtest.run_loader([xbe, "--log", log, "--lenient", "--idle", "0"])
            text = orvtest.read_text(log)
            lines = text.splitlines()
            self.assertEqual(lines[0], "orv-loader 0.8.0: native boot of an XBE (log: full)")
            self.assertIn("xbe: %s" % xbe, lines)
            self.assertIn("xbe: base 0x%08X, image 0x%X, headers 0x%X, %u sections, title id "
                          "0x%08X" % (f["base"], f["image"], f["headers"], f["sections"],
                                      f["title_id"]), lines)
            self.assertIn("xbe: retail, entry 0x%08X, kernel thunk 0x%08X, TLS 0x%08X, stack 0x%X"
                          % (f["entry"], f["thunk"], f["tls"], f["stack"]), lines)
            start, end, index, _, zeros, _ = f["tls_fields"]
            block = ((end - start + zeros + 15) & ~15) | 4
            self.assertIn("tls: data [0x%08X, 0x%08X), zeros 0x%X, index at 0x%08X -> block of "
                          "%u B" % (start, end, zeros, index, block), lines)
            self.assertIn("options: max-calls 200000, timeout 60 s, idle 0 s, lenient", lines)
            self.assertIn("xbe: game region 0x1: NTSC (North America) console", lines)
            self.assertEqual(f["title_id"], 0x4B56002A)

    def test_two_threads_stopping_write_one_stop_frame(self):
        with orvtest.Scratch() as scratch:
            log = os.path.join(scratch, "race.log")
            code, out, err = orvtest.run(os.path.join(orvtest.BIN, "testing", "stop_race"), [log])
            text = orvtest.read_text(log)
            stops = STOP_LINE.findall(text)
            self.assertEqual(len(stops), 1, text)
            self.assertEqual(code, int(stops[0][1]))
            self.assertEqual(text.count("==== END"), 1)
            self.assertEqual(err.count("orv-loader: STOP"), 1)


if __name__ == "__main__":
    unittest.main()
