#!/usr/bin/env bash
# bench.sh - arread --json over a report of 100,000 objects against its
# floor, iconv -f UTF-16LE -t UTF-8 of the same file: both times and the
# ratio, the best of RUNS runs each (wall and processor time). Prints figures,
# never fails on a slow machine.
#   bash tools/arread/bench.sh [ARREAD] [OBJECTS] [RUNS]
set -euo pipefail
arread="${1:-build-arread/arread}" objects="${2:-100000}" runs="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
report="$work/report.txt"

# The report of a scan of that many objects (a third each registry items,
# files and processes), as dorsk.dll writes it with the built-in texts.
python3 - "$report" "$objects" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
lines = ["Report For - Torvane Anti-Rootkit", "Monday, 05 January, 2015, Time 14:03:09",
         "Torvane Anti-Rootkit Version - 1.0", "Torvane Corporation", "", "Scan Settings", "-" * 20,
         "Scan Type: Auto.", "Scan Registry: Yes.", "Scan Files: Yes.", "Scan Processes: Yes.", "Scan ADS: No.",
         "-" * 68, ""]
third = n // 3
for i in range(third):
    lines += ["Object-Type:Registry", "Object-Name: N/A",
              "Object-Path: HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\drv%06d" % i, "Status: Hidden", ""]
for i in range(third):
    lines += ["Object-Type:File/Folder", "Object-Name: file%06d.sys" % i,
              "Object-Path: C:\\Windows\\System32\\drivers\\file%06d.sys" % i, "Status: Hidden", ""]
for i in range(n - 2 * third):
    lines += ["Object-Type:Process", "Object-Name: proc%06d.exe" % i,
              "Object-Path: C:\\Program Files\\Vendor\\proc%06d.exe" % i, "Pid:%d" % (1000 + i), "Status: Hidden", ""]
lines += ["-" * 68, "", "Scan started at: 09:05:03", "Scan finished at: 09:17:41", "Scan Status: Scan complete.",
          "Total Files Scanned: 48213", "Found hidden files: %d" % third, "Found hidden processes: %d." % (n - 2 * third),
          "Found hidden registry items: %d" % third]
open(path, "wb").write("\r\n".join(lines).encode("utf-16-le"))
PY
"$arread" --check "$report" >/dev/null

# Both commands in turn, RUNS times; the best wall time of each and its best
# processor time (user and system: what a busy machine disturbs least).
python3 - "$runs" "$report" "$arread" "$objects" <<'PY'
import os, subprocess, sys, time
runs, report, arread, objects = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
commands = {"json": [arread, "--json", report], "floor": ["iconv", "-f", "UTF-16LE", "-t", "UTF-8", report]}
wall, cpu = {}, {}
with open(os.devnull, "wb") as null:
    for _ in range(runs):
        for name, command in commands.items():
            start = time.perf_counter()
            child = subprocess.Popen(command, stdout=null)
            _, status, usage = os.wait4(child.pid, 0)
            end = time.perf_counter()
            if status != 0:
                sys.exit("bench: %s failed" % " ".join(command))
            wall[name] = min(wall.get(name, end - start), end - start)
            cpu[name] = min(cpu.get(name, usage.ru_utime + usage.ru_stime), usage.ru_utime + usage.ru_stime)
size = os.path.getsize(report)
print("report of %d objects, %.1f MB: arread --json %.3f s, iconv (the floor) %.3f s, ratio %.2f"
      " (processor time %.3f s and %.3f s, ratio %.2f)"
      % (objects, size / 1e6, wall["json"], wall["floor"], wall["json"] / wall["floor"], cpu["json"], cpu["floor"],
         cpu["json"] / max(cpu["floor"], 1e-6)))
PY
