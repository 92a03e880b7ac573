#!/usr/bin/env bash
# Line and branch coverage of report/ and log/ over the whole test suite.
# Builds with DORSK_COVERAGE in a folder of its own, runs every test under
# Wine, then prints gcov's figures per folder and every branch never taken.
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
for area in report log; do
  for gcda in "$OBJ/$area"/*.gcda; do
    (cd "$OUT" && "$GCOV" -b -c -p "$gcda" >/dev/null 2>&1) || true
  done
done

# Per folder (its .cpp files; the headers' inline code is counted where it is used):
# lines executed, branches taken at least once.
echo "== coverage of report/ and log/ (gcov, whole suite) =="
for area in report log; do
  awk -v area="$area" '
    FNR == 1 { file = FILENAME }
    /^ *-: *0:Source:/ { src = $0; sub(/.*:Source:/, "", src); keep = (index(src, "/" area "/") > 0 && src ~ /\.cpp$/) }
    !keep { next }
    /^ *#####:/ { lines++; next }
    /^ *[0-9]+\*?:/ { lines++; hit++; next }
    /^branch/ { branches++; if ($0 ~ /taken [1-9]/) taken++ }
    END { printf "%-8s lines %d/%d (%.1f%%)  branches taken %d/%d (%.1f%%)\n", area "/", hit, lines, lines ? 100*hit/lines : 0, taken, branches, branches ? 100*taken/branches : 0 }
  ' "$OUT"/*.gcov
done

echo "== branches never taken (source line: code) =="
for f in "$OUT"/*.gcov; do
  awk '
    /^ *-: *0:Source:/ { src = $0; sub(/.*:Source:/, "", src); keep = (src ~ /\/(report|log)\/[^\/]*\.cpp$/); short = src; sub(/.*\/(report|log)\//, "&", short); sub(/.*\/(report|log)\//, "", short); dir = (src ~ /\/report\//) ? "report/" : "log/" }
    !keep { next }
    /^ *([0-9]+\*?|#####|-):/ { split($0, p, ":"); ln = p[2] + 0; code = $0; sub(/^[^:]*:[^:]*:/, "", code); next }
    /^branch/ && ($0 ~ /never executed/ || $0 ~ /taken 0( |%|$)/) {
      key = dir short ":" ln
      if (!(key in seen)) { seen[key] = 1; gsub(/^[ \t]+/, "", code); printf "  %s:%d: %s\n", dir short, ln, substr(code, 1, 110) }
    }
  ' "$f"
done
