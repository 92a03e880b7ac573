#!/usr/bin/env python3
"""import_lib.py - checks dorsk.lib, the import library, from its bytes.

Reads the archive (the ar format with the COFF linker members) and its short
import members as the PE format defines them, so the check holds whichever
llvm-dlltool wrote the file and whatever another tool would print about it:
  - exactly one short import member, for i386, of code, named "undecorate",
    importing the decorated symbol from dorsk.dll;
  - the archive's symbol table sends both that symbol and its __imp__ name
    to that member;
  - every member is named dorsk.dll, and no folder given with --forbid is in
    the file.
  import_lib.py --symbol _WriteArScanResult@36 --dll dorsk.dll [--forbid DIR]... dorsk.lib
Exit 0 when all hold; 1 with each property that does not, as expected/got.
"""
import argparse
import struct
import sys

from pe_file import folder_at

MACHINE_I386 = 0x14C
TYPE_NAMES = {0: "code", 1: "data", 2: "const"}
NAME_TYPES = {0: "ordinal", 1: "name", 2: "noprefix", 3: "undecorate", 4: "exportas"}


def members(data):
    """(offset, name, bytes) of each member; the names as the archive holds them."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive (no !<arch> signature)")
    at, long_names, found = 8, b"", []
    while at + 60 <= len(data):
        header = data[at:at + 60]
        if header[58:60] != b"`\n":
            raise ValueError("member header at byte %d has no end mark" % at)
        raw_name = header[0:16].decode("ascii", "replace").rstrip()
        size = int(header[48:58].decode("ascii").strip())
        body = data[at + 60:at + 60 + size]
        if raw_name == "//":
            long_names = body
            name = raw_name
        elif raw_name.startswith("/") and raw_name[1:].isdigit():
            start = int(raw_name[1:])
            end = long_names.find(b"\n", start)
            name = long_names[start:end if end >= 0 else None].decode("utf-8", "replace").rstrip("/")
        elif raw_name == "/":
            name = raw_name
        else:
            name = raw_name.rstrip("/")
        found.append((at, name, body))
        at += 60 + size + (size & 1)
    return found


def symbol_table(first_linker_member):
    """symbol name -> member offset, from the first linker member (big-endian)."""
    count = struct.unpack_from(">I", first_linker_member, 0)[0]
    offsets = struct.unpack_from(">%dI" % count, first_linker_member, 4)
    names = first_linker_member[4 + 4 * count:].split(b"\0")[:count]
    return {n.decode("utf-8", "replace"): o for n, o in zip(names, offsets)}


def short_import(body):
    """The short import header's fields, or None for any other member."""
    if len(body) < 20 or body[0:4] != b"\0\0\xff\xff":
        return None
    _, _, _, machine, _, size, _, bits = struct.unpack_from("<HHHHIIHH", body, 0)
    strings = body[20:20 + size].split(b"\0")
    return {
        "machine": machine,
        "type": TYPE_NAMES.get(bits & 3, str(bits & 3)),
        "name type": NAME_TYPES.get((bits >> 2) & 7, str((bits >> 2) & 7)),
        "symbol": strings[0].decode("utf-8", "replace") if strings else "",
        "dll": strings[1].decode("utf-8", "replace") if len(strings) > 1 else "",
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symbol", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--forbid", action="append", default=[])
    parser.add_argument("library")
    args = parser.parse_args()
    with open(args.library, "rb") as f:
        data = f.read()
    problems = []

    def expect(what, expected, got):
        if expected != got:
            problems.append("%s\n  expected: %s\n  got:      %s" % (what, expected, got))

    try:
        found = members(data)
    except ValueError as e:
        print("%s: %s" % (args.library, e))
        return 1
    imports = [(at, short_import(body)) for at, name, body in found if short_import(body)]
    expect("short import members", 1, len(imports))
    if imports:
        at, header = imports[0]
        expected = {"machine": MACHINE_I386, "type": "code", "name type": "undecorate",
                    "symbol": args.symbol, "dll": args.dll}
        for field in expected:
            expect("the short import's " + field, expected[field], header[field])
        linker = [body for _, name, body in found if name == "/"]
        table = symbol_table(linker[0]) if linker else {}
        for symbol in (args.symbol, "__imp_" + args.symbol):
            expect("member of symbol " + symbol + " (byte offset)", at, table.get(symbol))
    names = sorted({name for _, name, _ in found if name not in ("/", "//")})
    expect("member names", [args.dll], names)
    for folder in args.forbid:
        for encoding in ("utf-8", "utf-16-le"):
            at = folder_at(data, folder, encoding)
            if at >= 0:
                problems.append("the build's folder %s is in the file at byte %d" % (folder, at))

    if problems:
        print("%s:\n%s" % (args.library, "\n".join(problems)))
        return 1
    print("%s: one short import of %s from %s (code, undecorate), %s and __imp_%s in the symbol table, "
          "members named %s, no build folder" % (args.library, args.symbol, args.dll, args.symbol, args.symbol,
                                                  args.dll))
    return 0


if __name__ == "__main__":
    sys.exit(main())
