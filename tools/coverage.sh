#!/usr/bin/env bash
# Line and branch coverage of report/ and log/ over the whole test suite.
# Builds with DORSK_COVERAGE in a folder of its own, runs every test under
# Wine, then prints gcov's figures per folder and every branch never taken,
# each with its reason from tools/coverage_reasons.txt, or as unexplained.
#   bash tools/coverage.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
SRC="$(pwd)"
BUILD="${1:-build-coverage}"
GCOV=i686-w64-mingw32-gcov-posix
command -v "$GCOV" >/dev/null || GCOV=i686-w64-mingw32-gcov
bash tools/setup.sh >&2
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DDORSK_COVERAGE=ON -DDORSK_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >&2
BUILD="$(cd "$BUILD" && pwd)"
OBJ="$BUILD/CMakeFiles/dorsk_core.dir"
find "$OBJ" -name '*.gcda' -delete
# The runtime under Wine writes each .gcda to its object's path taken as a
# Windows path: rooted at the current drive, which for the tests (run from
# the build folder on Z:) is the Unix root, so the files land beside the objects.
(cd "$BUILD" && ctest -j "$(nproc)" >&2) || echo "coverage: some tests failed; figures are for the run as it went" >&2
n=$(find "$OBJ" -name '*.gcda' | wc -l)
if [ "$n" -eq 0 ]; then
  echo "coverage: no .gcda files under $OBJ" >&2
  exit 1
fi

OUT="$BUILD/coverage"
rm -rf "$OUT" && mkdir -p "$OUT"
# -l: a header's counts once per object that includes it, merged below.
for area in report log; do
  for gcda in "$OBJ/$area"/*.gcda; do
    (cd "$OUT" && "$GCOV" -b -c -p -l "$gcda" >/dev/null 2>&1) || true
  done
done

# Per folder, its .cpp and .h files: lines executed, branches taken at least
# once; then every branch no test reaches, explained by tools/coverage_reasons.txt
# or not (exit code 1 while one is unexplained).
python3 "$SRC/tools/coverage_report.py" "$OUT" "$SRC" "$SRC/tools/coverage_reasons.txt"
