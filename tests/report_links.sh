#!/bin/sh
# Makes C:\dorsk-links\lnk in the Wine prefix that the build's wine.sh gives
# (with DORSK_WINE_PREFIX=test_report_open, that test's own): a Unix
# symbolic link to C:\windows, which Wine follows as Windows follows a
# junction. Wine makes no such link itself, so test_report_open finds it made here.
#   report_links.sh <build-dir>
set -eu
PREFIX="$("$1/wine.sh" prefix)"
DRIVE="$PREFIX/drive_c"
if [ ! -d "$DRIVE/windows" ]; then
  echo "report_links.sh: no Wine prefix at $PREFIX" >&2
  exit 1
fi
# rm does not follow the link: C:\windows is never touched
rm -rf "$DRIVE/dorsk-links"
mkdir "$DRIVE/dorsk-links"
ln -s ../windows "$DRIVE/dorsk-links/lnk"
