#!/bin/sh
# make web's fetch of Allegro's source stops, with a message of its own naming
# the cause, on an archive that cannot be reached (no source index, no
# tarball) and on a tarball whose checksum is not the pinned one (the tarball
# fetched, never unpacked). Judged by the fetch's status and the files it
# left, never by apt's words, which differ between versions (apt 3 warns of
# its sandbox first). The mismatch needs Debian's archive: where it cannot be
# reached (a network namespace of its own) that case is skipped (status 77).
# Usage: source.sh WORK
set -eu
HERE=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$1
rm -rf "$WORK"
mkdir -p "$WORK"
failures=0
skipped=0
fail() { echo "FAIL: $1: $2"; failures=$((failures + 1)); }

# fetch NAME ENV...: runs the fetch into $WORK/NAME; sets `status`, `said`
# (the first line of its message) and `index` (1 when apt fetched a source index)
fetch() {
  name=$1
  shift
  status=0
  env "$@" "$HERE/scripts/allegro-source.sh" "$WORK/$name" >"$WORK/$name.out" 2>"$WORK/$name.err" || status=$?
  said=$(head -n 1 "$WORK/$name.err")
  index=0
  ! ls "$WORK/$name/apt/lists/"*Sources* >/dev/null 2>&1 || index=1
  echo "$name: status $status, source index $index: $said"
}

# unpacked NAME: the fetch unpacked or marked anything
unpacked() { [ -e "$WORK/$1/allegro-4.4.3.1" ]; }

fetch unreachable STRIKK_DEBIAN_MIRROR=http://127.0.0.1:9/debian
[ "$status" -ne 0 ] || fail unreachable "the fetch succeeded"
[ "$index" = 0 ] || fail unreachable "a source index from nowhere"
[ ! -e "$WORK/unreachable/allegro4.4_4.4.3.1.orig.tar.gz" ] || fail unreachable "a tarball from nowhere"
! unpacked unreachable || fail unreachable "something was unpacked"
case $said in
  "make web: cannot fetch Debian's source index from http://127.0.0.1:9/debian"*) ;;
  *) fail unreachable "the message does not name the archive: $said" ;;
esac

echo "0000000000000000000000000000000000000000000000000000000000000000  allegro4.4_4.4.3.1.orig.tar.gz" >"$WORK/SHA256SUMS"
fetch mismatch STRIKK_ALLEGRO_SHA256SUMS="$WORK/SHA256SUMS"
if [ "$status" -ne 0 ] && [ "$index" = 0 ]; then
  echo "SKIP: mismatch: Debian's archive cannot be reached from here"
  skipped=1
else
  [ "$status" -ne 0 ] || fail mismatch "the fetch succeeded"
  [ -f "$WORK/mismatch/allegro4.4_4.4.3.1.orig.tar.gz" ] || fail mismatch "no tarball was fetched"
  ! unpacked mismatch || fail mismatch "the tarball was unpacked"
  case $said in
    "make web: checksum mismatch: "*) ;;
    *) fail mismatch "the message does not name the checksum: $said" ;;
  esac
fi

[ "$failures" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
