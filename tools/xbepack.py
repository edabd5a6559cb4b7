#!/usr/bin/env python3
"""Packs a PE image made by the i686 MinGW compiler (linked at 0x10000, no relocations) into an
XBE: image header, certificate, section headers and names at the base, section data at file
offsets, the entry point and kernel thunk address XOR-encoded with the retail or debug keys.

Kernel imports are by ordinal: the import address table of xboxkrnl.exe already holds bit 31 plus
the ordinal in each slot, ended by 0, so the kernel thunk address points at it. The TLS directory
is the PE's own when the image has one; otherwise --tls-section describes one from a section.

Usage: xbepack.py INPUT.exe -o OUTPUT.xbe [--debug-key] [--title-id ID] [--title-name TEXT]
                  [--region R] [--stack-size N] [--init-flags N] [--tls-section NAME]
                  [--tls-zero-fill N]"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbe_layout as L  # noqa: E402

BASE = L.BASE
TITLE_NAME_CHARS = L.CERT_TITLE_NAME_CHARS

SCN_MEM_DISCARDABLE = 0x02000000
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000

PE_IMPORT_DIRECTORY = 1
PE_TLS_DIRECTORY = 9

# Hard disk, DVD-X2 and DVD/CD: where a title may run from.
ALLOWED_MEDIA = 0x00000007

DEFAULT_TITLE_ID = 0x4B56002A
DEFAULT_TITLE_NAME = "Kirrel Dumaro Ostrel"
DEFAULT_REGION = 1
DEFAULT_STACK_SIZE = 0x10000


class PackError(Exception):
    pass


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def align(value, to):
    return (value + to - 1) & ~(to - 1)


class PeSection:
    def __init__(self, name, virtual_address, virtual_size, raw_offset, raw_size, characteristics):
        self.name = name
        self.virtual_address = virtual_address  # absolute
        # A zero virtual size means "as much as the raw data" to some linkers.
        self.virtual_size = virtual_size or raw_size
        self.raw_offset = raw_offset
        # The raw size is rounded to the file alignment and may run past the virtual size.
        self.raw_size = min(raw_size, self.virtual_size)
        self.characteristics = characteristics


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PackError("not a PE image (no MZ header)")
        pe = u32(data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PackError("not a PE image (no PE signature)")
        machine, count = u16(data, pe + 4), u16(data, pe + 6)
        if machine != 0x14C:
            raise PackError(f"PE machine 0x{machine:X} is not i386")
        self.timestamp = u32(data, pe + 8)
        symbols, symbol_count = u32(data, pe + 12), u32(data, pe + 16)
        optional = pe + 24
        if u16(data, optional) != 0x10B:
            raise PackError("not a 32-bit PE image")
        self.entry_rva = u32(data, optional + 16)
        self.image_base = u32(data, optional + 28)
        self.size_of_image = u32(data, optional + 56)
        self.checksum = u32(data, optional + 64)
        self.stack_commit = u32(data, optional + 76)
        self.heap_reserve = u32(data, optional + 80)
        self.heap_commit = u32(data, optional + 84)
        directory_count = u32(data, optional + 92)
        self.directories = [
            (u32(data, optional + 96 + 8 * i), u32(data, optional + 100 + 8 * i))
            for i in range(min(directory_count, 16))
        ]
        strings = symbols + 18 * symbol_count if symbols else 0
        table = optional + u16(data, pe + 20)
        self.sections = []
        for i in range(count):
            at = table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            if name.startswith("/") and strings:
                # Long names live in the COFF string table.
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("latin-1")
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
            characteristics = u32(data, at + 36)
            self.sections.append(PeSection(name, self.image_base + virtual_address, virtual_size,
                                           raw_offset, raw_size, characteristics))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def read(self, address, length):
        """Bytes at an absolute address, from the section that holds them in the file."""
        for section in self.sections:
            offset = address - section.virtual_address
            if 0 <= offset and offset + length <= section.raw_size:
                start = section.raw_offset + offset
                return self.data[start:start + length]
        raise PackError(f"0x{address:08X} (+{length}) is not in the file data of any section")

    def read_string(self, address):
        out = bytearray()
        while True:
            byte = self.read(address + len(out), 1)
            if byte == b"\0":
                return out.decode("latin-1")
            out += byte


def kernel_thunk_table(pe):
    """Address of xboxkrnl.exe's import address table, or None without kernel imports."""
    rva, size = pe.directory(PE_IMPORT_DIRECTORY)
    if rva == 0 or size == 0:
        return None
    thunk = None
    at = pe.image_base + rva
    while True:
        original, _, _, name_rva, first_thunk = struct.unpack("<IIIII", pe.read(at, 20))
        if original == 0 and name_rva == 0 and first_thunk == 0:
            break
        dll = pe.read_string(pe.image_base + name_rva)
        if dll.lower() != "xboxkrnl.exe":
            raise PackError(f"imports from {dll}: an XBE can import only from xboxkrnl.exe")
        if thunk is not None:
            raise PackError("more than one import descriptor for xboxkrnl.exe")
        thunk = pe.image_base + first_thunk
        at += 20
    if thunk is None:
        return None
    slot = thunk
    while True:
        value = u32(pe.read(slot, 4), 0)
        if value == 0:
            break
        if not value & 0x80000000:
            raise PackError(f"kernel import at 0x{slot:08X} is by name (0x{value:08X}); "
                            "link with the ordinal-only import library")
        slot += 4
    return thunk


