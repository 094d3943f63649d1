#!/bin/sh
# make web's fetch of Allegro's source stops with a message naming the cause:
# an archive that cannot be reached, and a tarball whose checksum is not the
# pinned one. Usage: source.sh WORK
set -eu
HERE=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$1
rm -rf "$WORK"
mkdir -p "$WORK"
failures=0

# expect NAME PATTERN command...: the command fails and says PATTERN
expect() {
  name=$1 pattern=$2
  shift 2
  if "$@" >"$WORK/$name.out" 2>&1; then
    echo "FAIL: $name: the fetch succeeded"; failures=$((failures + 1))
  elif ! grep -q "$pattern" "$WORK/$name.out"; then
    echo "FAIL: $name: no \"$pattern\" in:"; cat "$WORK/$name.out"; failures=$((failures + 1))
  else
    echo "$name: $(cat "$WORK/$name.out" | tail -1)"
  fi
}

expect unreachable "make web: cannot fetch Debian's source index from http://127.0.0.1:9/debian" \
  env STRIKK_DEBIAN_MIRROR=http://127.0.0.1:9/debian "$HERE/scripts/allegro-source.sh" "$WORK/unreachable"

echo "0000000000000000000000000000000000000000000000000000000000000000  allegro4.4_4.4.3.1.orig.tar.gz" >"$WORK/SHA256SUMS"
expect mismatch "make web: checksum mismatch" \
  env STRIKK_ALLEGRO_SHA256SUMS="$WORK/SHA256SUMS" "$HERE/scripts/allegro-source.sh" "$WORK/mismatch"
[ ! -d "$WORK/mismatch/allegro-4.4.3.1" ] || { echo "FAIL: mismatch: the tarball was unpacked"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ]
