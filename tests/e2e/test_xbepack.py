#!/usr/bin/env python3
"""The packed guest XBEs: header, keys, kernel thunk table, TLS directory and certificate, read
back independently of the packer; and the packer's refusals of images it cannot pack."""
import glob
import os
import struct
import subprocess
import sys
import tempfile
import unittest

GUEST = os.environ.get("ORV_GUEST", "")
SOURCE = os.environ.get("ORV_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
PACKER = os.path.join(SOURCE, "tools", "xbepack.py")

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import xbe_layout as L  # noqa: E402

RETAIL = L.RETAIL_KEYS
DEBUG = L.DEBUG_KEYS
EXECUTABLE = L.SECTION_EXECUTABLE
WRITABLE = L.SECTION_WRITABLE
DBGPRINT_ORDINAL = 8


class Xbe(L.Xbe):
    def __init__(self, path):
        with open(path, "rb") as f:
            super().__init__(f.read())

    def word_at(self, address):
        offset = self.offset_of(address)
        if offset is None:
            raise AssertionError(f"0x{address:08X} is not in the file data")
        return self.u32(offset)

    def section_of(self, address):
        for s in self.sections:
            if s["va"] <= address < s["va"] + s["vsize"]:
                return s
        return None

    def in_code(self, address):
        s = self.section_of(address)
        return s is not None and bool(s["flags"] & EXECUTABLE)

    def thunk_slots(self, thunk):
        slots = []
        while True:
            value = self.word_at(thunk + 4 * len(slots))
            if value == 0:
                return slots
            slots.append(value)

    def certificate(self):
        at = self.u32(L.CERTIFICATE_ADDRESS) - self.base
        title_id = self.u32(at + L.CERT_TITLE_ID)
        name_at = at + L.CERT_TITLE_NAME
        name = self.data[name_at:name_at + 2 * L.CERT_TITLE_NAME_CHARS].decode("utf-16-le")
        return title_id, name.rstrip("\0"), self.u32(at + L.CERT_GAME_REGION)


def guest(name):
    path = os.path.join(GUEST, name + ".xbe")
    if not os.path.exists(path):
        raise AssertionError(f"{path} missing: the guest programs are part of the default build")
    return Xbe(path)


class PackedGuests(unittest.TestCase):
    def test_header_and_sections(self):
        for name in ("returns", "tls", "returns_debug"):
            with self.subTest(name):
                xbe = guest(name)
                self.assertEqual(xbe.data[:4], L.MAGIC)
                self.assertEqual(xbe.base, 0x10000)
                self.assertLessEqual(xbe.headers_size, len(xbe.data))
                self.assertEqual(xbe.u32(L.STACK_SIZE), 0x20000 if name == "returns_debug" else 0x10000)
                for s in xbe.sections:
                    self.assertGreaterEqual(s["va"], xbe.base + xbe.headers_size, s["name"])
                    self.assertLessEqual(s["va"] + s["vsize"], xbe.base + xbe.image_size, s["name"])
                    self.assertLessEqual(s["raw"] + min(s["rsize"], s["vsize"]), len(xbe.data))

    def test_retail_entry_is_in_code_and_debug_decoding_is_not(self):
        for name in ("returns", "tls"):
            with self.subTest(name):
                xbe = guest(name)
                self.assertTrue(xbe.in_code(xbe.decode(RETAIL)[0]))
                self.assertFalse(xbe.in_code(xbe.decode(DEBUG)[0]))

    def test_debug_key_guest(self):
        xbe = guest("returns_debug")
        self.assertTrue(xbe.in_code(xbe.decode(DEBUG)[0]))
        self.assertFalse(xbe.in_code(xbe.decode(RETAIL)[0]))
        self.assertEqual(xbe.thunk_slots(xbe.decode(DEBUG)[1]), [])
        self.assertEqual(xbe.certificate(), (0x12345678, "Debug Key Guest", 4))

    def test_kernel_thunk_table(self):
        # returns.c imports nothing: its table is only the terminating 0.
        xbe = guest("returns")
        self.assertEqual(xbe.thunk_slots(xbe.decode(RETAIL)[1]), [])
        xbe = guest("tls")
        thunk = xbe.decode(RETAIL)[1]
        section = xbe.section_of(thunk)
        self.assertIsNotNone(section)
        self.assertTrue(section["flags"] & WRITABLE, "the kernel linking writes the slots")
        slots = xbe.thunk_slots(thunk)
        self.assertEqual(slots, [0x80000000 | DBGPRINT_ORDINAL])

    def test_tls_directory(self):
        self.assertEqual(guest("returns").u32(L.TLS_ADDRESS), 0)
        xbe = guest("tls")
        directory = xbe.u32(L.TLS_ADDRESS)
        self.assertNotEqual(directory, 0)
        start, end, index, callbacks, zero_fill, _ = (xbe.word_at(directory + 4 * i)
                                                      for i in range(6))
        self.assertEqual(end - start, 8)
        self.assertEqual(zero_fill, 0x10)
        # The template holds the initial values of tls.c's thread-local words.
        self.assertEqual((xbe.word_at(start), xbe.word_at(start + 4)), (0x5A17C0DE, 7))
        self.assertTrue(xbe.section_of(index)["flags"] & WRITABLE, "the index is written at start")
        self.assertEqual(xbe.word_at(callbacks), 0)

    def test_certificate(self):
        for name in ("returns", "tls"):
            with self.subTest(name):
                self.assertEqual(guest(name).certificate(), (0x4B56002A, "Kirrel Dumaro Ostrel", 1))


def linked(name):
    """The PE image of a guest before packing, from the build folder."""
    found = glob.glob(os.path.join(GUEST, "**", name + ".exe"), recursive=True)
    if not found:
        raise AssertionError(f"no linked {name}.exe under {GUEST}")
    with open(found[0], "rb") as f:
        return f.read()


def pack(data, *options):
    """Runs the packer on a PE image; returns its exit code, its errors and the XBE or None."""
    with tempfile.TemporaryDirectory() as folder:
        source, output = os.path.join(folder, "in.exe"), os.path.join(folder, "out.xbe")
        with open(source, "wb") as f:
            f.write(data)
        run = subprocess.run([sys.executable, PACKER, source, "-o", output, *options],
                             capture_output=True, text=True)
        return run.returncode, run.stderr, Xbe(output) if os.path.exists(output) else None


class TlsFromOptions(unittest.TestCase):
    def test_tls_section_option_describes_a_directory(self):
        pe = linked("returns")
        name = pack(pe)[2].sections[-1]["name"]
        code, errors, xbe = pack(pe, "--tls-section", name, "--tls-zero-fill", "0x20")
        self.assertEqual(code, 0, errors)
        template = next(s for s in xbe.sections if s["name"] == name)
        directory = xbe.u32(L.TLS_ADDRESS)
        start, end, index, callbacks, zero_fill, _ = (xbe.word_at(directory + 4 * i)
                                                      for i in range(6))
        self.assertEqual((start, end), (template["va"], template["va"] + template["rsize"]))
        self.assertEqual(zero_fill, 0x20)
        self.assertEqual((xbe.word_at(index), xbe.word_at(callbacks)), (0, 0))

    def test_unknown_tls_section_is_refused(self):
        code, errors, xbe = pack(linked("returns"), "--tls-section", ".nothere")
        self.assertNotEqual(code, 0)
        self.assertIn("no section .nothere", errors)
        self.assertIsNone(xbe)


class PackerRefusals(unittest.TestCase):
    """Each row changes the linked tls.exe in one place; the packer must refuse it by name."""

    @classmethod
    def setUpClass(cls):
        cls.pe = linked("tls")

    def optional_header(self):
        return struct.unpack_from("<I", self.pe, 0x3C)[0] + 24

    def test_unchanged_image_packs(self):
        code, errors, xbe = pack(self.pe)
        self.assertEqual(code, 0, errors)
        self.assertIsNotNone(xbe)

    def test_refusals(self):
        pe = bytearray(self.pe)
        optional = self.optional_header()
        import_rva = struct.unpack_from("<I", pe, optional + 96 + 8)[0]
        rows = []

        moved = bytearray(pe)
        struct.pack_into("<I", moved, optional + 28, 0x400000)
        rows.append(("image base", moved, (), "expected 0x10000"))

        # Offsets inside the import data follow from its RVA: .idata's file offset is found from
        # the section table.
        sections = optional + struct.unpack_from("<H", pe, optional - 4)[0]
        count = struct.unpack_from("<H", pe, optional - 18)[0]
        def file_offset(rva):
            for i in range(count):
                vsize, va, rsize, raw = struct.unpack_from("<IIII", pe, sections + 40 * i + 8)
                if va <= rva < va + max(vsize, rsize):
                    return raw + rva - va
            raise AssertionError(f"rva 0x{rva:X} in no section")
        descriptor = file_offset(import_rva)
        name_at = file_offset(struct.unpack_from("<I", pe, descriptor + 12)[0])
        iat_at = file_offset(struct.unpack_from("<I", pe, descriptor + 16)[0])

        other_dll = bytearray(pe)
        other_dll[name_at:name_at + 12] = b"kernel32.dll"
        rows.append(("other DLL", other_dll, (), "only from xboxkrnl.exe"))

        by_name = bytearray(pe)
        struct.pack_into("<I", by_name, iat_at, 0x00012000)
        rows.append(("import by name", by_name, (), "by name"))

        rows.append(("long title", pe, ("--title-name", "x" * 41), "longer than 40"))
        rows.append(("TLS twice", pe, ("--tls-section", ".tls"), "its own TLS directory"))

        for what, data, options, message in rows:
            with self.subTest(what):
                code, errors, xbe = pack(bytes(data), *options)
                self.assertNotEqual(code, 0)
                self.assertIn(message, errors)
                self.assertIsNone(xbe)


if __name__ == "__main__":
    unittest.main()
