#!/bin/sh
# Maps a small tmpfs as Wine drive Q: and runs the disk-full test on it.
#   fault_diskfull.sh <build-dir> <test-exe>
# The drive and the mount are the prefix's that wine.sh gives (the test's
# own where DORSK_WINE_PREFIX names one), so two of these run side by side.
# The mount is made in the namespace of the running wineserver (this one), so
# the server that opens the files sees it; it is undone on every exit. Where
# mounting is not permitted the test is told so and skips.
BUILD="$1"
EXE="$2"
PREFIX="$("$BUILD/wine.sh" prefix)" || exit 1
MNT="$PREFIX/diskfull.mnt"
DRIVE="$PREFIX/dosdevices/q:"
mkdir -p "$MNT"
if ! mount -t tmpfs -o size=64k,mode=0777 dorsk-diskfull "$MNT" 2>/dev/null; then
  rmdir "$MNT" 2>/dev/null
  DORSK_DISKFULL="unavailable: mounting a tmpfs is not permitted here" \
    exec "$BUILD/wine.sh" run "$EXE" --gtest_filter='DiskFull.*'
fi
trap 'rm -f "$DRIVE"; umount "$MNT"; rmdir "$MNT"' EXIT INT TERM
ln -sfn "$MNT" "$DRIVE"
DORSK_DISKFULL=Q: "$BUILD/wine.sh" run "$EXE" --gtest_filter='DiskFull.*'
