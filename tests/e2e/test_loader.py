"""The loader program: its image layout on both targets and its own failures."""
import os
import shutil
import struct
import unittest

import orvtest


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def elf_segments(path):
    data = read_bytes(path)
    assert data[:4] == b"\x7fELF" and data[4] == 1, "not a 32-bit ELF"
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    segments = []
    for i in range(phnum):
        p_type, offset, vaddr, _, filesz, memsz, flags, _ = struct.unpack_from(
            "<8I", data, phoff + i * phentsize)
        segments.append((p_type, vaddr, filesz, memsz, flags))
    return struct.unpack_from("<H", data, 16)[0], segments


def pe_layout(path):
    data = read_bytes(path)
    pe, = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0"
    count, = struct.unpack_from("<H", data, pe + 6)
    characteristics, = struct.unpack_from("<H", data, pe + 22)
    opt = pe + 24
    fields = {
        "base": struct.unpack_from("<I", data, opt + 28)[0],
        "section_alignment": struct.unpack_from("<I", data, opt + 32)[0],
        "file_alignment": struct.unpack_from("<I", data, opt + 36)[0],
        "os_version": struct.unpack_from("<HH", data, opt + 40),
        "subsystem_version": struct.unpack_from("<HH", data, opt + 48),
        "subsystem": struct.unpack_from("<H", data, opt + 68)[0],
        "dll_characteristics": struct.unpack_from("<H", data, opt + 70)[0],
        "stack": struct.unpack_from("<II", data, opt + 72),
        "heap_reserve": struct.unpack_from("<I", data, opt + 80)[0],
        "relocations": struct.unpack_from("<II", data, opt + 96 + 5 * 8),
        "imports": struct.unpack_from("<I", data, opt + 96 + 1 * 8)[0],
        "characteristics": characteristics,
    }
    table = opt + struct.unpack_from("<H", data, pe + 20)[0]
    sections = {}
    numbered = []
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode()
        vsize, rva, raw_size, raw_ptr = struct.unpack_from("<4I", data, at + 8)
        flags, = struct.unpack_from("<I", data, at + 36)
        sections[name] = (fields["base"] + rva, vsize, raw_size, flags)
        numbered.append(name)
        if rva <= fields["imports"] < rva + vsize:
            import_delta = raw_ptr - rva

    def text_at(rva):
        at = rva + import_delta
        return data[at:data.index(b"\0", at)].decode()

    # The imported libraries and functions (by name, through the import lookup tables).
    fields["imported"] = {}
    at = fields["imports"]
    while True:
        lookup, _, _, name, _ = struct.unpack_from("<5I", data, at + import_delta)
        if name == 0:
            break
        functions = []
        entry = lookup
        while struct.unpack_from("<I", data, entry + import_delta)[0]:
            functions.append(text_at(struct.unpack_from("<I", data, entry + import_delta)[0] + 2))
            entry += 4
        fields["imported"][text_at(name).lower()] = sorted(functions)
        at += 20

    # The section that holds the compiler's .data and .bss input, from the COFF symbol table.
    fields["data_sections"] = set()
    symbols, symbol_count = struct.unpack_from("<II", data, pe + 12)
    i = 0
    while i < symbol_count:
        name, _, number, _, _, aux = struct.unpack_from("<8sIhHBB", data, symbols + 18 * i)
        if name.rstrip(b"\0") in (b".data", b".bss") and number > 0:
            fields["data_sections"].add(numbered[number - 1])
        i += 1 + aux
    return fields, sections


