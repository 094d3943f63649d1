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
     $1 ~ /^-/ && $6 ~ /\/usr\/((games|lib\/games\/strikk)\/strikk|sbin\/strikk-kiosk)$/ && $1 != "-rwxr-xr-x" { print "mode", $1, $6 }
     $1 ~ /^-/ && $6 !~ /\/usr\/((games|lib\/games\/strikk)\/strikk|sbin\/strikk-kiosk)$/ && $1 != "-rw-r--r--" { print "mode", $1, $6 }' \
  "$work/contents" >"$work/modes"
[ ! -s "$work/modes" ] || fail modes "$(cat "$work/modes")"

# Depends: from the program's libraries, each a package this machine has
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
[[ "$depends" == *"liballegro4.4 ("* ]] || fail depends "no versioned liballegro4.4"
[[ "$depends" == *"libsdl2-2.0-0 ("* ]] || fail depends "no versioned libsdl2-2.0-0"
[[ "$depends" != *-dev* && "$depends" != *soundfont* ]] || fail depends "names a -dev package or the soundfont"
for package in $(tr ',' '\n' <<<"$depends" | sed 's/(.*//'); do
  dpkg-query -W "$package" >/dev/null 2>&1 || fail depends "$package is no installed package"
done

# lintian: no error
lintian "$deb" >"$work/lintian.log" 2>&1
status=$?
grep -E '^[EW]: ' "$work/lintian.log"
[ "$status" = 0 ] || fail lintian "status $status: $(grep '^E: ' "$work/lintian.log")"

# the packaged tree plays with music
dpkg-deb -x "$deb" "$work/root"
play packaged "$work/root"
check_play "packaged, from another directory" yes
finish
