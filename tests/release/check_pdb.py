#!/usr/bin/env python3
"""Shipped images against their PDBs, as Windows debuggers and symbol servers see them.

  check_pdb.py --pdbutil LLVM_PDBUTIL --symbolizer LLVM_SYMBOLIZER
               [--export NAME --export-source FILE] [--source FILE]...
               [--forbid TEXT]... IMAGE...

For each image: no debug sections, no COFF symbols and no long section
names (no COFF string table); a CodeView record in its debug directory that
names its PDB by file name alone, <stem>.pdb, beside it, with the GUID and
age that llvm-pdbutil reads from that PDB; none of the --forbid texts (the
build's own folders) in the image or the PDB, as bytes or UTF-16LE.
With --export: llvm-symbolizer, given only the stripped image and the
export's address from its export table (what a crash report gives), names
the export and its source file and line through the PDB; with --source:
the same for the first function of each of those source files, its address
taken from the PDB's own procedure records.
Prints one line per check; exit code 0 when all hold, 1 otherwise.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import uuid


class Pe:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = d = f.read()
        (lfanew,) = struct.unpack_from('<I', d, 0x3C)
        if d[lfanew:lfanew + 4] != b'PE\0\0':
            raise ValueError('%s: no PE file' % path)
        coff = lfanew + 4
        _, nsections, _, self.symtab, self.nsymbols, optsize, _ = struct.unpack_from('<HHIIIHH', d, coff)
        opt = coff + 20
        (self.image_base,) = struct.unpack_from('<I', d, opt + 28)
        self.export_rva, _ = struct.unpack_from('<II', d, opt + 96)
        self.debug_rva, self.debug_size = struct.unpack_from('<II', d, opt + 96 + 6 * 8)
        self.sections = []
        for i in range(nsections):
            off = opt + optsize + 40 * i
            name = d[off:off + 8].rstrip(b'\0').decode('ascii', 'replace')
            vsize, va, rawsize, rawptr = struct.unpack_from('<IIII', d, off + 8)
            self.sections.append((name, vsize, va, rawsize, rawptr))

    def at_rva(self, rva):
        for _, vsize, va, rawsize, rawptr in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rawptr + rva - va
        raise ValueError('RVA 0x%x in no section' % rva)

    def first_export_rva(self):
        e = self.at_rva(self.export_rva)
        (functions,) = struct.unpack_from('<I', self.data, e + 28)
        (rva,) = struct.unpack_from('<I', self.data, self.at_rva(functions))
        return rva

    def codeview(self):
        """(GUID as llvm-pdbutil prints it, age, PDB name) of the RSDS record, or None."""
        if not self.debug_rva:
            return None
        at = self.at_rva(self.debug_rva)
        for i in range(self.debug_size // 28):
            _, _, _, _, kind, size, _, rawptr = struct.unpack_from('<IIHHIIII', self.data, at + 28 * i)
            record = self.data[rawptr:rawptr + size]
            if kind == 2 and record[:4] == b'RSDS':
                guid = '{%s}' % str(uuid.UUID(bytes_le=record[4:20])).upper()
                (age,) = struct.unpack_from('<I', record, 20)
                name = record[24:].split(b'\0')[0].decode('utf-8', 'replace')
                return guid, age, name
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--pdbutil', required=True)
    ap.add_argument('--symbolizer', required=True)
    ap.add_argument('--export')
    ap.add_argument('--export-source')
    ap.add_argument('--source', action='append', default=[])
    ap.add_argument('--forbid', action='append', default=[])
    ap.add_argument('images', nargs='+')
    args = ap.parse_args()

    failures = 0

    def check(ok, what, got, expected):
        nonlocal failures
        if ok:
            print('ok    %s' % what)
        else:
            failures += 1
            print('FAIL  %s\n        expected: %s\n        got:      %s' % (what, expected, got))

    def symbolize(image, address):
        """(function, file, line) that llvm-symbolizer gives for an address of the image."""
        out = subprocess.run([args.symbolizer, '--obj=' + image, '--relative-address', '0x%x' % address],
                             capture_output=True, text=True).stdout.split('\n')
        function = out[0] if out else ''
        where = out[1] if len(out) > 1 else ''
        parts = where.rsplit(':', 2)
        if len(parts) == 3 and parts[1].isdigit():
            return function, parts[0].replace('\\', '/'), int(parts[1])
        return function, where, 0

    def same_source(got, wanted):
        return got == wanted or got.endswith('/' + wanted)

    for image in args.images:
        name = os.path.basename(image)
        pdb = os.path.join(os.path.dirname(image), os.path.splitext(name)[0] + '.pdb')
        pe = Pe(image)
        debug_sections = [s[0] for s in pe.sections if s[0].startswith('.debug')]
        check(not debug_sections, '%s: no debug sections' % name, debug_sections, 'none')
        check(pe.nsymbols == 0 and pe.symtab == 0, '%s: no COFF symbols, no string table' % name,
              'PointerToSymbolTable 0x%x, %d symbols' % (pe.symtab, pe.nsymbols), 'none')
        long_names = [s[0] for s in pe.sections if s[0].startswith('/')]
        check(not long_names, '%s: no long section names' % name, long_names, 'none')

        record = pe.codeview()
        check(record is not None, '%s: a CodeView record in the debug directory' % name, 'none', 'RSDS record')
        if record is None:
            continue
        guid, age, pdb_name = record
        check(pdb_name == os.path.basename(pdb), '%s: the CodeView record names its PDB by file name alone' % name,
              pdb_name, os.path.basename(pdb))
        if not os.path.exists(pdb):
            check(False, '%s: its PDB beside it' % name, 'missing', pdb)
            continue
        summary = subprocess.run([args.pdbutil, 'dump', '--summary', pdb], capture_output=True, text=True).stdout
        got_guid = re.search(r'GUID: (\{[0-9A-F-]+\})', summary)
        got_age = re.search(r'Age: (\d+)', summary)
        got = (got_guid.group(1) if got_guid else None, int(got_age.group(1)) if got_age else None)
        check(got == (guid, age), '%s: GUID and age of the CodeView record are the PDB\'s' % name,
              'PDB %s age %s' % got, 'image %s age %d' % (guid, age))

        for path in (image, pdb):
            data = open(path, 'rb').read()
            for text in args.forbid:
                found = [form for form, needle in (('bytes', text.encode()), ('UTF-16LE', text.encode('utf-16-le')))
                         if needle in data]
                check(not found, '%s: no "%s"' % (os.path.basename(path), text), ', '.join(found), 'absent')

        wanted = []
        if args.export:
            wanted.append((args.export, args.export_source, pe.first_export_rva(), 'the export'))
        if args.source:
            # The first procedure of each source file's module, from the PDB.
            symbols = subprocess.run([args.pdbutil, 'dump', '--symbols', pdb], capture_output=True, text=True).stdout
            firsts = {}
            module = None
            proc = None
            for line in symbols.splitlines():
                m = re.match(r'Mod \d+ \| `(.*)`', line)
                if m:
                    module = m.group(1).replace('\\', '/')
                    proc = None
                    continue
                m = re.search(r'S_[GL]PROC32 \[size = \d+\] `(.*)`', line)
                if m:
                    proc = m.group(1)
                    continue
                m = re.search(r'addr = (\d+):(\d+)', line)
                if m and proc and module and module not in firsts:
                    section, offset = int(m.group(1)), int(m.group(2))
                    if 0 < section <= len(pe.sections):
                        firsts[module] = (proc, pe.sections[section - 1][2] + offset)
                    proc = None
            for source in args.source:
                hits = [v for k, v in firsts.items() if k.endswith('/' + source + '.obj')]
                if not hits:
                    check(False, '%s: a function of %s in the PDB' % (name, source), 'none', 'a procedure record')
                    continue
                wanted.append((hits[0][0], source, hits[0][1], 'a function of %s' % source))
        for function, source, rva, what in wanted:
            got_function, got_file, got_line = symbolize(image, rva)
            # (llvm-symbolizer adds a C++ function's parameters)
            ok = got_function.split('(')[0] == function and same_source(got_file, source) and got_line > 0
            check(ok, '%s: llvm-symbolizer resolves %s at +0x%x through the PDB' % (name, what, rva),
                  '%s at %s:%d' % (got_function, got_file, got_line), '%s at .../%s:<line>' % (function, source))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
