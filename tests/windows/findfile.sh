#!/bin/bash
# Allegro's file search in the Windows programs when the C runtime's search
# handles lie above 4 GB (Wine 10's do): findfile_test.exe finds, misses and
# lists files in a folder it is given, through a stand-in C runtime whose
# handles are that high. Allegro's own search loses them in a 32-bit long and
# finds nothing; then the show plays without its instruments.
# Usage: findfile.sh BUILD WORK
set -u
BUILD=$1 WORK=$2
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/folder"
touch "$WORK/folder/a.dat" "$WORK/folder/b.dat"
printf abc >"$WORK/folder/c.txt"
cp "$BUILD/windows/build/findfile_test.exe" "$WORK/"
(cd "$WORK" && env -u DISPLAY "$WINE" ./findfile_test.exe folder >out.txt 2>err.txt)
status=$?
tr -d '\r' <"$WORK/out.txt"
[ "$status" -eq 0 ] || fail search "status $status: $(grep -c '^FAIL' "$WORK/out.txt") case(s) failed $(our_lines "$WORK/err.txt" | head -3)"
[ "$(grep -c '^ok ' "$WORK/out.txt")" -eq 5 ] || fail search "$(grep -c '^ok ' "$WORK/out.txt") of 5 cases passed"
finish
