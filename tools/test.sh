#!/usr/bin/env bash
# Set-up, build and the whole test suite under Wine, and the same suite in
# the sanitizer build (undefined behaviour traps; its suite also holds the
# short fuzz run): the one test command.
#   bash tools/test.sh [build-dir]      the sanitizer build goes to <build-dir>-ubsan
#   DORSK_WERROR=ON bash tools/test.sh  every warning an error, in both builds (CI)
# The two suites run side by side, and so do the tests within each: every
# test has a Wine prefix of its own, and with it its own C: drive and log.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
bash tools/setup.sh

build() {   # build-dir, then CMake options
  local dir="$1"
  shift
  # (the toolchain by its full path: a second configure reads it as given)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDORSK_BUILD_TESTS=ON ${DORSK_WERROR:+-DDORSK_WERROR="$DORSK_WERROR"} "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

build "$BUILD" -DDORSK_SANITIZE=OFF
build "$BUILD-ubsan" -DDORSK_SANITIZE=ON
# Each test's line as it finishes, from both suites at once: every line
# starts with its build folder, and each suite's whole output is also kept
# in <build>/ctest.txt. The two summaries follow when both have ended.
suite() {   # build-dir
  (cd "$1" && ctest --output-on-failure -j "$(nproc)" 2>&1) | tee "$1/ctest.txt" | sed -u "s|^|[$1] |"
}
summary() {   # build-dir, title: ctest's closing lines, from "% tests passed" on
  echo "== $2 ($1) =="
  if grep -q '% tests passed' "$1/ctest.txt"; then
    sed -n '/% tests passed/,$p' "$1/ctest.txt"
  else   # ctest itself failed: its last words
    tail -n 20 "$1/ctest.txt"
  fi
}
status=0
echo "== the test suites, $BUILD and $BUILD-ubsan, side by side =="
suite "$BUILD" & normal=$!
suite "$BUILD-ubsan" & sanitized=$!
wait "$normal" || status=1
wait "$sanitized" || status=1
summary "$BUILD" "the test suite"
summary "$BUILD-ubsan" "the test suite in the sanitizer build"

# The report reader, arread: built natively (no Wine), its tests, the page in
# headless Chromium, and the round trip through the cross build's arreport.
echo "== the report reader (tools/arread, native, in $BUILD-arread) =="
cmake -S tools/arread -B "$BUILD-arread" -G Ninja -DARREAD_CROSS_BUILD="$(cd "$BUILD" && pwd)" >/dev/null &&
  cmake --build "$BUILD-arread" -j "$(nproc)" &&
  (cd "$BUILD-arread" && ctest --output-on-failure) || status=1

# ==== the PDB build (cmake/clang-mingw-i686.cmake: clang and lld) ====
# Beside the GCC build above, whose suites are still the project's: the
# release built again with a PDB for every shipped image, and only the
# release's checks run on it: each image's CodeView record against its PDB,
# addresses resolved through the PDB, the SDK archive with the PDBs and its
# clients, signing, and the reproducible build. Its output is also kept in
# <build>-pdb/ctest.txt.
echo "== the PDB build's release checks (clang and lld, in $BUILD-pdb) =="
cmake -S . -B "$BUILD-pdb" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/clang-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORSK_BUILD_TESTS=ON ${DORSK_WERROR:+-DDORSK_WERROR="$DORSK_WERROR"} >/dev/null &&
  cmake --build "$BUILD-pdb" -j "$(nproc)" --target dorsk_release &&
  (cd "$BUILD-pdb" && ctest --output-on-failure -j "$(nproc)" -R '^(release_|sdk_)' 2>&1 | tee ctest.txt) || status=1
exit $status