class Headers:
    """The XBE header area: fixed parts first, then allocations that the header fields point to."""

    def __init__(self):
        self.data = bytearray(L.IMAGE_HEADER_SIZE)

    def allocate(self, payload, alignment=4):
        offset = align(len(self.data), alignment)
        self.data += bytes(offset - len(self.data))
        self.data += payload
        return BASE + offset

    def put32(self, offset, value):
        struct.pack_into("<I", self.data, offset, value)


def certificate(args, timestamp):
    name = args.title_name.encode("utf-16-le")
    if len(name) > 2 * TITLE_NAME_CHARS:
        raise PackError(f"title name longer than {TITLE_NAME_CHARS} characters")
    cert = bytearray(L.CERTIFICATE_SIZE)
    struct.pack_into("<III", cert, L.CERT_SIZE, L.CERTIFICATE_SIZE, timestamp, args.title_id)
    cert[L.CERT_TITLE_NAME:L.CERT_TITLE_NAME + len(name)] = name
    struct.pack_into("<II", cert, L.CERT_ALLOWED_MEDIA, ALLOWED_MEDIA, args.region)
    return bytes(cert)


def pack(pe, args, debug_name):
    if pe.image_base != BASE:
        raise PackError(f"PE image base 0x{pe.image_base:X}, expected 0x{BASE:X} "
                        "(link with --image-base,0x10000)")
    sections = [s for s in pe.sections
                if s.virtual_size and not s.characteristics & SCN_MEM_DISCARDABLE]
    if not sections:
        raise PackError("no sections to pack")
    entry = pe.image_base + pe.entry_rva
    if not any(s.characteristics & SCN_MEM_EXECUTE and
               s.virtual_address <= entry < s.virtual_address + s.virtual_size for s in sections):
        raise PackError(f"entry point 0x{entry:08X} is not in an executable section")

    headers = Headers()
    cert_address = headers.allocate(certificate(args, pe.timestamp))
    section_headers_address = headers.allocate(bytes(L.SECTION_HEADER_SIZE * len(sections)))
    # Shared page reference counts: one 16-bit counter per section boundary.
    counters = headers.allocate(bytes(2 * (len(sections) + 1)))
    name_addresses = [headers.allocate(s.name.encode("latin-1") + b"\0", 1) for s in sections]
    debug_path = headers.allocate(debug_name.encode("latin-1") + b"\0", 1)
    debug_wide = headers.allocate((debug_name + "\0").encode("utf-16-le"), 2)

    thunk = kernel_thunk_table(pe)
    if thunk is None:
        thunk = headers.allocate(bytes(4))  # an empty table: just its terminating 0

    tls_rva, _ = pe.directory(PE_TLS_DIRECTORY)
    if tls_rva and args.tls_section:
        raise PackError("the image has its own TLS directory; --tls-section is for images without")
    if tls_rva:
        tls_directory = pe.image_base + tls_rva
        pe.read(tls_directory, L.TLS_DIRECTORY_SIZE)  # must be in the file data
    elif args.tls_section:
        found = [s for s in sections if s.name == args.tls_section]
        if not found:
            raise PackError(f"no section {args.tls_section} for the TLS template")
        template = found[0]
        index = headers.allocate(bytes(4))
        callbacks = headers.allocate(bytes(4))
        tls_directory = headers.allocate(struct.pack(
            L.TLS_FORMAT, template.virtual_address, template.virtual_address + template.raw_size,
            index, callbacks, args.tls_zero_fill, 0))
    else:
        tls_directory = 0

    headers_size = align(len(headers.data), 4)
    headers.data += bytes(headers_size - len(headers.data))
    first = min(s.virtual_address for s in sections)
    if BASE + headers_size > first:
        raise PackError(f"XBE headers (0x{headers_size:X} bytes) overlap the first section at "
                        f"0x{first:08X}")

    # Section data follows the headers, each at a page-aligned file offset.
    body = bytearray()
    file_offset = align(headers_size, 0x1000)
    raw_addresses = []
    for s in sections:
        raw_addresses.append(file_offset if s.raw_size else 0)
        if s.raw_size:
            pad = file_offset - headers_size - len(body)
            body += bytes(pad) + pe.data[s.raw_offset:s.raw_offset + s.raw_size]
            file_offset = align(file_offset + s.raw_size, 0x1000)

    for i, s in enumerate(sections):
        flags = L.SECTION_PRELOAD
        if s.characteristics & SCN_MEM_WRITE:
            flags |= L.SECTION_WRITABLE
        if s.characteristics & SCN_MEM_EXECUTE:
            flags |= L.SECTION_EXECUTABLE
        struct.pack_into(L.SECTION_FORMAT, headers.data,
                         section_headers_address - BASE + L.SECTION_HEADER_SIZE * i, flags,
                         s.virtual_address, s.virtual_size, raw_addresses[i], s.raw_size,
                         name_addresses[i], 0, counters + 2 * i, counters + 2 * i + 2)

    image_end = max(max(s.virtual_address + s.virtual_size for s in sections),
                    BASE + pe.size_of_image)
    entry_key, thunk_key = L.DEBUG_KEYS if args.debug_key else L.RETAIL_KEYS
    h = headers
    h.data[0:4] = L.MAGIC
    for offset, value in ((L.BASE_ADDRESS, BASE),
                          (L.HEADERS_SIZE, headers_size),
                          (L.IMAGE_SIZE, align(image_end - BASE, 0x1000)),
                          (L.IMAGE_HEADER_SIZE_FIELD, L.IMAGE_HEADER_SIZE),
                          (L.TIME_DATE, pe.timestamp),
                          (L.CERTIFICATE_ADDRESS, cert_address),
                          (L.SECTION_COUNT, len(sections)),
                          (L.SECTION_HEADERS_ADDRESS, section_headers_address),
                          (L.INIT_FLAGS, args.init_flags),
                          (L.ENTRY_POINT, entry ^ entry_key),
                          (L.TLS_ADDRESS, tls_directory),
                          (L.STACK_SIZE, args.stack_size),
                          (L.PE_HEAP_RESERVE, pe.heap_reserve),
                          (L.PE_HEAP_COMMIT, pe.heap_commit),
                          (L.PE_BASE_ADDRESS, pe.image_base),
                          (L.PE_SIZE_OF_IMAGE, pe.size_of_image),
                          (L.PE_CHECKSUM, pe.checksum),
                          (L.PE_TIME_DATE, pe.timestamp),
                          (L.DEBUG_PATH_ADDRESS, debug_path),
                          (L.DEBUG_FILE_NAME_ADDRESS, debug_path),
                          (L.DEBUG_WIDE_FILE_NAME_ADDRESS, debug_wide),
                          (L.KERNEL_THUNK, thunk ^ thunk_key)):
        h.put32(offset, value)
    return bytes(headers.data) + bytes(body)


