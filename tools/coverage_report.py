#!/usr/bin/env python3
"""The coverage figures of report/ and log/ from gcov's files, and every
branch that no test reaches, each either explained in tools/coverage_reasons.txt
or called unexplained (exit code 1).

    coverage_report.py GCOV_FOLDER SOURCE_FOLDER REASONS_FILE

GCOV_FOLDER holds the .gcov files of every object (gcov -b -c -p -l, so that
a header's counts come once per object that includes it); a header's line or
branch counts as reached when any object reached it.
"""
import os
import re
import sys

AREAS = ("report", "log", "text")


def read_gcov(path, lines, branches):
    """Adds one .gcov file's counts: lines[(src, n)] = (count, code),
    branches[(src, n, i)] = taken."""
    src = None
    line_no = 0
    branch_no = 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            m = re.match(r"^\s*(-|#####|=====|[0-9]+\*?):\s*(\d+):(.*)$", raw.rstrip("\n"))
            if m:
                count, n, code = m.group(1), int(m.group(2)), m.group(3)
                if n == 0:
                    if code.startswith("Source:"):
                        src = code[len("Source:"):]
                    continue
                line_no, branch_no = n, 0
                if count == "-":
                    continue
                hits = 0 if count in ("#####", "=====") else int(count.rstrip("*"))
                old = lines.get((src, n))
                lines[(src, n)] = ((old[0] if old else 0) + hits, code)
                continue
            m = re.match(r"^branch\s+(\d+)\s+(taken (\d+)|never executed)", raw)
            if m and src is not None:
                key = (src, line_no, int(m.group(1)))
                taken = int(m.group(3)) if m.group(3) is not None else 0
                branches[key] = branches.get(key, 0) + taken


def area_of(src, root):
    rel = os.path.relpath(os.path.normpath(src), root) if os.path.isabs(src) else os.path.normpath(src)
    rel = rel.replace(os.sep, "/")
    for area in AREAS:
        if rel.startswith(area + "/"):
            return area, rel
    return None, rel


def read_reasons(path):
    reasons = []
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            text = raw.strip()
            if not text or text.startswith("#"):
                continue
            parts = [p.strip() for p in text.split(" | ", 2)]
            if len(parts) != 3:
                sys.exit(f"{path}:{n}: expected <file> | <code of the line> | <why>")
            reasons.append({"file": parts[0], "code": parts[1], "why": parts[2], "used": False})
    return reasons


def main():
    gcov_folder, root, reasons_path = sys.argv[1:4]
    lines, branches = {}, {}
    for name in sorted(os.listdir(gcov_folder)):
        if name.endswith(".gcov"):
            read_gcov(os.path.join(gcov_folder, name), lines, branches)

    figures = {a: [0, 0, 0, 0] for a in AREAS}   # lines hit, lines, branches taken, branches
    rel_of = {}
    for (src, n), (hits, _) in lines.items():
        area, rel = area_of(src, root)
        rel_of[src] = rel
        if area:
            figures[area][0] += hits > 0
            figures[area][1] += 1
    unreached = {}   # (rel, n) -> [branch numbers]
    for (src, n, i), taken in branches.items():
        area, rel = area_of(src, root)
        if not area:
            continue
        figures[area][2] += taken > 0
        figures[area][3] += 1
        if taken == 0:
            unreached.setdefault((rel, n), []).append(i)

    print("== coverage of report/ and log/ (gcov, whole suite; .cpp and .h) ==")
    for area in AREAS:
        hit, total, taken, count = figures[area]
        print(f"{area + '/':8} lines {hit}/{total} ({100.0 * hit / max(total, 1):.1f}%)  "
              f"branches taken {taken}/{count} ({100.0 * taken / max(count, 1):.1f}%)")

    code_of = {}
    for (src, n), (_, code) in lines.items():
        code_of[(rel_of.get(src, src), n)] = code.strip()
    reasons = read_reasons(reasons_path)
    explained, unexplained = [], []
    for (rel, n) in sorted(unreached):
        code = code_of.get((rel, n), "")
        why = None
        for r in reasons:
            if r["file"] == rel and r["code"] in code:
                r["used"] = True
                why = r["why"]
                break
        entry = f"  {rel}:{n}: {code[:100]}" + ("" if len(unreached[(rel, n)]) == 1 else
                                                   f"  ({len(unreached[(rel, n)])} branches)")
        if why:
            explained.append(entry + f"\n      why: {why}")
        else:
            unexplained.append(entry)

    total_unreached = sum(len(v) for v in unreached.values())
    print(f"== branches no test reaches: {total_unreached}, on {len(unreached)} lines ==")
    print("-- explained (tools/coverage_reasons.txt) --")
    print("\n".join(explained) if explained else "  (none)")
    print("-- unexplained --")
    print("\n".join(unexplained) if unexplained else "  (none)")
    stale = [r for r in reasons if not r["used"]]
    if stale:
        print("-- reasons that explain nothing any more (reached now, or the code changed) --")
        for r in stale:
            print(f"  {r['file']} | {r['code']}")
    return 1 if unexplained or stale else 0


if __name__ == "__main__":
    sys.exit(main())
