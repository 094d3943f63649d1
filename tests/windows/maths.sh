#!/bin/bash
# The Windows programs take none of the maths routines the show's pictures and
# sound reach from the C runtime (msvcrt.dll), whose routines differ between
# Windows versions and Wine's: read from each program's import directory
# (pe.py), with the others it does import listed.
# Usage: maths.sh BUILD
set -u
BUILD=$1
HERE=$(dirname "$0")
failures=0
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

# what the show's code, Allegro's drawing and DIGMID, the calm presentation
# and the desktop's picture fit call (docs/windows.md lists each and how it is
# made exact), and the C library's rand
reached="pow powf exp log sqrt sqrtf floor ceil round lround fmod sin cos sincos hypot _hypot rand srand"
# every C maths routine, to list what is imported but not reached
maths="acos asin atan atan2 cos cosh exp fabs floor ceil fmod frexp hypot _hypot ldexp log log10 modf pow sin sinh sqrt tan tanh"

for program in strikk.exe strikk-render.exe; do
  if ! imports=$(python3 "$HERE/pe.py" headers "$BUILD/windows/build/$program"); then
    fail "$program" "its import directory cannot be read"
    continue
  fi
  from_crt=$(echo "$imports" | awk '$1 == "import" && tolower($2) == "msvcrt.dll" { print $3 }' | sort -u)
  [ "$(echo "$imports" | awk '$1 == "import" && tolower($2) == "kernel32.dll"' | wc -l)" -gt 10 ] || fail "$program" "too few KERNEL32.dll imports read"
  imported=$(for routine in $reached; do echo "$from_crt" | grep -x "$routine"; done | tr '\n' ' ')
  [ -z "$imported" ] || fail "$program" "imports ${imported}from msvcrt.dll"
  others=$(for routine in $maths; do case " $reached " in *" $routine "*) ;; *) echo "$from_crt" | grep -x "$routine";; esac; done | tr '\n' ' ')
  echo "$program: from msvcrt.dll ${imported:-none of the reached routines}; not reached: ${others:-none}"
done
[ "$failures" -eq 0 ] && { echo "ok"; exit 0; }
echo "$failures failure(s)"
exit 1
