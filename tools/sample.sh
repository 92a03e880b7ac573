#!/usr/bin/env bash
# Set-up, build, then the main job: the sample scan's report written through
# dorsk.dll's export under Wine, its path and its text printed as UTF-8.
# Builds only what that needs: dorsk.dll, the language libraries, arreport.
#   bash tools/sample.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
bash tools/setup.sh >&2
# (the toolchain by its full path, as tools/test.sh gives it: a folder the test
# command configured takes this configure as a second one)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target arreport >&2
"$BUILD/wine.sh" start >&2
trap '"$BUILD/wine.sh" stop' EXIT
# arreport without a description writes the built-in sample scan, in English.
"$BUILD/wine.sh" run "$BUILD/bin/arreport.exe" --print --log --out 'C:\sample-report.txt'
