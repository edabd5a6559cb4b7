#!/usr/bin/env python3
"""Writes the .def file of xboxkrnl.exe for the guest import library from the core's export list
(core/kernel/exports.inc), so the guests import exactly the ordinals the core serves."""
import re
import sys

ROW = re.compile(r"^KERNEL_EXPORT\((\d+), (\w+), (STDCALL|FASTCALL|VARARGS|DATA), (\d+)\)$")

HEADER = """\
; Made from core/kernel/exports.inc at build time; do not edit.
; The Xbox kernel's exports, imported by ordinal only. Decorated names follow each export's calling
; convention and argument words: Name@bytes for standard calls, @Name@bytes for register calls,
; plain names for variable arguments and data exports.
LIBRARY xboxkrnl.exe
EXPORTS
"""


def def_line(ordinal, name, kind, words):
    decorated = {
        "STDCALL": f"{name}@{4 * words}",
        "FASTCALL": f"@{name}@{4 * words}",
        "VARARGS": name,
        "DATA": name,
    }[kind]
    return f"  {decorated} @{ordinal} NONAME" + (" DATA" if kind == "DATA" else "")


def read_rows(path):
    rows = []
    with open(path, encoding="ascii") as source:
        for number, text in enumerate(source, 1):
            text = text.strip()
            if not text or text.startswith("//"):
                continue
            match = ROW.match(text)
            if not match:
                sys.exit(f"{path}:{number}: not an export row: {text}")
            ordinal, name, kind, words = match.groups()
            rows.append((int(ordinal), name, kind, int(words)))
    return rows


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_def.py EXPORTS_INC OUTPUT_DEF")
    lines = [def_line(*row) for row in read_rows(sys.argv[1])]
    text = HEADER + "\n".join(lines) + "\n"
    with open(sys.argv[2], "w", encoding="ascii", newline="\n") as output:
        output.write(text)


if __name__ == "__main__":
    main()
