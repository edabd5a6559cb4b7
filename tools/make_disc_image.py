#!/usr/bin/env python3
"""Writes Xbox disc images for tests and benchmarks, in the game-partition (XISO) layout and the
whole-disc layout (the game partition after the 0x18300000 bytes of the video partition).

The disc file system: a volume descriptor at sector 32 of the partition, and per folder a
directory table holding a binary search tree of entries (left, right in 4-byte units; start
sector; size; attributes; name length; Latin-1 name). Names are written exactly as given, so that
damaged images can carry names no good disc has; write_image returns where every entry and table
landed so that tests can damage the bytes afterwards.

Also writes a minimal XBE (header, one code section, certificate with title id, title and region)
and sample game folders of many files, deep folders and large files.

  make_disc_image.py sample-game FOLDER [--files N] [--depth D] [--large-mb M] [--title T]
                                        [--title-id ID] [--region R]
  make_disc_image.py image FOLDER OUT [--layout xiso|whole-disc]
  make_disc_image.py bench-image OUT [--size-mb N]
  make_disc_image.py huge-tables OUT [--levels N] [--table-mb M]
  make_disc_image.py damaged KIND OUT      (KIND: one of DAMAGES, or "list")
"""

import argparse
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xbe_layout as L  # noqa: E402

SECTOR = 2048
WHOLE_DISC_OFFSET = 0x18300000
DESCRIPTOR_SECTOR = 32
MAGIC = b"MICROSOFT*XBOX*MEDIA"
DIRECTORY = 0x10
NORMAL = 0x80
SUPPORTED_TITLE_ID = 0x4B56002A
SUPPORTED_TITLE = "Kirrel Dumaro Ostrel"
NORTH_AMERICA = 1
CHUNK = 1 << 20

LAYOUTS = ("xiso", "whole-disc")


def partition_offset(layout):
    return WHOLE_DISC_OFFSET if layout == "whole-disc" else 0


# ---- content --------------------------------------------------------------------------------


