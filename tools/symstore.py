#!/usr/bin/env python3
"""Lays PDBs out as a symbol server serves them: NAME.pdb/GUIDAGE/NAME.pdb.

  symstore.py STORE IMAGE...

For each image (a DLL or EXE with its PDB beside it), reads the CodeView
record of its debug directory (the PDB's GUID and age, the PDB's name) and
copies the PDB to STORE/<name>/<GUID without dashes><age in hex>/<name>,
the layout Microsoft's symstore writes and Visual Studio, WinDbg and
llvm-symbolizer's symbol-server clients ask for. Point the debugger at
STORE (srv*<STORE> or a share or web server holding it). Prints each path.
"""
import os
import shutil
import struct
import sys
import uuid


def codeview(path):
    with open(path, 'rb') as f:
        d = f.read()
    (lfanew,) = struct.unpack_from('<I', d, 0x3C)
    coff = lfanew + 4
    _, nsections, _, _, _, optsize, _ = struct.unpack_from('<HHIIIHH', d, coff)
    opt = coff + 20
    (magic,) = struct.unpack_from('<H', d, opt)
    dirs = opt + (96 if magic == 0x10B else 112)
    debug_rva, debug_size = struct.unpack_from('<II', d, dirs + 6 * 8)
    for i in range(nsections):
        off = opt + optsize + 40 * i
        vsize, va, rawsize, rawptr = struct.unpack_from('<IIII', d, off + 8)
        if va <= debug_rva < va + max(vsize, rawsize):
            at = rawptr + debug_rva - va
            break
    else:
        return None
    for i in range(debug_size // 28):
        _, _, _, _, kind, size, _, ptr = struct.unpack_from('<IIHHIIII', d, at + 28 * i)
        record = d[ptr:ptr + size]
        if kind == 2 and record[:4] == b'RSDS':
            guid = uuid.UUID(bytes_le=record[4:20]).hex.upper()
            (age,) = struct.unpack_from('<I', record, 20)
            name = record[24:].split(b'\0')[0].decode('utf-8')
            return guid, age, name
    return None


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    store, images = argv[1], argv[2:]
    status = 0
    for image in images:
        record = codeview(image)
        if record is None:
            print('symstore: %s: no CodeView record (built without a PDB?)' % image, file=sys.stderr)
            status = 1
            continue
        guid, age, name = record
        # the record names the PDB by file name; a full path's last part counts
        name = name.replace('\\', '/').rsplit('/', 1)[-1]
        pdb = os.path.join(os.path.dirname(image), name)
        if not os.path.exists(pdb):
            print('symstore: %s: its PDB %s is not beside it' % (image, pdb), file=sys.stderr)
            status = 1
            continue
        target = os.path.join(store, name, '%s%X' % (guid, age), name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(pdb, target)
        print(target)
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
