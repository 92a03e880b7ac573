#!/bin/sh
# Makes C:\dorsk-links\lnk in a build's Wine prefix: a Unix symbolic link to
# C:\windows, which Wine follows as Windows follows a junction. Wine makes
# no such link itself, so test_report_open finds it made here.
#   report_links.sh <wine-prefix>
set -eu
DRIVE="$1/drive_c"
if [ ! -d "$DRIVE/windows" ]; then
  echo "report_links.sh: no Wine prefix at $1" >&2
  exit 1
fi
# rm does not follow the link: C:\windows is never touched
rm -rf "$DRIVE/dorsk-links"
mkdir "$DRIVE/dorsk-links"
ln -s ../windows "$DRIVE/dorsk-links/lnk"
