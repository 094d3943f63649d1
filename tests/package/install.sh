#!/bin/bash
# `cmake --install` into a scratch root (DESTDIR, prefix /usr), under umask
# 002: exactly Debian's layout for games, directories 755, a link to the
# instruments beside the program, icons of the sizes their folders name, a
# valid menu entry and manual page;
# the installed command plays the show with music from any working directory
# and passes the signal on, and a user's own Allegro configuration still decides.
# usage: install.sh BUILD_DIR WORK
set -uo pipefail
build="$1"; work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
rm -rf "$work"
mkdir -p "$work"
root="$work/root"

# under a group-writable umask, as many desktops have it
if ! (umask 002 && DESTDIR="$root" cmake --install "$build" --prefix /usr) >"$work/install.log" 2>&1; then
  fail install "cmake --install failed: $(tail -3 "$work/install.log")"
  finish
fi

# the files, and what the link leads to
tree_files "$root" >"$work/files"
diff -u "$here/files.txt" "$work/files" >"$work/files.diff" || fail files "$(cat "$work/files.diff")"
cmp -s "$root/usr/lib/games/strikk/patches.dat" "$build/patches.dat" ||
  fail "patches link" "usr/lib/games/strikk/patches.dat does not lead to the installed instruments"
[ -x "$root/usr/games/strikk" ] || fail launcher "not executable"
# the directories the install makes: 755 (Debian's policy), not 775
modes="$(cd "$root" && find usr -type d ! -perm 755 -printf '%m %p\n')"
[ -z "$modes" ] || fail "directory modes" "$modes"

# png_shape FILE: "WIDTHxHEIGHT alpha" or "... opaque", from the PNG's own
# header (colour types 4 and 6 carry alpha, a tRNS chunk adds it to the
# others) rather than from identify's words, which differ between versions
png_shape() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
    sys.exit("not a PNG")
width, height, _, colour = struct.unpack(">IIBB", data[16:26])
chunks, at = set(), 8
while at + 8 <= len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    chunks.add(kind)
    at += 12 + length
print(f"{width}x{height}", "alpha" if colour in (4, 6) or b"tRNS" in chunks else "opaque")
EOF
}

# icons: each as large as its folder says, with an alpha channel
for png in "$root"/usr/share/icons/hicolor/*/apps/strikk.png; do
  size="$(basename "$(dirname "$(dirname "$png")")")"
  got="$(png_shape "$png" 2>&1)"
  [ "$got" = "$size alpha" ] || fail "icon $size" "is '$got'"
done

# the menu entry runs the installed command and shows the installed icon
desktop="$root/usr/share/applications/strikk.desktop"
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || fail "menu entry" "$(cat "$work/desktop.log")"
# every Exec (the entry's and its actions'), past `env` and its settings
while read -r exec; do
  set -- $exec
  [ "${1:-}" = env ] && shift
  while [ $# -gt 0 ] && [ "${1#*=}" != "$1" ]; do shift; done
  [ -x "$root/usr/games/${1:-}" ] || fail "menu entry" "Exec=$exec names no installed command"
done < <(sed -n 's/^Exec=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/48x48/apps/$(sed -n 's/^Icon=//p' "$desktop").png" ] ||
  fail "menu entry" "Icon names no installed icon"

# the manual page formats without a warning
warnings="$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man6/strikk.6.gz" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "manual page" "$warnings"

# plays: music from the installed instruments, found beside the program
play installed "$root"
check_play "installed, from another directory" yes
# a user's own configuration wins: here it names a patch set that is not there
play own-config "$root" "patches = $scratch/nowhere/patches.dat"
check_play "user's ~/.allegrorc names the patches" no
finish
