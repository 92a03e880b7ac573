#!/usr/bin/env bash
# Set-up, build and the whole test suite under Wine, then the same suite in
# the sanitizer build (undefined behaviour traps; its suite also holds the
# short fuzz run): the one test command.
#   bash tools/test.sh [build-dir]      the sanitizer build goes to <build-dir>-ubsan
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
bash tools/setup.sh

suite() {   # build-dir, then CMake options
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDORSK_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)")
}

suite "$BUILD" -DDORSK_SANITIZE=OFF
suite "$BUILD-ubsan" -DDORSK_SANITIZE=ON
