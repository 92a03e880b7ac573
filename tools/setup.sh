#!/usr/bin/env bash
# Installs what the build, the tests, the tools and the benchmark need, when missing.
# Idempotent: with everything present it only checks and returns. Installing
# needs root (or sudo); without either it prints the command to run as root
# and fails.
set -euo pipefail

# One place for every package the project uses, per release: the facts of
# /etc/os-release (ID, VERSION_ID) in, one package name a line out.
#   Debian 12: CMake 3.25, mingw-w64 GCC 12, Wine 8.0, LLVM 14
#   Debian 13: CMake 3.31, mingw-w64 GCC 14, Wine 10.0, LLVM 19
# (the build needs at least CMake 3.20, GCC 10 and Wine 8.0). The two name
# every package alike; a name that differs in a later release goes in its
# own branch here. Another release gets the newest known names and status 2.
release_packages() {   # ID VERSION_ID
  local common=(
    cmake ninja-build
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    googletest
    nlohmann-json3-dev
    wine wine32:i386
    gnuplot-nox
    python3
    chromium
    openssl osslsigncode
  )
  # the unversioned LLVM packages: llvm-dlltool, llvm-nm, clang, lld-link of the release's LLVM
  local llvm=(llvm lld clang)
  # clang, lld and llvm 19 by name (both releases have them): the PDB build, cmake/clang-mingw-i686.cmake
  llvm+=(clang-19 lld-19 llvm-19)
  local known=1
  case "$1:$2" in
    debian:12 | debian:13) ;;
    *) known=0 ;;
  esac
  printf '%s\n' "${common[@]}" "${llvm[@]}"
  [ "$known" = 1 ] || return 2
}

# This machine's release, as "ID VERSION_ID" (OS_RELEASE: another file, for tests).
release_facts() {
  local file="${OS_RELEASE:-/etc/os-release}"
  (
    ID="" VERSION_ID="" PRETTY_NAME=""
    # shellcheck disable=SC1090
    [ -r "$file" ] && . "$file"
    echo "${ID:-unknown} ${VERSION_ID:-unknown} ${PRETTY_NAME:-$file}"
  )
}

# Sourced (tests call release_packages alone): define, do nothing.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  return 0
fi

read -r RELEASE_ID RELEASE_VERSION RELEASE_NAME <<<"$(release_facts)"
if listed="$(release_packages "$RELEASE_ID" "$RELEASE_VERSION")"; then
  :
else
  echo "setup: $RELEASE_NAME is neither Debian 12 nor 13; trying Debian 13's package names" >&2
fi
mapfile -t PACKAGES <<<"$listed"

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
