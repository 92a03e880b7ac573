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
import subprocess
import sys

from pe_file import Checks, Pe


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

    checks = Checks()
    check = checks.check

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
        check(not pe.long_names, '%s: no long section names' % name, pe.long_names, 'none')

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

        checks.forbid((image, pdb), args.forbid)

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
    return checks.status()


if __name__ == '__main__':
    sys.exit(main())
