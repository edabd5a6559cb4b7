#!/usr/bin/env python3
"""Marks a section of a linked PE image as uninitialised data: no file bytes, readable, writable
and executable. GNU ld gives a large zero-filled code section a raw size; Windows must instead see
a pure address reservation. Usage: pe_reserve.py IMAGE SECTION"""
import struct
import sys

SCN_CNT_CODE = 0x20
SCN_CNT_UNINITIALIZED_DATA = 0x80
SCN_MEM_EXECUTE_READ_WRITE = 0xE0000000


def pe_checksum(data, checksum_offset):
    total = 0
    for i in range(0, len(data) - len(data) % 2, 2):
        if checksum_offset <= i < checksum_offset + 4:
            continue
        total += data[i] | (data[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(path, section):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = pe + 24
    headers = optional + struct.unpack_from("<H", data, pe + 20)[0]
    code = uninitialised = 0
    found = False
    for i in range(count):
        at = headers + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode()
        virtual_size, raw_size = struct.unpack_from("<I", data, at + 8)[0], struct.unpack_from("<I", data, at + 16)[0]
        if name == section:
            struct.pack_into("<II", data, at + 16, 0, 0)
            struct.pack_into("<I", data, at + 36, SCN_CNT_UNINITIALIZED_DATA | SCN_MEM_EXECUTE_READ_WRITE)
            uninitialised += (virtual_size + 0x1FF) & ~0x1FF
            found = True
            continue
        if struct.unpack_from("<I", data, at + 36)[0] & SCN_CNT_CODE:
            code += raw_size
    if not found:
        sys.exit(f"pe_reserve: no section {section} in {path}")
    struct.pack_into("<I", data, optional + 4, code)
    struct.pack_into("<I", data, optional + 12, uninitialised)
    struct.pack_into("<I", data, optional + 64, pe_checksum(data, optional + 64))
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
