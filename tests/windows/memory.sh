#!/bin/bash
# Memory running out on Windows, under Wine: a test build of strikk.exe whose
# heap allocates through a seam (allocseam.cpp) is run with its Nth
# allocation failing, for N across its start-up and first second of show, and
# with every allocation failing from one on. Each run ends with status 1 and
# the one line "strikk: out of memory during STEP", or plays on (status 0,
# no message), as on Linux: the reserve keeps Allegro from ever seeing a
# failed allocation. The steps met are printed.
# Usage: memory.sh BUILD WORK
set -u
BUILD=$1 WORK=$2
. "$(dirname "$0")/lib.sh"

PROGRAM=$BUILD/windows/build/strikk-allocfail.exe
# runs across the allocations counted, besides the first few
SPREAD=12
[ -f "$PROGRAM" ] || { echo "no $PROGRAM: run make windows first"; exit 1; }
start_xvfb 640x480x16
start_pulse
cp "$PROGRAM" "$BUILD/data.wee" "$BUILD/patches.dat" "$WORK/"
export STRIKK_SEAM_PLAY_MS=1000

# run N [ALL]: one run with allocation N failing (and every later one with ALL)
run() {
  (cd "$WORK" && STRIKK_FAIL_ALLOC=$1 STRIKK_FAIL_ALLOC_ALL=${2:-0} timeout 120 "$WINE" ./strikk-allocfail.exe \
    >"$WORK/out.txt" 2>"$WORK/err.txt")
  status=$?
  lines=$(our_lines "$WORK/err.txt" | grep -v '^seam: ')
}

run 0
total=$(sed -n 's/^seam: allocations \([0-9]*\),.*/\1/p' "$WORK/err.txt")
[ "$status" -eq 0 ] && [ -n "$total" ] || { fail count "the run without failures: status $status, $(our_lines "$WORK/err.txt")"; finish; }
echo "$total allocations in start-up and the first second of the show"

steps=""
played=0
cases="1 2 3 4 5 $(seq $((total / SPREAD)) $((total / SPREAD)) "$total" | tr '\n' ' ')"
for n in $cases "10 ALL" "$((total / 2)) ALL"; do
  run $n
  if [ "$status" -eq 0 ] && [ -z "$lines" ]; then
    played=$((played + 1))
  elif [ "$status" -eq 1 ] && [ "$(echo "$lines" | wc -l)" -eq 1 ] && [[ "$lines" == "strikk: out of memory during "* ]]; then
    step=${lines#strikk: out of memory during }
    case " $steps " in *" $step "*) ;; *) steps="$steps $step" ;; esac
  else
    fail "allocation $n" "status $status, standard error '$lines'"
  fi
done
echo "runs: $(echo $cases | wc -w) single failures and 2 from one on; played on: $played; out of memory during:$steps"
[ -n "$steps" ] || fail steps "no run ran out of memory"
finish
