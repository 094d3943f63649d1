#!/bin/bash
# data.wee is opened once per start: the program reads it into memory once,
# checks those bytes and loads them, in every packing dat writes. Runs the
# real start-up and one show cycle under strace and counts the opens.
# usage: opens.sh STRIKK_SEAM FIXTURES
set -uo pipefail
seam="$1"; fixtures="$2"
source "$(dirname "$0")/lib.sh"

command -v strace >/dev/null || { echo "strace is missing (scripts/deps.sh installs it)"; exit 1; }

for form in good good-objects good-whole; do
  dir="$(workdir "opens-$form" "$fixtures/$form.wee")"
  (cd "$dir" && timeout 120 strace -f -qq -e trace=open,openat,openat2,creat -o "$dir/trace" \
     env STRIKK_SEAM_SPEEDUP=20 "$seam" >"$dir/out" 2>"$dir/err")
  status=$?
  if [ "$status" -ne 0 ] || [ ! -s "$dir/trace" ]; then
    fail "$form" "status $status: $(our_lines "$dir/err" | head -3)"
    continue
  fi
  opens="$(grep -c '"data.wee"' "$dir/trace" || true)"
  [ "$opens" -eq 1 ] || fail "$form" "data.wee opened $opens times: $(grep '"data.wee"' "$dir/trace")"
  [ "$(grep -c '^seam: cycle' "$dir/err")" -eq 1 ] || fail "$form" "the show did not play one cycle"
  echo "$form: data.wee opened $opens time(s)"
done
finish
