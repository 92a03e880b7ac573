#!/usr/bin/env bash
# Builds dorsk.dll and the benchmark, runs it under Wine, draws the chart and
# prints the deepest stack of a call in the library's own frames.
#   bash tools/bench/run.sh [build-dir] [bench options, e.g. --runs 9]
# Output: <build-dir>/bench/bench.txt, bench.csv and bench.png.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-build-bench}"
shift || true
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

bash "$ROOT/tools/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORSK_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" --target bench

OUT="$BUILD/bench"
mkdir -p "$OUT"
"$BUILD/wine.sh" start
trap '"$BUILD/wine.sh" stop' EXIT
echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
# Run from the output folder: the CSV lands there. Output to a file first:
# Wine's helper processes may hold a pipe open after the program ends.
(cd "$OUT" && "$BUILD/wine.sh" run "$BUILD/bin/bench.exe" --csv bench.csv "$@" >bench.txt 2>&1) || {
  cat "$OUT/bench.txt"; exit 1; }
cat "$OUT/bench.txt"
gnuplot -e "csv='$OUT/bench.csv'; png='$OUT/bench.png'" "$ROOT/tools/bench/chart.gp"
echo "chart: $OUT/bench.png"
echo
# From the compiler's frame sizes and call graph of this build's objects.
python3 "$ROOT/tools/stack_usage.py" --objects "$BUILD/CMakeFiles/dorsk_core.dir" --source "$ROOT" | tee -a "$OUT/bench.txt"
