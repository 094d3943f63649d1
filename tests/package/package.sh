#!/bin/bash
# The Debian package as `make package` makes it: its name, exactly the files
# of the install (modes and owner included), Depends computed from the
# libraries the program links (the runtime Allegro, never a -dev package nor
# the soundfont), no lintian error, and the packaged tree plays with music.
# usage: package.sh BUILD_DIR VERSION WORK
set -uo pipefail
build="$1"; version="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
rm -rf "$work"
mkdir -p "$work"

deb="$work/strikk_${version}_$(dpkg --print-architecture).deb"
if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || [ ! -f "$deb" ]; then
  fail cpack "no $(basename "$deb"): $(tail -3 "$work/cpack.log")"
  finish
fi

# files: the same as the install's, owned by root; programs 755, the rest 644
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { path = $6; sub(/^\.\//, "", path); print path ($7 == "->" ? " -> " $8 : "") }' "$work/contents" |
  LC_ALL=C sort >"$work/files"
diff -u "$here/files.txt" "$work/files" >"$work/files.diff" || fail files "$(cat "$work/files.diff")"
awk '$2 != "root/root" { print "owner", $2, $6 }
     $1 ~ /^-/ && $6 ~ /\/usr\/((games|lib\/games\/strikk)\/strikk|lib\/games\/strikk\/strikk-kiosk-relay|sbin\/strikk-kiosk)$/ && $1 != "-rwxr-xr-x" { print "mode", $1, $6 }
     $1 ~ /^-/ && $6 !~ /\/usr\/((games|lib\/games\/strikk)\/strikk|lib\/games\/strikk\/strikk-kiosk-relay|sbin\/strikk-kiosk)$/ && $1 != "-rw-r--r--" { print "mode", $1, $6 }' \
  "$work/contents" >"$work/modes"
[ ! -s "$work/modes" ] || fail modes "$(cat "$work/modes")"

# Depends: from the program's libraries, by meaning rather than by package
# names (Debian 13's Allegro is liballegro4.4t64, providing liballegro4.4):
# each library it links comes from a package here that a clause accepts, by
# name or by a name it provides, Allegro's and SDL's with a version bound, and
# each clause is such a package's; never a -dev package nor the soundfont
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
dpkg-deb -x "$deb" "$work/root"
program="$work/root/usr/lib/games/strikk/strikk"
# the check itself must fail the Depends made wrong in Allegro's clause: left
# unversioned, a -dev package instead, a bound past the installed version,
# left out; and one with the soundfont added
"$here/depends.py" --versioned liballeg.so.4.4 --versioned libSDL2-2.0.so.0 --catches \
  "$depends" "$(dpkg-deb -f "$deb" Architecture)" "$program" >"$work/depends.txt" 2>&1
status=$?
grep -v '^FAIL: ' "$work/depends.txt"
[ "$status" = 0 ] || fail depends "$(sed -n 's/^FAIL: //p' "$work/depends.txt")"
[[ "$depends" != *-dev* && "$depends" != *soundfont* ]] || fail depends "names a -dev package or the soundfont"

# lintian: no error, by its status
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
[ "$status" = 0 ] || fail lintian "status $status: errors"

# the packaged tree plays with music
play packaged "$work/root"
check_play "packaged, from another directory" yes
finish
