#!/bin/bash
# The arm64 package as `make arm64` makes it: its name and architecture, the
# same files as the amd64 package (modes and owner included) with the same
# data, aarch64 programs, Depends on Debian's arm64 libraries (Allegro is
# inside the program: it is built from source for arm64), and no lintian error
# or warning.
# usage: package.sh BUILD_DIR VERSION FILES WORK
set -uo pipefail
build="$(cd "$1" && pwd)"; version="$2"; files="$3"; work="$4"
package_tests="$(cd "$(dirname "$0")/../package" && pwd)"
failures=0
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }
rm -rf "$work"; mkdir -p "$work"

deb="$build/arm64/strikk_${version}_arm64.deb"
[ -f "$deb" ] || { echo "FAIL no $deb (make arm64)"; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail architecture "$(dpkg-deb -f "$deb" Architecture)"

# files: the amd64 package's list, owned by root; programs 755, the rest 644
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { path = $6; sub(/^\.\//, "", path); print path ($7 == "->" ? " -> " $8 : "") }' "$work/contents" |
  LC_ALL=C sort >"$work/files"
diff -u "$files" "$work/files" >"$work/files.diff" || fail files "$(cat "$work/files.diff")"
awk '$2 != "root/root" { print "owner", $2, $6 }
     $1 ~ /^-/ && $6 ~ /\/usr\/((games|lib\/games\/strikk)\/strikk|lib\/games\/strikk\/strikk-kiosk-relay|sbin\/strikk-kiosk)$/ && $1 != "-rwxr-xr-x" { print "mode", $1, $6 }
     $1 ~ /^-/ && $6 !~ /\/usr\/((games|lib\/games\/strikk)\/strikk|lib\/games\/strikk\/strikk-kiosk-relay|sbin\/strikk-kiosk)$/ && $1 != "-rw-r--r--" { print "mode", $1, $6 }' \
  "$work/contents" >"$work/modes"
[ ! -s "$work/modes" ] || fail modes "$(cat "$work/modes")"

# the program is aarch64's; the data are the native build's bytes
dpkg-deb -x "$deb" "$work/root"
# from its ELF header: machine 183 is aarch64, an interpreter makes it dynamically linked
kind="$("$package_tests/elf.py" "$work/root/usr/lib/games/strikk/strikk" 2>&1)"
grep -qx 'machine 183' <<<"$kind" && grep -q '^interp ' <<<"$kind" ||
  fail program "not a dynamically linked aarch64 program: $(grep -v '^needed ' <<<"$kind" | tr '\n' ' ')"
for f in data.wee patches.dat; do
  cmp -s "$work/root/usr/share/games/strikk/$f" "$build/$f" || fail data "$f differs from the native build's"
done

# Depends: arm64 libraries of the system root the build linked against
# (Debian's packages, scripts/arm64-sysroot.sh), SDL's and the C library's
# versioned among them; no -dev package, no soundfont, no runtime Allegro
# (it is linked in)
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
[[ "$depends" == *"libsdl2-2.0-0 ("* ]] || fail depends "no versioned libsdl2-2.0-0"
[[ "$depends" == *"libc6 ("* ]] || fail depends "no versioned libc6"
[[ "$depends" != *-dev* && "$depends" != *soundfont* && "$depends" != *allegro* ]] ||
  fail depends "names a -dev package, the soundfont or Allegro"
for package in $(tr ',' '\n' <<<"$depends" | sed 's/(.*//'); do
  awk -v p="$package" '$1 == p && $3 == "arm64" { found = 1 } END { exit !found }' "$build/arm64/sysroot/DEBIAN/packages" ||
    fail depends "$package is no arm64 package of the system root"
done

# lintian: neither error nor warning, by its status
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1
status=$?
cat "$work/lintian.log"
[ "$status" = 0 ] || fail lintian "status $status: errors or warnings"

if [ "$failures" -ne 0 ]; then echo "$failures case(s) failed"; exit 1; fi
echo "all cases passed"
