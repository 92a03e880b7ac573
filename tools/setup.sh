#!/usr/bin/env bash
# Installs what the build, the tests, the tools and the benchmark need, when missing.
# Idempotent: with everything present it only checks and returns. Installing
# needs root (or sudo); without either it prints the command to run as root
# and fails.
set -euo pipefail

# One place for every package the project uses (Debian 12: CMake 3.25,
# mingw-w64 GCC 12, Wine 8.0; the build needs at least 3.20, 10 and 8.0).
PACKAGES=(
  cmake ninja-build
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  googletest
  nlohmann-json3-dev
  wine wine32:i386
  gnuplot-nox
  python3
  chromium
  llvm lld clang
  openssl osslsigncode
)

NEED_ARCH=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  NEED_ARCH=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ "$NEED_ARCH" = 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

# The commands that put it right, as root would type them.
STEPS=()
if [ "$NEED_ARCH" = 1 ]; then
  STEPS+=("dpkg --add-architecture i386")
fi
STEPS+=("apt-get update")
if [ ${#missing[@]} -gt 0 ]; then
  STEPS+=("apt-get install -y --no-install-recommends ${missing[*]}")
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    {
      if [ ${#missing[@]} -gt 0 ]; then
        echo "setup: missing packages: ${missing[*]}"
      fi
      if [ "$NEED_ARCH" = 1 ]; then
        echo "setup: the i386 architecture is not enabled (Wine's 32-bit part needs it)"
      fi
      echo "setup: installing needs root, and there is no sudo here; as root, run:"
      for step in "${STEPS[@]}"; do
        echo "  $step"
      done
    } >&2
    exit 1
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
fi
if [ "$NEED_ARCH" = 1 ]; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
