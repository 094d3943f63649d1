#!/bin/bash
# The arm64 package is reproducible: `make arm64`'s package and one made from
# scratch elsewhere (Allegro, the programs and the package, in another
# directory outside the checkout, under another umask, time zone and locale)
# are the same bytes, and no file in it names the checkout or a build
# directory. About a minute and a half on two cores.
# usage: reproducible.sh BUILD_DIR
set -uo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
a="$(ls "$build"/arm64/strikk_*_arm64.deb 2>/dev/null | head -1)"
[ -f "$a" ] || { echo "FAIL no arm64 package in $build/arm64 (make arm64)"; exit 1; }
other="$(mktemp -d)"
trap 'rm -rf "$other"' EXIT

# the other tree: the native build's media only, the source fetch and the
# system root's Debian packages linked in (no download), not the Allegro
# installed into it
mkdir -p "$other/native/icons" "$other/native/arm64"
cp "$build/data.wee" "$build/patches.dat" "$other/native/"
cp "$build"/icons/*.png "$other/native/icons/"
cp -a "$build/allegro-source" "$other/native/"
cp -al "$build/arm64/sysroot" "$other/native/arm64/sysroot" 2>/dev/null ||
  { rm -rf "$other/native/arm64/sysroot"; cp -a "$build/arm64/sysroot" "$other/native/arm64/sysroot"; }
rm -rf "$other/native/arm64/sysroot/usr/local"
started=$SECONDS
(umask 0002; export TZ=Pacific/Kiritimati LC_ALL=C; "$source_dir/scripts/arm64.sh" "$other/native") >"$other/log" 2>&1 ||
  { echo "FAIL the build from scratch: $(tail -5 "$other/log")"; exit 1; }
echo "built from scratch and packaged in $((SECONDS - started)) s"
b="$(ls "$other"/native/arm64/strikk_*_arm64.deb)"
failures=0
if cmp -s "$a" "$b"; then
  echo "the same $(stat -c %s "$a") bytes, sha256 $(sha256sum "$a" | cut -d' ' -f1)"
else
  echo "FAIL $(stat -c %s "$a") and $(stat -c %s "$b") bytes: $(python3 "$source_dir/tests/package/debdiff.py" "$a" "$b")"
  failures=1
fi
for deb in "$a" "$b"; do
  rm -rf "$other/unpacked"; dpkg-deb -R "$deb" "$other/unpacked"
  named="$(grep -rlF -e "$source_dir" -e "$build" -e "$other/native" "$other/unpacked")"
  [ -z "$named" ] || { echo "FAIL build paths in $deb: $named"; failures=1; }
done
[ "$failures" = 0 ] && echo "all cases passed"
exit "$failures"
