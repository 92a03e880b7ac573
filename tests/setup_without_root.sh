#!/bin/bash
# tools/setup.sh as a user without root and without sudo meets it: the
# packages and the system's state come from stand-ins for dpkg, dpkg-query
# and id on a PATH that holds nothing else (so no sudo either).
#   setup_without_root.sh <source-dir>
SETUP="$1/tools/setup.sh"
STUBS="$(mktemp -d)"
trap 'rm -rf "$STUBS"' EXIT
ln -s "$(command -v grep)" "$STUBS/grep"
cat > "$STUBS/id" <<'STUB'
#!/bin/bash
echo 1000
STUB
# dpkg --print-foreign-architectures: $FOREIGN
cat > "$STUBS/dpkg" <<'STUB'
#!/bin/bash
[ -n "$FOREIGN" ] && echo "$FOREIGN"
exit 0
STUB
# dpkg-query -W -f=... PACKAGE: installed unless named in $MISSING
cat > "$STUBS/dpkg-query" <<'STUB'
#!/bin/bash
for p in $MISSING; do [ "$p" = "${@: -1}" ] && exit 1; done
printf 'install ok installed'
STUB
chmod +x "$STUBS"/*
BASH_EXE="$(command -v bash)"
# The release, as /etc/os-release gives it: Debian 12 unless a check says otherwise.
release_file() {   # file ID VERSION_ID PRETTY_NAME
  printf 'PRETTY_NAME="%s"\nID=%s\nVERSION_ID="%s"\n' "$4" "$2" "$3" > "$1"
}
release_file "$STUBS/debian12" debian 12 "Debian GNU/Linux 12 (bookworm)"
release_file "$STUBS/debian13" debian 13 "Debian GNU/Linux 13 (trixie)"
release_file "$STUBS/ubuntu" ubuntu 24.04 "Ubuntu 24.04.1 LTS"
export OS_RELEASE="$STUBS/debian12"

failures=0
# check <name> <foreign architectures> <missing packages> <exit code> <expected output>
check() {
  got="$(PATH="$STUBS" FOREIGN="$2" MISSING="$3" "$BASH_EXE" "$SETUP" 2>&1)"
  rc=$?
  if [ "$rc" != "$4" ] || [ "$got" != "$5" ]; then
    printf 'FAILED: %s\n  expected (exit %s):\n%s\n  got (exit %s):\n%s\n' "$1" "$4" "$5" "$rc" "$got"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

check "everything present: nothing to install, no root needed" i386 "" 0 \
"setup: all packages present"

check "two packages missing" i386 "cmake wine32:i386" 1 \
"setup: missing packages: cmake wine32:i386
setup: installing needs root, and there is no sudo here; as root, run:
  apt-get update
  apt-get install -y --no-install-recommends cmake wine32:i386"

check "no i386 architecture and Wine missing" "" "wine wine32:i386" 1 \
"setup: missing packages: wine wine32:i386
setup: the i386 architecture is not enabled (Wine's 32-bit part needs it)
setup: installing needs root, and there is no sudo here; as root, run:
  dpkg --add-architecture i386
  apt-get update
  apt-get install -y --no-install-recommends wine wine32:i386"

# Each release's packages, from its facts alone (the script sourced: the
# choice without the install).
EXPECTED_PACKAGES="cmake ninja-build g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
mingw-w64-i686-dev googletest nlohmann-json3-dev wine wine32:i386 gnuplot-nox python3 chromium openssl osslsigncode \
llvm lld clang clang-19 lld-19 llvm-19"
# check_release <name> <ID> <VERSION_ID> <status> <expected packages>
check_release() {
  got="$("$BASH_EXE" -c 'source "$1"; set +e; release_packages "$2" "$3" | tr "\n" " "; echo "status ${PIPESTATUS[0]}"' \
         _ "$SETUP" "$2" "$3" 2>&1)"
  expected="$5 status $4"
  if [ "$got" != "$expected" ]; then
    printf 'FAILED: %s\n  expected:\n%s\n  got:\n%s\n' "$1" "$expected" "$got"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
check_release "Debian 12's packages" debian 12 0 "$EXPECTED_PACKAGES"
check_release "Debian 13's packages" debian 13 0 "$EXPECTED_PACKAGES"
check_release "another release: Debian 13's names, status 2" ubuntu 24.04 2 "$EXPECTED_PACKAGES"

# The release read from its os-release file by the script itself.
OS_RELEASE="$STUBS/debian13" check "Debian 13, everything present" i386 "" 0 \
"setup: all packages present"

OS_RELEASE="$STUBS/ubuntu" check "another release, a package missing: the names tried are said" i386 "chromium" 1 \
"setup: Ubuntu 24.04.1 LTS is neither Debian 12 nor 13; trying Debian 13's package names
setup: missing packages: chromium
setup: installing needs root, and there is no sudo here; as root, run:
  apt-get update
  apt-get install -y --no-install-recommends chromium"

OS_RELEASE="$STUBS/absent" check "no os-release file at all" i386 "" 0 \
"setup: $STUBS/absent is neither Debian 12 nor 13; trying Debian 13's package names
setup: all packages present"

exit $((failures > 0))
