#!/usr/bin/env python3
"""The deepest stack of a call of dorsk.dll in the library's own frames.

Reads the compiler's call graph with frame sizes (-fcallgraph-info=su, the
.ci files beside the core's objects), follows the calls made through the OS
seam's function pointers to the functions the seam's tables hold, and adds up
the frames along the deepest chain from the export. Functions outside the
library (the runtime, Windows) end a chain: their frames are not ours.

  stack_usage.py --objects <dorsk_core object folder> --source <source tree> [--limit 16384]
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


def source_line(cache, location, source):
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
    # A call spread over lines is reported at one of them: look a few lines up.
    for i in range(line - 1, max(line - 4, -1), -1):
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
    args = ap.parse_args()

    files, frames, kinds, edges = read_graph(args.objects)
    if not files:
        print('stack_usage: no call graph files (.ci) under %s; build with -fcallgraph-info=su' % args.objects)
        return 0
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
                m = source_line(cache, location, args.source) if location else None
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
    return 0


if __name__ == '__main__':
    sys.exit(main())
