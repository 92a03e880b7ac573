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

exit $((failures > 0))