class LoaderLayoutTest(unittest.TestCase):
    def test_linux_image_holds_the_game_range(self):
        kind, segments = elf_segments(orvtest.LOADER)
        self.assertEqual(kind, 2, "a fixed-address executable, not PIE")
        loads = sorted((v, m, f) for t, v, fs, m, f in segments if t == 1)
        self.assertEqual(loads[0][0], 0x10000)
        end = 0x10000
        for vaddr, memsz, _ in loads:
            self.assertLessEqual(vaddr & ~0xFFF, (end + 0xFFF) & ~0xFFF, "a hole in the image")
            end = max(end, vaddr + memsz)
        self.assertGreaterEqual(end, 0x1346000)
        xbox = [s for s in loads if s[0] <= 0x100000 < s[0] + s[1]]
        self.assertEqual(len(xbox), 1)
        self.assertEqual(xbox[0][2] & 7, 7, "the reserved range is readable, writable, executable")
        # Everything the dynamic linker keeps using after start-up lies above the game's range.
        dynamic = [v for t, v, *_ in segments if t == 2]
        self.assertTrue(dynamic and dynamic[0] >= 0x1001000)

    def test_windows_image_layout(self):
        exe = os.path.join(orvtest.SOURCE, "build", "windows-i386", "bin", "orv-loader.exe")
        if not os.path.exists(exe):
            self.skipTest("the windows-i386 build is not there (./dev test builds it)")
        fields, sections = pe_layout(exe)
        self.assertEqual(fields["base"], 0x10000)
        self.assertEqual(fields["characteristics"] & 0x0023, 0x0023)  # no relocs, executable, ...
        self.assertTrue(fields["characteristics"] & 0x0020, "large-address-aware")
        self.assertEqual(fields["dll_characteristics"], 0x8000, "terminal-server aware only")
        self.assertEqual(fields["subsystem"], 3)
        self.assertEqual(fields["os_version"], (6, 0))
        self.assertEqual(fields["subsystem_version"], (6, 0))
        self.assertEqual(fields["stack"], (0x100000, 0x1000))
        self.assertEqual(fields["heap_reserve"], 0x100000)
        self.assertEqual((fields["section_alignment"], fields["file_alignment"]), (0x1000, 0x200))
        self.assertEqual(fields["relocations"], (0, 0))
        # No runtime library: kernel32 alone, and only what the loader calls.
        self.assertEqual(fields["imported"], {"kernel32.dll": sorted([
            "GetModuleFileNameW", "lstrcatW", "LoadLibraryW", "GetProcAddress", "GetStdHandle",
            "WriteFile", "ExitProcess"])})
        self.assertEqual(list(sections), [".text", ".xbox", ".rdata", ".idata", ".rsrc"])
        self.assertEqual(sections[".text"][0], 0x11000)
        address, size, raw_size, flags = sections[".xbox"]
        self.assertEqual((address, size, raw_size), (0x13000, 0x1332100, 0))
        self.assertEqual(flags, 0xE0000080, "uninitialised, readable, writable, executable")
        self.assertEqual(sections[".rdata"][0], 0x1346000)
        self.assertEqual(sections[".idata"][0], 0x1347000)
        self.assertEqual(sections[".rsrc"][0], 0x1348000)
        # The loader writes its path buffer before anything else: its variables need a writable
        # section.
        self.assertTrue(fields["data_sections"])
        for name in fields["data_sections"]:
            self.assertTrue(sections[name][3] & 0x80000000, name + " holds variables: writable")


class LoaderFailureTest(unittest.TestCase):
    def install(self, folder, core=True):
        os.makedirs(folder, exist_ok=True)
        shutil.copy(orvtest.LOADER, folder)
        if core:
            shutil.copy(os.path.join(orvtest.BIN, "liborv-core.so"), folder)
        return os.path.join(folder, "orv-loader")

    def test_core_missing(self):
        with orvtest.Scratch() as scratch:
            loader = self.install(scratch, core=False)
            code, out, err = orvtest.run(loader)
            self.assertEqual(code, 1)
            self.assertEqual(err, "orv-loader: liborv-core.so not found next to the exe\n")

    def test_core_without_orv_main(self):
        with orvtest.Scratch() as scratch:
            loader = self.install(scratch, core=False)
            shutil.copy(os.path.join(orvtest.BIN, "testing", "liborv-core.so"), scratch)
            code, out, err = orvtest.run(loader)
            self.assertEqual(code, 1)
            self.assertEqual(err, "orv-loader: liborv-core.so does not export orv_main\n")

    def test_folder_prefix_limit(self):
        # The prefix and the core's name with its terminator must stay below 260 characters.
        limit = 260 - len("liborv-core.so") - 1
        with orvtest.Scratch() as scratch:
            for prefix, accepted in ((limit - 1, True), (limit, False)):
                folder = scratch
                while len(folder) + 1 < prefix:
                    rest = prefix - len(folder) - 2
                    folder = os.path.join(folder, "d" * (rest if rest <= 50 else 40))
                self.assertEqual(len(folder) + 1, prefix)
                loader = self.install(folder)
                code, out, err = orvtest.run(loader)
                self.assertEqual(code, 1)
                if accepted:
                    self.assertTrue(err.startswith("usage: orv-loader.exe"), err)
                else:
                    self.assertEqual(err, "orv-loader: path too long\n")


if __name__ == "__main__":
    unittest.main()