class Pattern:
    """Deterministic file content of any size, produced in chunks (large files never sit in
    memory whole)."""

    def __init__(self, size, seed):
        self.size = size
        block = hashlib.sha256(seed.encode("utf-8")).digest()
        self.block = (block * (CHUNK // len(block) + 1))[: CHUNK + 251]

    def chunks(self):
        done = 0
        while done < self.size:
            n = min(CHUNK, self.size - done)
            start = done % 251  # shifts the pattern so that equal chunks are rare
            yield self.block[start : start + n]
            done += n


class FileContent:
    """The bytes of a file on disk, read in chunks."""

    def __init__(self, path):
        self.path = path
        self.size = os.path.getsize(path)

    def chunks(self):
        with open(self.path, "rb") as f:
            while True:
                data = f.read(CHUNK)
                if not data:
                    return
                yield data


class Bytes:
    def __init__(self, data):
        self.data = bytes(data)
        self.size = len(self.data)

    def chunks(self):
        if self.data:
            yield self.data


class Node:
    """A file (content) or a folder (children). name is str (written as Latin-1) or raw bytes."""

    def __init__(self, name, content=None, children=None, attributes=None):
        self.name = name.encode("latin-1") if isinstance(name, str) else bytes(name)
        self.content = content
        self.children = children
        self.attributes = attributes

    @property
    def is_dir(self):
        return self.children is not None


def file_node(name, data):
    return Node(name, content=Bytes(data) if isinstance(data, (bytes, bytearray)) else data)


def dir_node(name, children):
    return Node(name, children=list(children))


# ---- XBE ------------------------------------------------------------------------------------


def make_xbe(title=SUPPORTED_TITLE, title_id=SUPPORTED_TITLE_ID, region=NORTH_AMERICA, size=0x2000,
             certificate_offset=0x200, magic=b"XBEH"):
    """A small retail XBE: headers, one executable section holding a `ret`, a kernel thunk table
    that is empty, and a certificate with the given title id, title and game region."""
    base = L.BASE
    headers_size = 0x1000
    section_va = base + 0x1000
    thunk = section_va + 0x100
    section_headers = 0x180
    section_name = 0x1C0
    size = max(size, 0x2000)
    x = bytearray(size)
    x[0:4] = magic
    for offset, value in ((L.BASE_ADDRESS, base), (L.HEADERS_SIZE, headers_size),
                          (L.IMAGE_SIZE, 0x2000),
                          (L.IMAGE_HEADER_SIZE_FIELD, L.IMAGE_HEADER_SIZE),
                          (L.CERTIFICATE_ADDRESS, base + certificate_offset),
                          (L.SECTION_COUNT, 1),
                          (L.SECTION_HEADERS_ADDRESS, base + section_headers),
                          (L.ENTRY_POINT, section_va ^ L.RETAIL_KEYS[0]),
                          (L.STACK_SIZE, 0x10000),
                          (L.KERNEL_THUNK, thunk ^ L.RETAIL_KEYS[1])):
        struct.pack_into("<I", x, offset, value)
    # Section header: executable and preloaded, its name inside the headers.
    struct.pack_into("<IIIIII", x, section_headers, L.SECTION_EXECUTABLE | L.SECTION_PRELOAD,
                     section_va, 0x1000, 0x1000, 0x1000, base + section_name)
    x[section_name:section_name + 6] = b".text\0"
    if certificate_offset + L.CERTIFICATE_SIZE <= len(x):
        c = certificate_offset
        struct.pack_into("<III", x, c + L.CERT_SIZE, L.CERTIFICATE_SIZE, 0, title_id)
        name = title.encode("utf-16-le")[:2 * L.CERT_TITLE_NAME_CHARS]
        x[c + L.CERT_TITLE_NAME : c + L.CERT_TITLE_NAME + len(name)] = name
        struct.pack_into("<I", x, c + L.CERT_GAME_REGION, region)
    x[0x1000] = 0xC3  # ret
    return bytes(x)


# ---- sample game folders -----------------------------------------------------------------------


def make_sample_game(folder, files=300, depth=4, large_mb=5, title=SUPPORTED_TITLE,
                     title_id=SUPPORTED_TITLE_ID, region=NORTH_AMERICA):
    """A game folder: default.xbe, `files` further files spread over folders nested `depth`
    deep, empty files, a folder without files, a Latin-1 name, and one large file of `large_mb`
    MiB that spans several copy chunks."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "default.xbe"), "wb") as f:
        f.write(make_xbe(title=title, title_id=title_id, region=region, size=0x6000))
    folders = [folder]
    path = folder
    for level in range(depth):
        path = os.path.join(path, "level%d" % level)
        folders.append(path)
    for name in ("media", "media/movies", "sound", "Caf\u00e9 \u00d1", "empty"):
        folders.append(os.path.join(folder, name))
    for f in folders:
        os.makedirs(f, exist_ok=True)
    writable = [f for f in folders if not f.endswith("empty")]
    for i in range(files):
        where = writable[i % len(writable)]
        size = (0, 1, 2047, 2048, 2049, 4096 + 17, 30000)[i % 7] + (i * 131) % 997
        if i % 11 == 0:
            size = 0
        name = "file%03d%s" % (i, (".bin", ".dat", ".txt", "")[i % 4])
        with open(os.path.join(where, name), "wb") as out:
            for chunk in Pattern(size, "%s/%s" % (where, name)).chunks():
                out.write(chunk)
    # Names that resemble reserved device names but are not.
    for name in ("COM10", "console.txt", "LPT"):
        with open(os.path.join(folder, "sound", name), "wb") as out:
            out.write(name.encode("ascii"))
    if large_mb:
        with open(os.path.join(folder, "media", "movies", "opening.sfd"), "wb") as out:
            for chunk in Pattern(large_mb * (1 << 20) + 12345, "large").chunks():
                out.write(chunk)


def tree_from_folder(folder):
    """The nodes of a folder on disk (names must be Latin-1)."""
    nodes = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            nodes.append(dir_node(name, tree_from_folder(path)))
        else:
            nodes.append(Node(name, content=FileContent(path)))
    return nodes


# ---- image writer -------------------------------------------------------------------------------


def _sort_key(node):
    return node.name.upper()


def _entry_size(node):
    return (14 + len(node.name) + 3) & ~3


def _layout_table(children):
    """Places a folder's entries in a balanced search tree, root first. Returns the table bytes
    size, and per entry its byte position and the positions of its subtrees."""
    ordered = sorted(children, key=_sort_key)
    placement = {}  # index in ordered -> position
    order = []  # indices in the order they are written (root first)

    def visit(lo, hi):
        if lo >= hi:
            return
        mid = (lo + hi) // 2
        order.append(mid)
        visit(lo, mid)
        visit(mid + 1, hi)

    visit(0, len(ordered))
    position = 0
    for index in order:
        size = _entry_size(ordered[index])
        if position // SECTOR != (position + size - 1) // SECTOR:
            position = (position // SECTOR + 1) * SECTOR  # entries never straddle sectors
        placement[index] = position
        position += size

    def subtree_root(lo, hi):
        return placement[(lo + hi) // 2] if lo < hi else None

    links = {}

    def link(lo, hi):
        if lo >= hi:
            return
        mid = (lo + hi) // 2
        links[mid] = (subtree_root(lo, mid), subtree_root(mid + 1, hi))
        link(lo, mid)
        link(mid + 1, hi)

    link(0, len(ordered))
    table_size = max(SECTOR, (position + SECTOR - 1) // SECTOR * SECTOR)
    return ordered, placement, links, table_size


class ImageMap:
    """Where things landed: byte positions in the image file."""

    def __init__(self, base):
        self.base = base
        self.entries = {}  # relative path ('\\' separated, str) -> file position of its entry
        self.tables = {}  # folder path ('' for the root) -> (sector, size)
        self.data = {}  # file path -> (sector, size)
        self.size = 0

    def sector_position(self, sector):
        return self.base + sector * SECTOR


def write_image(nodes, out_path, layout="xiso", root_size_override=None):
    """Writes the image of the given root nodes. Returns its ImageMap."""
    base = partition_offset(layout)
    image = ImageMap(base)
    next_sector = [DESCRIPTOR_SECTOR + 1]

    def allocate(size):
        sector = next_sector[0]
        next_sector[0] += max(1, (size + SECTOR - 1) // SECTOR)
        return sector

    # Tables first, breadth first, then file data.
    plans = []  # (folder path, ordered, placement, links, table size, sector)
    queue = [("", nodes)]
    while queue:
        path, children = queue.pop(0)
        ordered, placement, links, table_size = _layout_table(children)
        if not children:
            table_size = SECTOR  # an empty table: all 0xFF
        sector = allocate(table_size)
        plans.append((path, ordered, placement, links, table_size, sector))
        image.tables[path] = (sector, table_size)
        for node in ordered:
            if node.is_dir:
                queue.append((_join(path, node), node.children))
    files = []
    for path, ordered, _, _, _, _ in plans:
        for node in ordered:
            if not node.is_dir:
                size = node.content.size
                sector = allocate(size) if size else 0
                image.data[_join(path, node)] = (sector, size)
                files.append((sector, node))

    with open(out_path, "wb") as out:
        out.truncate(0)
        descriptor = bytearray(SECTOR)
        root_sector, root_size = image.tables[""]
        descriptor[0:20] = MAGIC
        struct.pack_into("<II", descriptor, 20,
                         root_sector, root_size if root_size_override is None else root_size_override)
        descriptor[0x7EC:0x800] = MAGIC
        out.seek(image.sector_position(DESCRIPTOR_SECTOR))
        out.write(descriptor)
        for path, ordered, placement, links, table_size, sector in plans:
            table = bytearray(b"\xff" * table_size)
            for index, node in enumerate(ordered):
                p = placement[index]
                left, right = links[index]
                if node.is_dir:
                    child_sector, child_size = image.tables[_join(path, node)]
                    attributes = DIRECTORY
                else:
                    child_sector, child_size = image.data[_join(path, node)]
                    attributes = NORMAL
                if node.attributes is not None:
                    attributes = node.attributes
                struct.pack_into("<HHIIBB", table, p, 0 if left is None else left // 4,
                                 0 if right is None else right // 4, child_sector, child_size,
                                 attributes, len(node.name))
                table[p + 14 : p + 14 + len(node.name)] = node.name
                image.entries[_join(path, node)] = image.sector_position(sector) + p
            out.seek(image.sector_position(sector))
            out.write(table)
        for sector, node in files:
            out.seek(image.sector_position(sector))
            for chunk in node.content.chunks():
                out.write(chunk)
        end = image.sector_position(next_sector[0])
        out.truncate(end)
        image.size = end
    return image


def _join(folder, node):
    name = node.name.decode("latin-1")
    return name if not folder else folder + "\\" + name


def patch(path, position, data):
    with open(path, "r+b") as f:
        f.seek(position)
        f.write(data)


def write_folder_image(folder, out_path, layout="xiso"):
    return write_image(tree_from_folder(folder), out_path, layout)


# ---- damaged images -----------------------------------------------------------------------------


def _small_game(extra=(), xbe=None):
    """default.xbe, a folder "data" with a few files, and extra nodes inside "data"."""
    files = [file_node("a%02d.bin" % i, Pattern(3000 + i, "a%d" % i)) for i in range(6)]
    return [
        file_node("default.xbe", xbe if xbe is not None else make_xbe()),
        dir_node("data", files + list(extra)),
    ]


def _entry_field(image, entry_path, offset, fmt, value, out_path):
    patch(out_path, image.entries[entry_path] + offset, struct.pack(fmt, value))


def _damage_truncated(out_path, layout):
    image = write_image(_small_game(), out_path, layout)
    with open(out_path, "r+b") as f:
        f.truncate(image.size - 2 * SECTOR)


def _damage_truncated_before_descriptor(out_path, layout):
    write_image(_small_game(), out_path, layout)
    with open(out_path, "r+b") as f:
        f.truncate(partition_offset(layout) + 0x10000)


def _damage_cyclic(out_path, layout):
    image = write_image(_small_game(), out_path, layout)
    # A subtree of an entry that is not the root points back at that same entry.
    sector, _ = image.tables["data"]
    table_start = image.sector_position(sector)
    for path, position in image.entries.items():
        if path.startswith("data\\") and position != table_start:
            patch(out_path, position, struct.pack("<H", (position - table_start) // 4))
            return
    raise AssertionError("no entry to make cyclic")


def _damage_subtree_out_of_range(out_path, layout):
    image = write_image(_small_game(), out_path, layout)
    sector, _ = image.tables["data"]
    patch(out_path, image.sector_position(sector) + 2, struct.pack("<H", 0xFFF0))


def _damage_name_with_separator(out_path, layout):
    write_image(_small_game([file_node(b"up\\evil.bin", b"x")]), out_path, layout)


def _damage_name_with_slash(out_path, layout):
    write_image(_small_game([file_node(b"up/evil.bin", b"x")]), out_path, layout)


def _damage_dot_dot(out_path, layout):
    write_image(_small_game([dir_node(b"..", [file_node("evil.bin", b"x")])]), out_path, layout)


def _damage_reserved_name(out_path, layout):
    write_image(_small_game([file_node("aux.txt", b"x")]), out_path, layout)


def _damage_size_past_end(out_path, layout):
    image = write_image(_small_game(), out_path, layout)
    _entry_field(image, "data\\a03.bin", 8, "<I", 0x7FFFFFFF, out_path)


def _damage_sector_past_end(out_path, layout):
    image = write_image(_small_game(), out_path, layout)
    _entry_field(image, "data\\a02.bin", 4, "<I", 0x00FFFFFF, out_path)


def _damage_table_past_end(out_path, layout):
    image = write_image(_small_game([dir_node("sub", [file_node("b.bin", b"y")])]), out_path,
                        layout)
    _entry_field(image, "data\\sub", 4, "<I", 0x00FFFFFF, out_path)


def _damage_too_deep(out_path, layout):
    node = file_node("bottom.bin", b"z")
    for level in range(33, 0, -1):
        node = dir_node("d%d" % level, [node])
    write_image(_small_game([node]), out_path, layout)


def _damage_root_size_zero(out_path, layout):
    write_image(_small_game(), out_path, layout, root_size_override=0)


def _damage_root_cyclic(out_path, layout):
    image = write_image(_small_game(), out_path, layout)
    root = image.sector_position(image.tables[""][0])
    other = next(p for name, p in image.entries.items() if "\\" not in name and p != root)
    patch(out_path, other, struct.pack("<H", (other - root) // 4))


def _damage_bad_magic(out_path, layout):
    write_image(_small_game(), out_path, layout)
    patch(out_path, partition_offset(layout) + 0x10000 + 0x7EC, b"MICROSOFT*XBOX*MEDIX")


def _damage_no_default_xbe(out_path, layout):
    write_image(_small_game()[1:], out_path, layout)


def _damage_default_xbe_folder(out_path, layout):
    write_image([dir_node("default.xbe", [file_node("x.bin", b"x")])] + _small_game()[1:],
                out_path, layout)


def _damage_invalid_xbe(out_path, layout):
    write_image(_small_game(xbe=make_xbe(magic=b"XBEX")), out_path, layout)


def _damage_certificate_beyond_check(out_path, layout):
    write_image(_small_game(xbe=make_xbe(certificate_offset=0x1000, size=0x3000)), out_path,
                layout)


def _damage_other_game(out_path, layout):
    write_image(_small_game(xbe=make_xbe(title="Another Racing Game", title_id=0x4D530004)),
                out_path, layout)


def _entry_place(image, entry_path, sector, size, out_path):
    _entry_field(image, entry_path, 4, "<I", sector, out_path)
    _entry_field(image, entry_path, 8, "<I", size, out_path)


def _damage_shared_tables(out_path, layout):
    # 30 levels of two folders "a" and "b" that share one table: 2^30 paths in about 230 KB.
    node = [file_node("end.bin", b"z")]
    for _ in range(30):
        node = [dir_node("a", node), dir_node("b", [])]
    image = write_image(_small_game([dir_node("s", node)]), out_path, layout)
    for path in image.entries:
        if path.endswith("\\b"):
            sector, size = image.tables[path[:-1] + "a"]
            _entry_place(image, path, sector, size, out_path)


def _damage_overlapping_tables(out_path, layout):
    # The table of "data" grows over the table of its subfolder, which is read again on its own.
    image = write_image(_small_game([dir_node("sub", [file_node("b.bin", b"y")])]), out_path,
                        layout)
    data_sector, data_size = image.tables["data"]
    sub_sector, sub_size = image.tables["data\\sub"]
    assert sub_sector * SECTOR == data_sector * SECTOR + data_size
    _entry_place(image, "data", data_sector, data_size + sub_size, out_path)


def _damage_repeated_data(out_path, layout):
    # 64 files that all name the data of one 1 MiB file: the tree claims 64 times the image.
    big = 1 << 20
    repeats = [file_node("r%02d.bin" % i, b"x") for i in range(64)]
    image = write_image(_small_game([file_node("big.bin", Pattern(big, "big"))] + repeats),
                        out_path, layout)
    sector, size = image.data["data\\big.bin"]
    for node in repeats:
        _entry_place(image, "data\\" + node.name.decode("latin-1"), sector, size, out_path)


def _damage_case_twins(out_path, layout):
    # The game passes the check under one spelling and another program lands under the other.
    other = make_xbe(title="Another Racing Game", title_id=0x4D530004)
    write_image([file_node("DEFAULT.XBE", make_xbe()), file_node("default.xbe", other)]
                + _small_game()[1:], out_path, layout)


def _damage_game_file_folder_twin(out_path, layout):
    # A folder spelled like the game file: a target that ignores case cannot hold both.
    write_image(_small_game() + [dir_node("DEFAULT.XBE", [file_node("x.bin", b"x")])],
                out_path, layout)


DAMAGES = {
    "truncated": _damage_truncated,
    "truncated-before-descriptor": _damage_truncated_before_descriptor,
    "cyclic": _damage_cyclic,
    "root-cyclic": _damage_root_cyclic,
    "subtree-out-of-range": _damage_subtree_out_of_range,
    "name-with-backslash": _damage_name_with_separator,
    "name-with-slash": _damage_name_with_slash,
    "dot-dot": _damage_dot_dot,
    "reserved-name": _damage_reserved_name,
    "size-past-end": _damage_size_past_end,
    "sector-past-end": _damage_sector_past_end,
    "table-past-end": _damage_table_past_end,
    "too-deep": _damage_too_deep,
    "root-size-zero": _damage_root_size_zero,
    "bad-magic": _damage_bad_magic,
    "no-default-xbe": _damage_no_default_xbe,
    "default-xbe-folder": _damage_default_xbe_folder,
    "invalid-xbe": _damage_invalid_xbe,
    "certificate-beyond-check": _damage_certificate_beyond_check,
    "other-game": _damage_other_game,
    "shared-tables": _damage_shared_tables,
    "overlapping-tables": _damage_overlapping_tables,
    "repeated-data": _damage_repeated_data,
    "case-twins": _damage_case_twins,
    "game-file-folder-twin": _damage_game_file_folder_twin,
}


def make_damaged(kind, out_path, layout="xiso"):
    DAMAGES[kind](out_path, layout)


# ---- huge tables -----------------------------------------------------------------------------


def write_huge_tables_image(out_path, levels=31, table_mb=64, layout="xiso"):
    """A sound image whose folders nest `levels` deep below data\\deep, each folder's table
    `table_mb` MiB: one entry, then zeros left sparse, so the file takes little room on disk. The
    innermost folder holds one empty file."""
    image = write_image(_small_game([dir_node("deep", [])]), out_path, layout)
    table_size = table_mb << 20
    sector = (image.size - image.base) // SECTOR
    _entry_place(image, "data\\deep", sector, table_size, out_path)
    for level in range(levels):
        last = level == levels - 1
        name = b"end.bin" if last else b"d%d" % level
        entry = struct.pack("<HHIIBB", 0, 0, 0 if last else sector + table_size // SECTOR,
                            0 if last else table_size, NORMAL if last else DIRECTORY, len(name))
        patch(out_path, image.sector_position(sector), entry + name)
        sector += table_size // SECTOR
    with open(out_path, "r+b") as f:
        f.truncate(image.sector_position(sector))


# ---- benchmark image ----------------------------------------------------------------------------


def write_bench_image(out_path, size_mb=1024):
    """An image of about size_mb MiB: a game of a few hundred small files plus large files."""
    nodes = _small_game()
    large = []
    remaining = size_mb * (1 << 20)
    index = 0
    while remaining > 0:
        size = min(remaining, 256 << 20)
        large.append(file_node("stream%02d.bin" % index, Pattern(size, "stream%d" % index)))
        remaining -= size
        index += 1
    small = [file_node("f%03d.dat" % i, Pattern(1000 + i * 97, "f%d" % i)) for i in range(300)]
    nodes.append(dir_node("streams", large))
    nodes.append(dir_node("small", small))
    return write_image(nodes, out_path, "xiso")


# ---- command line -------------------------------------------------------------------------------


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    game = commands.add_parser("sample-game")
    game.add_argument("folder")
    game.add_argument("--files", type=int, default=300)
    game.add_argument("--depth", type=int, default=4)
    game.add_argument("--large-mb", type=int, default=5)
    game.add_argument("--title", default=SUPPORTED_TITLE)
    game.add_argument("--title-id", type=lambda s: int(s, 0), default=SUPPORTED_TITLE_ID)
    game.add_argument("--region", type=lambda s: int(s, 0), default=NORTH_AMERICA)
    img = commands.add_parser("image")
    img.add_argument("folder")
    img.add_argument("out")
    img.add_argument("--layout", choices=LAYOUTS, default="xiso")
    bench = commands.add_parser("bench-image")
    bench.add_argument("out")
    bench.add_argument("--size-mb", type=int, default=1024)
    huge = commands.add_parser("huge-tables")
    huge.add_argument("out")
    huge.add_argument("--levels", type=int, default=31)
    huge.add_argument("--table-mb", type=int, default=64)
    damaged = commands.add_parser("damaged")
    damaged.add_argument("kind")
    damaged.add_argument("out", nargs="?")
    damaged.add_argument("--layout", choices=LAYOUTS, default="xiso")
    args = parser.parse_args(argv)

    if args.command == "sample-game":
        make_sample_game(args.folder, args.files, args.depth, args.large_mb, args.title,
                         args.title_id, args.region)
    elif args.command == "image":
        write_folder_image(args.folder, args.out, args.layout)
    elif args.command == "bench-image":
        write_bench_image(args.out, args.size_mb)
    elif args.command == "huge-tables":
        write_huge_tables_image(args.out, args.levels, args.table_mb)
    elif args.command == "damaged":
        if args.kind == "list" or args.kind not in DAMAGES or not args.out:
            print("\n".join(DAMAGES))
            return 0 if args.kind == "list" else 2
        make_damaged(args.kind, args.out, args.layout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
