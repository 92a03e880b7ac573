#!/usr/bin/env python3
# roundtrip.py - arread --json, then arreport, gives the report back byte for
# byte: for every golden report of tests/expected, and for reports of long
# and escaped values in English and German written by arreport itself.
#   roundtrip.py ARREAD SOURCE_DIR CROSS_BUILD
# Needs the cross build (arreport.exe, dorsk.dll, the libraries) and its Wine.
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ARREAD, SOURCE, BUILD = sys.argv[1:4]
DATE = "Wednesday, 17 September, 2025, Time 08:15:42"
WINE = os.path.join(BUILD, "wine.sh")
ARREPORT = os.path.join(BUILD, "bin", "arreport.exe")

# Golden cases that are no whole report, and why (file, case or "" for the
# whole file). Every other case must read as a whole report.
NOT_REPORTS = {
    ("attacks_forged_frame", ""): "a frame around {objects}",
    ("object_blocks", ""): "the object blocks' frame",
    ("sections_long_list", ""): "a frame around {objects}",
    ("faults", ""): "the fault walk's listing",
    ("header_line_breaks", "*"): "the line breaks of the example report",
    ("header_scan_flags", "*"): "the lines before the objects",
    ("*", "*discarded"): "what was written before the report was deleted",
    ("hostile", "*{objects}"): "a frame around {objects}",
    ("resources_broken_de", ""): "rescheck's listing",
    ("resources_unsafe_check", ""): "rescheck's listing",
    ("resources_unsafe_texts", "log"): "the log of the report in a hostile library's texts",
    ("header_prints", ""): "the prints of the example report",
}

failures = []


def fail(case, message):
    failures.append(case)
    print("FAIL %s: %s" % (case, message))


def cases():
    folder = os.path.join(SOURCE, "tests", "expected")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".txt"):
            continue
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        stem = name[:-4]
        if re.search(r"^== .* ==$", text, re.M):
            parts = re.split(r"^== (.*) ==\n", text, flags=re.M)
            for i in range(1, len(parts), 2):
                yield stem, parts[i], parts[i + 1]
        else:
            yield stem, "", text


def not_a_report(stem, case, body):
    for (s, c), why in NOT_REPORTS.items():
        if c == "*discarded" and case.endswith(", discarded"):
            return why
        if s != stem:
            continue
        if c == "" or c == "*" or c == case:
            return why
        if c == "*{objects}" and "{objects}" in body:
            return why
    return None


def utf16(body):
    if body.endswith("\n"):
        body = body[:-1]
    return body.replace("<DATE>", DATE).replace("\n", "\r\n").encode("utf-16-le")


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def arread(args, data):
    return run([ARREAD] + args + ["-"], input=data)


def arreport(description, folder):
    src = os.path.join(folder, "scan.json")
    out = os.path.join(folder, "report.txt")
    with open(src, "w", encoding="utf-8") as f:
        json.dump(description, f, ensure_ascii=False)
    if os.path.exists(out):
        os.remove(out)
    r = run([WINE, "run", ARREPORT, "--out", "Z:" + out, "Z:" + src])
    if r.returncode != 0:
        return None, r.stderr.decode("utf-8", "replace").strip()
    return open(out, "rb").read(), ""


def first_difference(want, got):
    a = want.decode("utf-16-le", "replace").split("\r\n")
    b = got.decode("utf-16-le", "replace").split("\r\n")
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "(none)"
        y = b[i] if i < len(b) else "(none)"
        if x != y:
            return "line %d: expected %r, got %r" % (i + 1, x[:120], y[:120])
    return "the same lines, other bytes"


def libraries():
    """The fixture libraries of the cross build, as arread takes them: the DLLs."""
    names = []
    for name in sorted(os.listdir(os.path.join(BUILD, "bin"))):
        if name.endswith(".dll") and name not in ("dorsk.dll", "dorsk_test.dll") and not name.startswith("fuzzcase"):
            names.append(name)
    return names


