#!/usr/bin/env python3
"""A shipped DLL against its symbol file, as a debugger sees them.

  check_symbols.py --objcopy OBJCOPY --addr2line ADDR2LINE --nm NM
                   [--export NAME --source FILE] [--forbid TEXT]... DLL...

For each DLL: no debug sections and no COFF symbols in it; a .gnu_debuglink
that names DLL.debug beside it with that file's CRC-32 (GCC's build) or, in
the PDB build (a CodeView record in the debug directory; the record and the
PDB are check_pdb.py's), a DLL.debug beside it that is the same image as
linked, with its symbols: the same time stamp, entry point and CodeView
record; none of the --forbid
texts (the build's own folders) in either file, as bytes or UTF-16LE. With
--export: the symbol file holds the export's symbol, and addr2line, given
only the stripped DLL and the export's address from its export table, finds
the function and its source file through the debuglink (in the PDB build,
given DLL.debug, which no debuglink names).
Prints one line per check; exit code 0 when all hold, 1 otherwise.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

from pe_file import Checks, Pe
import zlib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--objcopy', required=True)
    ap.add_argument('--addr2line', required=True)
    ap.add_argument('--nm', required=True)
    ap.add_argument('--export')
    ap.add_argument('--source')
    ap.add_argument('--forbid', action='append', default=[])
    ap.add_argument('dlls', nargs='+')
    args = ap.parse_args()

    checks = Checks()
    check = checks.check

    for dll in args.dlls:
        name = os.path.basename(dll)
        debug = dll + '.debug'
        pe = Pe(dll)
        debug_sections = [s[0] for s in pe.sections if s[0].startswith('.debug')]
        check(not debug_sections, '%s: no debug sections' % name, debug_sections, 'none')
        check(pe.nsymbols == 0, '%s: no COFF symbols' % name, pe.nsymbols, 0)

        codeview = pe.codeview_record()
        if codeview is not None:
            # The PDB build: the symbol file is the image as linked.
            if not os.path.exists(debug):
                check(False, '%s: symbol file beside it' % name, 'missing', debug)
                continue
            full = Pe(debug)
            got = (full.timestamp, full.entry, full.codeview_record())
            check(got == (pe.timestamp, pe.entry, codeview), '%s: %s is the same image as linked' % (name, name + '.debug'),
                  'time stamp 0x%08x, entry 0x%x' % got[:2], 'time stamp 0x%08x, entry 0x%x, the same CodeView record'
                  % (pe.timestamp, pe.entry))
            linked_to = debug
        else:
            linked_to = None
        if linked_to is None:
            with tempfile.TemporaryDirectory() as tmp:
                link = os.path.join(tmp, 'debuglink')
                # (an output file of its own: objcopy without one rewrites the DLL)
                r = subprocess.run([args.objcopy, '--dump-section', '.gnu_debuglink=' + link, dll,
                                    os.path.join(tmp, 'copy')], capture_output=True, text=True)
                content = open(link, 'rb').read() if r.returncode == 0 and os.path.exists(link) else b''
            linked = content[:content.index(b'\0')].decode('ascii', 'replace') if b'\0' in content else ''
            check(linked == name + '.debug', '%s: .gnu_debuglink names its symbol file' % name,
                  linked or '(no .gnu_debuglink)', name + '.debug')
            if not os.path.exists(debug):
                check(False, '%s: symbol file beside it' % name, 'missing', debug)
                continue
            with open(debug, 'rb') as f:
                crc = zlib.crc32(f.read()) & 0xFFFFFFFF
            # the name, its 0, padding to 4 bytes, then the CRC
            at = (len(linked) + 1 + 3) & ~3
            got_crc = struct.unpack_from('<I', content, at)[0] if len(content) >= at + 4 else None
            check(got_crc == crc, '%s: debuglink CRC-32 is the symbol file\'s' % name,
                  '0x%08x' % got_crc if got_crc is not None else None, '0x%08x' % crc)

        checks.forbid((dll, debug), args.forbid)

        if args.export:
            symbols = subprocess.run([args.nm, debug], capture_output=True, text=True).stdout
            wanted = ' T _%s@' % args.export
            check(wanted in symbols, '%s: the symbol file holds %s' % (name, args.export),
                  '(absent)' if wanted not in symbols else wanted, wanted.strip())
            address = pe.image_base + pe.first_export_rva()
            out = subprocess.run([args.addr2line, '-f', '-e', linked_to or dll, '0x%x' % address],
                                 capture_output=True, text=True).stdout.split('\n')
            function = out[0] if out else ''
            where = out[1] if len(out) > 1 else ''
            # (from the DWARF the plain name; from the COFF symbols, which the
            # PDB build's symbol file holds too, the stdcall decoration _NAME@N)
            check(function.split('@')[0] in (args.export, '_' + args.export),
                  '%s: addr2line names the export at 0x%x' % (name, address),
                  function, args.export)
            file_part = where.rsplit(':', 1)[0]
            check(file_part in (args.source, './' + args.source) and where.rsplit(':', 1)[-1].isdigit(),
                  '%s: addr2line finds its source line' % name, where, args.source + ':<line>')
    return checks.status()


if __name__ == '__main__':
    sys.exit(main())
