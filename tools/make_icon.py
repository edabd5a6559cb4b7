#!/usr/bin/env python3
"""Draws the programs' icon procedurally and writes it as a Windows .ico: 16, 24, 32, 48, 64 and
128 pixels as 32-bit bitmaps and 256 pixels as PNG. Usage: make_icon.py OUTPUT.ico"""
import math
import os
import struct
import sys
import zlib

BITMAP_SIZES = (16, 24, 32, 48, 64, 128)
PNG_SIZE = 256


def pixel(x, y, size):
    """An ink-blue disc with a pale ring and a slanted stroke, anti-aliased by coverage."""
    cx = cy = size / 2.0
    r = math.hypot(x + 0.5 - cx, y + 0.5 - cy) / (size / 2.0)
    alpha = max(0.0, min(1.0, (1.0 - r) * size / 2.0))
    ring = abs(r - 0.78) < 0.07
    stroke = abs((x + 0.5 - cx) - 0.45 * (y + 0.5 - cy)) < size * 0.07 and r < 0.62
    if ring or stroke:
        colour = (236, 228, 212)
    else:
        shade = 1.0 - 0.35 * r
        colour = (int(28 * shade), int(52 * shade), int(96 * shade))
    return colour + (int(alpha * 255),)


def bitmap_entry(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        rows.append(b"".join(struct.pack("BBBB", b, g, r, a)
                             for r, g, b, a in (pixel(x, y, size) for x in range(size))))
    mask_row = b"\0" * (((size + 31) // 32) * 4)
    return header + b"".join(rows) + mask_row * size


def png_entry(size):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size))
                   for y in range(size))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    images = [(s, bitmap_entry(s)) for s in BITMAP_SIZES] + [(PNG_SIZE, png_entry(PNG_SIZE))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path + ".part", "wb") as f:
        f.write(out)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    main(sys.argv[1])
