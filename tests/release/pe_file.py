"""What the release checks read of a PE image, and how they report.

Pe: the headers, the sections (long names resolved through the COFF string
table, and kept as written in long_names), an RVA's file offset, the first
export and the CodeView record. Checks: one line per check, and the
forbidden texts (the build's own folders) looked for in files."""
import struct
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
        (self.timestamp,) = struct.unpack_from('<I', d, coff + 4)
        (self.entry,) = struct.unpack_from('<I', d, opt + 16)
        (self.image_base,) = struct.unpack_from('<I', d, opt + 28)
        self.export_rva, _ = struct.unpack_from('<II', d, opt + 96)
        self.debug_rva, self.debug_size = struct.unpack_from('<II', d, opt + 96 + 6 * 8)
        self.sections = []
        self.long_names = []   # "/4" and the like: names in the string table
        for i in range(nsections):
            off = opt + optsize + 40 * i
            name = d[off:off + 8].rstrip(b'\0').decode('ascii', 'replace')
            vsize, va, rawsize, rawptr = struct.unpack_from('<IIII', d, off + 8)
            if name.startswith('/'):
                self.long_names.append(name)
                start = self.symtab + 18 * self.nsymbols + int(name[1:])
                name = d[start:d.index(b'\0', start)].decode('ascii', 'replace')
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

    def codeview_record(self):
        """The RSDS record of the debug directory, or None (GCC's build has none)."""
        if not self.debug_rva:
            return None
        at = self.at_rva(self.debug_rva)
        for i in range(self.debug_size // 28):
            _, _, _, _, kind, size, _, rawptr = struct.unpack_from('<IIHHIIII', self.data, at + 28 * i)
            if kind == 2 and self.data[rawptr:rawptr + 4] == b'RSDS':
                return self.data[rawptr:rawptr + size]
        return None

    def codeview(self):
        """(GUID as llvm-pdbutil prints it, age, PDB name) of the RSDS record, or None."""
        record = self.codeview_record()
        if record is None:
            return None
        guid = '{%s}' % str(uuid.UUID(bytes_le=record[4:20])).upper()
        (age,) = struct.unpack_from('<I', record, 20)
        return guid, age, record[24:].split(b'\0')[0].decode('utf-8', 'replace')


PATH_BYTES = frozenset(b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+~/\\')


def folder_at(data, folder, encoding):
    """The first offset where the folder stands in data as a path of its own
    (encoded as given), or -1: not inside a longer path, so that a source
    folder such as /src is not found in a runtime's own ".../winpthreads/src/x.c"."""
    needle = folder.encode(encoding)
    unit = 2 if encoding == 'utf-16-le' else 1
    at = data.find(needle)
    while at >= 0:
        before = data[at - unit] if at >= unit else None
        after = data[at + len(needle)] if at + len(needle) < len(data) else None
        starts = before is None or before not in PATH_BYTES or (unit == 2 and data[at - 1] != 0)
        ends = after is None or after in b'/\\' or after not in PATH_BYTES
        if starts and ends:
            return at
        at = data.find(needle, at + unit)
    return -1


class Checks:
    def __init__(self):
        self.failures = 0

    def check(self, ok, what, got, expected):
        if ok:
            print('ok    %s' % what)
        else:
            self.failures += 1
            print('FAIL  %s\n        expected: %s\n        got:      %s' % (what, expected, got))

    def forbid(self, paths, texts):
        """None of the folders in any of the files, as bytes or UTF-16LE, as a path of its own."""
        for path in paths:
            with open(path, 'rb') as f:
                data = f.read()
            for text in texts:
                found = [form for form, encoding in (('bytes', 'utf-8'), ('UTF-16LE', 'utf-16-le'))
                         if folder_at(data, text, encoding) >= 0]
                self.check(not found, '%s: no "%s"' % (path.replace('\\', '/').rsplit('/', 1)[-1], text),
                           ', '.join(found), 'absent')

    def status(self):
        return 1 if self.failures else 0
