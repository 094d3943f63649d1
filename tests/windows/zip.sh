#!/bin/bash
# The release zip: its members, a console program that imports only DLLs
# every Windows has (no C++ runtime, none of Allegro's DirectX drivers, no
# msvcrt rand) and carries its DPI-aware manifest, and the
# same bytes from a second build of the programs elsewhere, under another
# umask, time zone and locale.
# Usage: zip.sh BUILD WORK
set -u
BUILD=$1 WORK=$2
HERE=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
failures=0
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }
ZIP=$(ls "$BUILD"/windows/strikk-*-win64.zip 2>/dev/null | head -1)
[ -n "$ZIP" ] || { echo "no release zip in $BUILD/windows: run make windows first"; exit 1; }
echo "$(basename "$ZIP"): $(stat -c %s "$ZIP") bytes"

# the members, in their order
expected="strikk.exe data.wee patches.dat README.txt strikk-loop.bat LICENSE.txt COPYRIGHT.txt GPL-2.txt MINGW-W64.txt"
members=$(unzip -Z1 "$ZIP" | tr '\n' ' ' | sed 's/ $//')
[ "$members" = "$expected" ] || fail members "'$members', expected '$expected'"
unzip -q "$ZIP" -d "$WORK/unpacked"
cmp -s "$WORK/unpacked/data.wee" "$BUILD/data.wee" || fail members "data.wee is not the build's"
grep -q "strikk.exe loop" "$WORK/unpacked/strikk-loop.bat" || fail members "strikk-loop.bat does not pass one argument"
grep -q $'\r$' "$WORK/unpacked/README.txt" || fail members "README.txt lacks Windows line ends"

# the program: console subsystem, system DLLs only, none of the DirectX
# drivers of Allegro and none of the functions kept out; read from the PE
# file itself (objdump's listing of the import tables changed in binutils 2.43)
"$HERE/tests/windows/pe.py" headers "$WORK/unpacked/strikk.exe" >"$WORK/headers.txt" ||
  fail headers "cannot read strikk.exe's headers"
subsystem=$(awk '$1 == "subsystem" { print $2 }' "$WORK/headers.txt")
[ "$subsystem" = 3 ] || fail subsystem "subsystem '$subsystem', want 3 (console)"
allowed=" ADVAPI32.dll GDI32.dll IMM32.dll KERNEL32.dll msvcrt.dll ole32.dll OLEAUT32.dll SHELL32.dll USER32.dll VERSION.dll WINMM.dll "
dlls=$(awk '$1 == "import" && !seen[$2]++ { print $2 }' "$WORK/headers.txt" | tr '\n' ' ')
echo "imports:" $dlls
for dll in $dlls; do
  case "$allowed" in *" $dll "*) ;; *) fail imports "imports $dll, not a DLL every Windows has" ;; esac
done
case " $dlls " in *" KERNEL32.dll "*) ;; *) fail imports "does not import KERNEL32.dll" ;; esac
for dll in DDRAW.dll DSOUND.dll DINPUT.dll; do
  case " $dlls " in *" $dll "*) fail imports "imports $dll: Allegro's DirectX drivers are linked" ;; esac
done
functions=$(awk '$1 == "import" { print $2 ":" $3 }' "$WORK/headers.txt")
[ "$(echo "$functions" | grep -c '^KERNEL32.dll:')" -gt 10 ] || fail imports "cannot read the import tables"
for kept_out in 'msvcrt.dll:rand$' 'msvcrt.dll:srand$'; do
  if echo "$functions" | grep -q "^$kept_out"; then fail imports "imports $kept_out"; fi
done
# the application manifest in its resources: per-monitor DPI aware
"$HERE/tests/windows/pe.py" manifest "$WORK/unpacked/strikk.exe" >"$WORK/manifest.xml" ||
  fail manifest "strikk.exe has no manifest"
grep -q 'PerMonitorV2' "$WORK/manifest.xml" || fail manifest "strikk.exe's manifest does not declare it per-monitor DPI aware"

# a second build of the programs from the same commit in another directory,
# with Allegro's and SDL's libraries and the data as inputs, zipped again
other=$WORK/other
mkdir -p "$other/allegro-source/allegro-4.4.3.1/docs/txt" "$other/windows-allegro" "$other/sdl-source/SDL2-2.26.5" \
  "$other/windows-sdl"
cp "$BUILD/allegro-source/allegro-4.4.3.1/docs/txt/license.txt" "$other/allegro-source/allegro-4.4.3.1/docs/txt/"
touch "$other/allegro-source/allegro-4.4.3.1/.verified"
cp -r "$BUILD/windows-allegro/prefix" "$other/windows-allegro/"
cp "$BUILD/sdl-source/SDL2-2.26.5/LICENSE.txt" "$other/sdl-source/SDL2-2.26.5/"
touch "$other/sdl-source/SDL2-2.26.5/.verified"
cp -r "$BUILD/windows-sdl/prefix" "$other/windows-sdl/"
cp "$BUILD/data.wee" "$BUILD/patches.dat" "$other/"
(umask 077 && cd "$HERE" && TZ=Pacific/Chatham LC_ALL=C.UTF-8 JOBS=2 scripts/windows.sh "$other" >"$WORK/second.log" 2>&1) ||
  fail reproducible "the second build failed (see $WORK/second.log)"
second=$other/windows/$(basename "$ZIP")
if [ -f "$second" ] && ! cmp -s "$ZIP" "$second"; then
  mkdir -p "$WORK/second"
  unzip -q "$second" -d "$WORK/second"
  differing=$(for m in $expected; do cmp -s "$WORK/unpacked/$m" "$WORK/second/$m" || echo "$m"; done | tr '\n' ' ')
  [ -n "$differing" ] || differing="none, the archive itself"
  fail reproducible "the two zips differ; members: $differing"
fi

[ "$failures" -eq 0 ] && { echo "ok"; exit 0; }
echo "$failures failure(s)"
exit 1