def round_trip(case, report, folder, library=None):
    """arread --json of report, arreport of that: report again."""
    args = ["--json"] + (["--library", os.path.join(BUILD, "bin", library)] if library else [])
    r = arread(args, report)
    if r.returncode != 0:
        fail(case, "arread --json: " + r.stderr.decode("utf-8", "replace").strip())
        return
    description = json.loads(r.stdout.decode("utf-8"))
    if library:
        # a library under a name of at most 12 characters, as the scanner stores one
        shutil.copy(os.path.join(BUILD, "bin", library), os.path.join(folder, "lib.dll"))
        description["modules"] = {"folder": "Z:" + folder.replace("/", "\\") + "\\",
                                  "names": [{"old": "pintra.dll", "new": "lib.dll"}]}
        description.pop("language", None)
    got, why = arreport(description, folder)
    if got is None:
        fail(case, "arreport: " + why)
    elif got != report:
        fail(case, first_difference(report, got))
    else:
        print("ok   %s (%d bytes, texts %s)" % (case, len(report), description["report"]["texts"]))


def golden(folder):
    dlls = libraries()
    count = 0
    for stem, case, body in cases():
        label = stem + (" / " + case if case else "")
        why = not_a_report(stem, case, body)
        report = utf16(body)
        whole = arread(["--check"], report).returncode == 0
        library = None
        if not whole:
            for dll in dlls:
                if arread(["--check", "--library", os.path.join(BUILD, "bin", dll)], report).returncode == 0:
                    library, whole = dll, True
                    break
        if why is not None:
            if whole:
                fail(label, "listed as no report (%s), but reads as a whole one" % why)
            else:
                print("skip %s: %s" % (label, why))
            continue
        if not whole:
            fail(label, "not a whole report: " + arread(["--check"], report).stderr.decode("utf-8", "replace").strip())
            continue
        round_trip(label, report, folder, library)
        count += 1
    return count


def written(folder):
    """Reports arreport writes of long and escaped values, read back and written again."""
    long_path = "C:\\" + "d\\" * 300 + "x" * 400 + "\\tail.exe"
    values = [
        ("escapes", ["HKLM\\Run\\\u202eexe.evil", "HKLM\\a\tb\r\nc"], [[67, 58, 92, 55296, 120]]),
        ("long", ["HKLM\\" + "k" * 1018, "HKLM\\" + "\u200b" * 900 + "\\evil"], [long_path]),
        ("just fits", ["HKLM\\" + "k" * 1005], ["C:\\" + "f" * 1007]),
        ("dots", ["HKLM\\a...b"], ["C:\\x...\\y..."]),
        ("trailing backslashes", ["HKLM\\k\\"], ["C:\\dir\\\\", "\\"]),
    ]
    count = 0
    for language in ("en", "de"):
        for name, registry, files in values:
            label = "written / %s / %s" % (language, name)
            description = {
                "settings": {"type": "custom", "registry": True, "files": True, "processes": True, "ads": True},
                "status": "interrupted", "times": {"start": "23:59:59", "finish": "65535:00:07"},
                "counters": {"total_files_scanned": 4294967295, "hidden_files": len(files)},
                "registry": registry,
                "files": [{"path": p, "kind": k} for p in files for k in (1, 2, 3)],
                "processes": [{"pid": 4294967295, "name": registry[0], "path": files[0]}],
                "language": language, "date": DATE,
            }
            report, why = arreport(description, folder)
            if report is None:
                fail(label, "arreport: " + why)
                continue
            round_trip(label, report, folder)
            count += 1
    return count


def main():
    if run([WINE, "start"]).returncode != 0:
        print("cannot start Wine in " + BUILD)
        return 1
    folder = tempfile.mkdtemp(prefix="arread-roundtrip-")
    try:
        n = golden(folder) + written(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        run([WINE, "stop"])
    print("%d reports round-tripped, %d failed" % (n, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
