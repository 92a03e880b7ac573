#!/usr/bin/env python3
"""The deepest stack of a call of dorsk.dll in the library's own frames.

Reads the compiler's call graph with frame sizes (GCC's -fcallgraph-info=su,
the .ci files beside the core's objects; clang writes no call graph, only the
frame sizes of -fstack-usage, the .su files, so there the calls are read from
the objects' code: llvm-objdump's disassembly, each call's target named by
its relocation, each indirect call's source line from the debug lines),
follows the calls made through the OS seam's function pointers to the
functions the seam's tables hold, and adds up the frames along the deepest
chain from the export. Functions outside the library (the runtime, Windows)
end a chain: their frames are not ours.

  stack_usage.py --objects <dorsk_core object folder> --source <source tree> [--limit 16384]
                 [--objdump llvm-objdump] [--check]

With --check the exit code is 1 when the chain is not below the limit or
there is no call graph to read.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

NODE = re.compile(r'node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"(.*)\}')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"(?: label: "([^"]*)")?')
FRAME = re.compile(r'(\d+) bytes \(([a-z,]+)\)')
SEAM_CALL = re.compile(r'(g_ReportOs|g_LogOs)\.(pfn\w+)')


def read_graph(folder):
    frames, kinds, edges = {}, {}, {}
    files = sorted(glob.glob(os.path.join(folder, '**', '*.ci'), recursive=True))
    for path in files:
        with open(path, encoding='utf-8', errors='replace') as f:
            for line in f:
                m = NODE.match(line.strip())
                if m:
                    frame = FRAME.search(m.group(2))
                    if frame:
                        frames[m.group(1)] = int(frame.group(1))
                        kinds[m.group(1)] = frame.group(2)
                    continue
                m = EDGE.match(line.strip())
                if m:
                    edges.setdefault(m.group(1), []).append((m.group(2), m.group(3)))
    return files, frames, kinds, edges


# llvm-objdump -d -r -l: a function's first line, a source line, an
# instruction, a relocation of the instruction before it.
OBJDUMP_FUNCTION = re.compile(r'^[0-9a-f]+ <(.+)>:$')
OBJDUMP_LINE = re.compile(r'^; (.+):(\d+)$')
OBJDUMP_INSN = re.compile(r'^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$')
OBJDUMP_RELOC = re.compile(r'^\s*[0-9a-f]+:\s+IMAGE_REL_I386_\w+\s+(\S+)$')
OBJDUMP_TARGET = re.compile(r'<([^+>]+)>$')


def coff_name(symbol):
    """A COFF symbol as GCC's call graph names it: without the one leading
    underscore the i686 target puts before C and C++ names (fastcall names,
    '@...', have none)."""
    return symbol[1:] if symbol.startswith('_') else symbol


def su_symbol(name):
    """A function of clang's .su file by its COFF symbol: the file has the
    compiler's own names, to which the target adds the leading underscore,
    save where the name is marked final already (a \\1 before it: stdcall's
    _Name@N, fastcall's @Name@N)."""
    return name[1:] if name.startswith('\x01') else '_' + name


def find_objdump(given):
    for tool in ([given] if given else ['llvm-objdump-19', 'llvm-objdump']):
        try:
            subprocess.run([tool, '--version'], capture_output=True, check=True)
            return tool
        except (OSError, subprocess.CalledProcessError):
            continue
    raise SystemExit('stack_usage: no llvm-objdump (%s) for the call edges of a clang build' % (given or 'llvm-objdump-19'))


def read_objects(folder, objdump):
    """clang's build: frame sizes from the .su files, call edges from the
    objects beside them. Nodes and edges as read_graph gives them: a node is
    a function (its name as GCC's graph has it; a function local to its object
    is prefixed '<object>:'), an edge's label the source line of the call."""
    frames, kinds, edges = {}, {}, {}
    files = sorted(glob.glob(os.path.join(folder, '**', '*.su'), recursive=True))
    objects = []
    for path in files:
        obj = path[:-len('.su')] + '.obj'
        if not os.path.exists(obj):
            obj = path[:-len('.su')] + '.o'
        if os.path.exists(obj):
            objects.append((path, obj))
    if not objects:
        return [], frames, kinds, edges
    objdump = find_objdump(objdump)
    for su, obj in objects:
        rel = os.path.relpath(obj, folder)
        # the object's local functions: their names are its own
        table = subprocess.run([objdump, '-t', obj], capture_output=True, text=True, check=True).stdout
        local = set()
        for line in table.splitlines():
            # COFF symbol table lines: [n](sec ..)(fl ..)(ty 20)(scl 3) ... name; scl 3 is static
            m = re.search(r'\(ty\s+20\)\(scl\s+3\).*\s(\S+)$', line)
            if m:
                local.add(m.group(1))

        def node(symbol):
            return '%s:%s' % (rel, coff_name(symbol)) if symbol in local else coff_name(symbol)

        with open(su, encoding='utf-8', errors='replace') as f:
            for line in f:
                parts = line.rstrip('\n').split('\t')
                if len(parts) == 3 and parts[1].isdigit():
                    symbol = su_symbol(parts[0].rsplit(':', 1)[-1])
                    frames[node(symbol)] = int(parts[1])
                    kinds[node(symbol)] = parts[2]
        code = subprocess.run([objdump, '-d', '-r', '-l', '--no-show-raw-insn', obj],
                              capture_output=True, text=True, check=True).stdout
        current, location, pending, symbol, load, imported = None, None, None, None, None, {}

        def settle(reloc=None):
            """The call or jump just read: to the symbol its relocation names,
            else to the function its operand names within this object (not an
            address inside one: that is a jump within a function)."""
            if pending is None:
                return
            symbol, operands = pending
            if reloc is None and operands[1:] in imported:
                reloc = imported[operands[1:]]
            if operands.startswith('*'):
                # through a pointer: an imported function's (__imp_<symbol>),
                # which ends the chain like any function not ours, or another
                if reloc is not None and reloc.startswith('__imp_'):
                    edges.setdefault(current, []).append((node(reloc[len('__imp_'):]), location))
                else:
                    edges.setdefault(current, []).append(('__indirect_call', location))
                return
            if reloc is not None:
                target = reloc if not reloc.startswith('.') else None
            else:
                m = OBJDUMP_TARGET.search(operands)
                target = m.group(1) if m and m.group(1) != symbol else None
            if target is not None:
                edges.setdefault(current, []).append((node(target), location))

        for line in code.splitlines():
            m = OBJDUMP_RELOC.match(line)
            if m:
                if load is not None and m.group(1).startswith('__imp_'):
                    imported[load] = m.group(1)   # the register holds an imported function's address
                settle(m.group(1))
                pending, load = None, None
                continue
            settle()
            pending, load = None, None
            m = OBJDUMP_FUNCTION.match(line)
            if m:
                symbol, current, location, imported = m.group(1), node(m.group(1)), None, {}
                continue
            if current is None:
                continue
            m = OBJDUMP_LINE.match(line)
            if m:
                location = '%s:%s:0' % (m.group(1), m.group(2))
                continue
            m = OBJDUMP_INSN.match(line)
            if not m:
                continue
            mnemonic, operands = m.group(1), m.group(2).strip()
            # what a register holds is what was last written to it
            written = re.search(r'(%[a-z]+)$', operands)
            if written and not mnemonic.startswith(('call', 'jmp', 'push', 'cmp', 'test')):
                imported.pop(written.group(1), None)
                if mnemonic == 'movl' and not operands.startswith(('$', '%')):
                    load = written.group(1)
            is_call = mnemonic.startswith('call')
            # a call, or a jump (a tail call when it leaves the function)
            if not is_call and not mnemonic.startswith('jmp'):
                continue
            # (a jump through a switch's table of addresses is no call)
            if operands.startswith('*') and not is_call and ',4)' in operands:
                continue
            pending = (symbol, operands)
        settle()
    return files, frames, kinds, edges


def seam_tables(source):
    """Field name -> the function the shipped table puts there, for both tables.

    The slots are the rows X(result, conv, Name, ...) of REPORT_OS_SLOTS and
    LOG_OS_SLOTS in os_seam.h (field pfn<Name>); each slot's real call is the
    OS_CALL_<Name> macro of os_seam.cpp. Both tables take the same call for
    a name they share."""
    with open(os.path.join(source, 'os', 'os_seam.h'), encoding='utf-8') as f:
        header = f.read().replace('\\\n', ' ')
    with open(os.path.join(source, 'os', 'os_seam.cpp'), encoding='utf-8') as f:
        body = f.read()
    calls = dict(re.findall(r'^#define OS_CALL_(\w+)\s+(\w+)', body, re.M))
    tables = {}
    for slots, var in (('REPORT_OS_SLOTS', 'g_ReportOs'), ('LOG_OS_SLOTS', 'g_LogOs')):
        m = re.search(r'^#define %s\(X\)(.*)$' % slots, header, re.M)
        if m is None:
            raise SystemExit('stack_usage: no %s(X) list in os/os_seam.h' % slots)
        # a row written out, or a slot both tables share, written once as OS_SLOT_<Name>(X)
        names = re.findall(r'\bX\(\s*[^,]+,\s*\w+,\s*(\w+),', m.group(1))
        names += re.findall(r'\bOS_SLOT_(\w+)\(X\)', m.group(1))
        missing = [n for n in names if n not in calls]
        if missing:
            raise SystemExit('stack_usage: no OS_CALL_ macro in os/os_seam.cpp for %s' % ', '.join(missing))
        tables[var] = {'pfn' + n: calls[n] for n in names}
    return tables


def demangle(names):
    raw = [n.split(':')[-1] for n in names]
    for tool in ('c++filt', 'i686-w64-mingw32-c++filt'):
        try:
            out = subprocess.run([tool], input='\n'.join(raw), capture_output=True, text=True, check=True).stdout
            return dict(zip(names, out.splitlines()))
        except (OSError, subprocess.CalledProcessError):
            continue
    return dict(zip(names, raw))


def source_line(cache, location, source, below=0):
    path, line = location.rsplit(':', 2)[0], int(location.rsplit(':', 2)[1])
    # The objects name their sources relative to the source tree (-ffile-prefix-map).
    if not os.path.isabs(path):
        path = os.path.join(source, path)
    if path not in cache:
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                cache[path] = f.read().splitlines()
        except OSError:
            cache[path] = []
    lines = cache[path]
    # A call spread over lines is reported at one of them: look a few lines up
    # (and, from the debug lines of clang's code, which give a statement's
    # first line, a few down first).
    for i in [line - 1] + list(range(line, line + below)) + list(range(line - 2, max(line - 4, -1), -1)):
        if 0 <= i < len(lines):
            m = SEAM_CALL.search(lines[i])
            if m:
                return m
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--objects', required=True)
    ap.add_argument('--source', required=True)
    ap.add_argument('--root', default='WriteArScanResult')
    ap.add_argument('--limit', type=int, default=16384)
    ap.add_argument('--objdump', help='llvm-objdump, for a clang build (default: llvm-objdump-19 or llvm-objdump)')
    ap.add_argument('--check', action='store_true', help='exit code 1 when not below the limit or no graph')
    args = ap.parse_args()

    files, frames, kinds, edges = read_graph(args.objects)
    below = 0
    if not files:
        # clang: frame sizes only (.su); the calls from the objects themselves
        files, frames, kinds, edges = read_objects(args.objects, args.objdump)
        below = 3
    if not files:
        print('stack_usage: no call graph files (.ci, or .su beside their objects) under %s; '
              'build with -fcallgraph-info=su (GCC) or -fstack-usage (clang)' % args.objects)
        return 1 if args.check else 0
    tables = seam_tables(args.source)
    # C functions keep their name, C++ functions are mangled: find the seam's
    # targets by their plain or mangled name among our nodes.
    names = demangle(list(frames))

    def plain(node):
        tail = re.sub(r'@\d+$', '', node.split(':')[-1])
        return re.sub(r'^.*[ :]', '', names[node].split('(')[0]) or tail, tail

    def own_node(func):
        for node in frames:
            if func in plain(node):
                return node
        return None

    cache, unresolved, seam_targets = {}, set(), {}

    def callees(node):
        out = []
        for target, location in edges.get(node, []):
            if target == '__indirect_call':
                m = source_line(cache, location, args.source, below) if location else None
                if m is None:
                    unresolved.add('%s at %s' % (names.get(node, node), location))
                    continue
                func = tables[m.group(1)].get(m.group(2))
                own = own_node(func) if func else None
                seam_targets['%s.%s' % (m.group(1), m.group(2))] = func if own is None else names[own]
                if own is not None:
                    out.append(own)
            elif target in frames:
                out.append(target)
        return out

    memo, on_path, recursive = {}, set(), set()

    def deepest(node):
        if node in memo:
            return memo[node]
        if node in on_path:
            recursive.add(names.get(node, node))
            return (0, [])
        on_path.add(node)
        best = (0, [])
        for callee in set(callees(node)):
            depth = deepest(callee)
            if depth[0] > best[0]:
                best = depth
        on_path.discard(node)
        memo[node] = (frames[node] + best[0], [node] + best[1])
        return memo[node]

    root = own_node(args.root)
    if root is None:
        print('stack_usage: %s not found in the call graph' % args.root)
        return 1
    total, chain = deepest(root)
    print('Deepest stack of %s in dorsk.dll\'s own frames: %d bytes (%.1f KiB), limit %d KiB: %s'
          % (args.root, total, total / 1024.0, args.limit // 1024, 'below' if total < args.limit else 'ABOVE'))
    for node in chain:
        print('  %6d  %s%s' % (frames[node], names.get(node, node),
                               '' if kinds[node] == 'static' else '  [%s]' % kinds[node]))
    dynamic = sorted(names[n] for n in chain if kinds[n] != 'static')
    if dynamic:
        print('  frames of dynamic size on the chain: %s' % ', '.join(dynamic))
    if recursive:
        print('  recursion through: %s' % ', '.join(sorted(recursive)))
    for name in sorted(unresolved):
        print('  indirect call not through the seam, not followed: %s' % name)
    own = sorted(k for k, v in seam_targets.items() if '(' in v)
    print('  seam pointers called: %d, of them into the library\'s own wrappers: %s'
          % (len(seam_targets), ', '.join(own) if own else 'none'))
    print('  (calls through the seam are followed to the functions its tables hold; runtime and Windows frames are not counted)')
    return 1 if args.check and total >= args.limit else 0


if __name__ == '__main__':
    sys.exit(main())
