#!/usr/bin/env python3
"""Fetches the launcher's five embedded faces from the npm registry and writes them as TrueType
files into launcher/fonts/, with the SIL Open Font License text beside them.

The Josefin Sans files keep their whole Latin range. The mincho file is cut down to the kanji the
interface draws (plus the arrows of the key caps, which the Latin faces lack) and the brush file
to the emblem character. Needs npm and fontTools (Debian: python3-fonttools, python3-brotli).

Usage: tools/fetch_fonts.py [output folder]   (default: launcher/fonts)
"""
import glob
import os
import subprocess
import sys
import tarfile
import tempfile

from fontTools import subset
from fontTools.merge import Merger
from fontTools.ttLib import TTFont

PACKAGES = {
    "josefin": "@fontsource/josefin-sans@5.3.0",
    "mincho": "@fontsource/shippori-mincho-b1@5.3.0",
    "brush": "@fontsource/yuji-boku@5.3.0",
}

# Page kanji, step numerals, the PLAY button's kanji, the vertical inscription and the seal.
KANJI = "画音操設記録一二三始墨龍之道"
ARROWS = "↑↓←→"
SEAL = "龍"


def npm_unpack(package, work):
    out = subprocess.run(["npm", "pack", "--silent", package], cwd=work, check=True,
                         capture_output=True, text=True).stdout.strip().splitlines()[-1]
    folder = os.path.join(work, out[:-4])
    with tarfile.open(os.path.join(work, out)) as tar:
        tar.extractall(folder)
    return os.path.join(folder, "package")


def subset_font(font, text=None, keep_all=False):
    options = subset.Options()
    options.layout_features = ["kern", "liga"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.glyph_names = False
    options.hinting = True
    sub = subset.Subsetter(options)
    if keep_all:
        sub.populate(unicodes=font.getBestCmap().keys())
    else:
        sub.populate(text=text)
    sub.subset(font)
    return font


def pieces_with(files, chars):
    """Files (of one face split by Unicode ranges) that hold at least one of chars."""
    wanted = {ord(c) for c in chars}
    found = set()
    chosen = []
    for path in files:
        cmap = TTFont(path).getBestCmap()
        hit = wanted & set(cmap)
        if hit - found:
            chosen.append(path)
            found |= hit
    missing = "".join(chr(c) for c in sorted(wanted - found))
    if missing:
        print(f"warning: no glyph for {missing!r}", file=sys.stderr)
    return chosen


def merged_subset(files, text, work, name):
    parts = []
    for i, path in enumerate(files):
        font = subset_font(TTFont(path), text=text)
        for table in ("vhea", "vmtx", "BASE", "GPOS", "GSUB"):
            if table in font:
                del font[table]
        part = os.path.join(work, f"{name}-{i}.ttf")
        font.flavor = None
        font.save(part)
        parts.append(part)
    if len(parts) == 1:
        return TTFont(parts[0])
    return Merger().merge(parts)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "launcher", "fonts")
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        pkg = {k: npm_unpack(v, work) for k, v in PACKAGES.items()}
        for weight, style in ((100, "Thin"), (300, "Light"), (600, "SemiBold")):
            path = os.path.join(pkg["josefin"], "files", f"josefin-sans-latin-{weight}-normal.woff")
            font = subset_font(TTFont(path), keep_all=True)
            font.flavor = None
            font.save(os.path.join(out_dir, f"JosefinSans-{style}.ttf"))
        mincho_files = sorted(glob.glob(os.path.join(pkg["mincho"], "files", "*-600-normal.woff")))
        font = merged_subset(pieces_with(mincho_files, KANJI + ARROWS), KANJI + ARROWS, work, "m")
        font.save(os.path.join(out_dir, "ShipporiMinchoB1-SemiBold-subset.ttf"))
        brush_files = sorted(glob.glob(os.path.join(pkg["brush"], "files", "*-400-normal.woff")))
        font = merged_subset(pieces_with(brush_files, SEAL), SEAL, work, "b")
        font.save(os.path.join(out_dir, "YujiBoku-subset.ttf"))
        texts = {}
        for key in ("josefin", "mincho", "brush"):
            with open(os.path.join(pkg[key], "LICENSE"), encoding="utf-8") as f:
                texts[key] = f.read()
        body = texts["brush"][texts["brush"].index("This Font Software"):]
        with open(os.path.join(out_dir, "OFL.txt"), "w", encoding="utf-8") as f:
            f.write("Subsets made by tools/fetch_fonts.py from the published releases.\n\n")
            for key in ("josefin", "mincho", "brush"):
                f.write(texts[key].split("\n\n")[0].strip() + "\n\n")
            f.write(body)

if __name__ == "__main__":
    main()
