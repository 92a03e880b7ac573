#!/usr/bin/env bash
# Builds dorsk.dll, the test build and the benchmark, and the previous
# release's dorsk.dll from this repository's history (the commit named in
# tools/bench/previous-release); runs the benchmark under Wine, draws the
# chart and prints the deepest stack of a call in the library's own frames.
#   bash tools/bench/run.sh [build-dir] [bench options, e.g. --runs 9 --sizes 10,10000,100000]
# Output: <build-dir>/bench/bench.txt, bench.csv, bench_rounds.csv (every
# timed run) and bench.png. It prints figures; it fails nothing on a slow
# machine.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# The build folder is the first argument unless that is an option.
BUILD=build-bench
case "${1:-}" in -*|'') ;; *) BUILD="$1"; shift ;; esac
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

bash "$ROOT/tools/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORSK_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" --target bench

# The previous release: its own tree from git history, built with its own
# CMakeLists (the DLL and the English library only), into the bench build.
# A git tag may not travel with a clone; a commit in the history does,
# unless the clone is shallow: then the comparison is skipped, saying why.
PREVIOUS="$(grep -v '^#' "$ROOT/tools/bench/previous-release" | awk 'NF { print $1; exit }')"
PREV="$BUILD/previous"            # src/, build/, build.log, commit
PREV_BIN="$BUILD/bin/previous"    # dorsk_prev.dll and its pintraen.dll, as the bench loads them
rm -rf "$PREV_BIN"
BENCH_PREVIOUS=()
if ! COMMIT="$(git -C "$ROOT" rev-parse -q --verify "$PREVIOUS^{commit}" 2>/dev/null)"; then
  REASON="the commit $PREVIOUS (tools/bench/previous-release) is not in this clone's history (a shallow clone: git fetch --unshallow)"
  echo "previous release: $REASON; measuring the current DLL alone"
  BENCH_PREVIOUS=(--no-previous "$REASON")
else
  if [ "$(cat "$PREV/commit" 2>/dev/null)" != "$COMMIT" ]; then
    rm -rf "$PREV"
    mkdir -p "$PREV/src"
    git -C "$ROOT" archive "$COMMIT" | tar -x -C "$PREV/src"
  fi
  echo "previous release: $PREVIOUS, building it in $PREV"
  if cmake -S "$PREV/src" -B "$PREV/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PREV/src/cmake/mingw-i686.cmake" \
           -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORSK_BUILD_TESTS=OFF >"$PREV/build.log" 2>&1 &&
     cmake --build "$PREV/build" --target dorsk pintraen >>"$PREV/build.log" 2>&1; then
    echo "$COMMIT" >"$PREV/commit"
    mkdir -p "$PREV_BIN"
    # Under a name of its own: the loader keeps both DLLs in one process.
    cp "$PREV/build/bin/dorsk.dll" "$PREV_BIN/dorsk_prev.dll"
    cp "$PREV/build/bin/pintraen.dll" "$PREV_BIN/pintraen.dll"
    BENCH_PREVIOUS=(--previous "$PREV_BIN" --previous-name "$PREVIOUS of $(git -C "$ROOT" log -1 --format=%cs "$COMMIT")")
  else
    REASON="the build of $PREVIOUS failed (see $PREV/build.log)"
    echo "previous release: $REASON; measuring the current DLL alone"
    BENCH_PREVIOUS=(--no-previous "$REASON")
  fi
fi

OUT="$BUILD/bench"
mkdir -p "$OUT"
"$BUILD/wine.sh" start
trap '"$BUILD/wine.sh" stop' EXIT
echo "machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "current tree: $(git -C "$ROOT" log -1 --format='%h %cs' 2>/dev/null || echo '?')$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null | grep -q . && echo ', with changes not committed' || true)"
# Run from the output folder: the CSV lands there. Output to a file first:
# Wine's helper processes may hold a pipe open after the program ends.
(cd "$OUT" && "$BUILD/wine.sh" run "$BUILD/bin/bench.exe" --csv bench.csv "${BENCH_PREVIOUS[@]}" "$@" >bench.txt 2>&1) || {
  cat "$OUT/bench.txt"; exit 1; }
cat "$OUT/bench.txt"
echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$OUT/bench.txt"
gnuplot -e "csv='$OUT/bench.csv'; png='$OUT/bench.png'" "$ROOT/tools/bench/chart.gp"
echo "chart: $OUT/bench.png"
echo
# From the compiler's frame sizes and call graph of this build's objects.
python3 "$ROOT/tools/stack_usage.py" --objects "$BUILD/CMakeFiles/dorsk_core.dir" --source "$ROOT" 2>&1 | tee -a "$OUT/bench.txt" ||
  echo "stack: tools/stack_usage.py failed (above); the figures above stand" | tee -a "$OUT/bench.txt"
# The report reader, built natively (no Wine), against iconv over the same report.
{ cmake -S "$ROOT/tools/arread" -B "$BUILD-arread" -G Ninja -DARREAD_NO_TESTS=ON >/dev/null &&
  cmake --build "$BUILD-arread" --target arread >/dev/null && bash "$ROOT/tools/arread/bench.sh" "$BUILD-arread/arread"; } 2>&1 |
  sed 's/^/arread: /' | tee -a "$OUT/bench.txt" || echo "arread: its benchmark failed (above); the figures above stand"