def number(text):
    return int(text, 0)


def main(argv):
    parser = argparse.ArgumentParser(description="Packs an i686 PE image into an XBE.")
    parser.add_argument("input", help="PE image linked at 0x10000 without relocations")
    parser.add_argument("-o", "--output", required=True, help="XBE file to write")
    parser.add_argument("--debug-key", action="store_true",
                        help="encode entry point and kernel thunk with the debug keys")
    parser.add_argument("--title-id", type=number, default=DEFAULT_TITLE_ID)
    parser.add_argument("--title-name", default=DEFAULT_TITLE_NAME)
    parser.add_argument("--region", type=number, default=DEFAULT_REGION,
                        help="game region bits: 1 North America, 2 Japan, 4 rest of the world")
    parser.add_argument("--stack-size", type=number, default=DEFAULT_STACK_SIZE,
                        help="the boot thread's stack size")
    parser.add_argument("--init-flags", type=number, default=0)
    parser.add_argument("--tls-section", help="PE section holding the TLS template, for images "
                        "without a TLS directory of their own")
    parser.add_argument("--tls-zero-fill", type=number, default=0,
                        help="zero-filled TLS bytes after the template (with --tls-section)")
    args = parser.parse_args(argv)
    try:
        with open(args.input, "rb") as f:
            pe = PeImage(f.read())
        xbe = pack(pe, args, os.path.basename(args.input))
    except (PackError, OSError, struct.error, ValueError) as error:
        sys.exit(f"xbepack: {args.input}: {error}")
    # Written aside and renamed, so that a failed run never leaves a half-written XBE behind.
    partial = args.output + ".part"
    with open(partial, "wb") as f:
        f.write(xbe)
    os.replace(partial, args.output)


if __name__ == "__main__":
    main(sys.argv[1:])
