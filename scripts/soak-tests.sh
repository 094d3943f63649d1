#!/bin/bash
# Proof that the test suite holds: `make test` from a fresh clone, N times on
# its own and N times beside a busy neighbour (two CPU-bound processes for the
# whole run), then per test how often it passed and the spread of its times.
#
#   scripts/soak-tests.sh [options]
#
# -n N          runs of each kind (default 3)
# --busy-only   only the runs beside the busy neighbour (--quiet-only: only
#               the others)
# -R REGEX      a reduced run: only the tests whose names match, after
#               building only the native tree (`make build`)
# --commit REV  the commit to clone (default this repository's HEAD)
# --jobs J      JOBS for make (default 2)
# --out DIR     the clones' logs, ctest's JUnit files and the results
#               (default /tmp/strikk-soak-TIME); every clone is removed after
#               its run unless --keep is given
#
# Prints, and writes to DIR/table.md, one row per test: the runs it passed of
# the runs it ran, quiet and busy, and its times (fastest, median, slowest);
# DIR/runs.tsv has every test of every run. Exits 1 if any run failed.
set -uo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
runs=3 kinds="quiet busy" regex="" commit="" jobs=2 keep=0
out="/tmp/strikk-soak-$(date +%Y%m%d-%H%M%S)"
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    --busy-only) kinds="busy"; shift ;;
    --quiet-only) kinds="quiet"; shift ;;
    -R) regex="$2"; shift 2 ;;
    --commit) commit="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [-n N] [--busy-only|--quiet-only] [-R REGEX] [--commit REV] [--jobs J] [--out DIR] [--keep]" >&2
       exit 2 ;;
  esac
done
commit="$(git -C "$here" rev-parse "${commit:-HEAD}")" || exit 2
mkdir -p "$out"
out="$(cd "$out" && pwd)"

busy=()
stop_busy() {
  local p
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${busy[@]}"; do wait "$p" 2>/dev/null; done
  busy=()
}
trap 'stop_busy' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# the busy neighbour: two processes that never sleep
start_busy() {
  local _
  for _ in 1 2; do
    bash -c 'while :; do :; done' &
    busy+=($!)
  done
}

# load: the machine's load averages, and the processes busiest at this moment
load() {
  echo "load $(cut -d' ' -f1-3 /proc/loadavg); busiest now:" \
    "$(top -b -n 2 -d 0.5 -o %CPU -w 200 | awk '/^top -/ { n++ } n == 2' | sed -n 8,12p |
      awk '{ printf "%s %s%%, ", $12, $9 }')"
}

make_args=(JOBS="$jobs")
ctest_args=""
# quoted for the shell that runs make's recipe, where | would make a pipe
[ -n "$regex" ] && { make_args+=(TEST_NEEDS=build); ctest_args="-R $(printf %q "$regex")"; }

echo "soak: commit $commit, $runs run(s) of each of: $kinds${regex:+, tests matching $regex}; results in $out"
printf 'kind\trun\ttest\tresult\tseconds\n' >"$out/runs.tsv"
failed_runs=0
for kind in $kinds; do
  for k in $(seq "$runs"); do
    name="$kind-$k" clone="$out/$kind-$k/strikk"
    rm -rf "$out/$name"
    mkdir -p "$out/$name"
    git clone -q --no-local "$here" "$clone" && git -C "$clone" checkout -q "$commit" ||
      { echo "soak: $name: the clone failed"; exit 1; }
    [ "$kind" = busy ] && start_busy
    echo "soak: $name: started $(date +%H:%M:%S), $(load)" | tee "$out/$name/load.txt"
    started=$(date +%s)
    make -C "$clone" test "${make_args[@]}" \
      CTEST_ARGS="$ctest_args --output-junit $out/$name/junit.xml" >"$out/$name/make.log" 2>&1
    status=$?
    echo "soak: $name: ended $(date +%H:%M:%S) after $(( $(date +%s) - started )) s, status $status, $(load)" |
      tee -a "$out/$name/load.txt"
    stop_busy
    [ "$status" -eq 0 ] || failed_runs=$((failed_runs + 1))
    grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|tests failed' "$out/$name/make.log" | tail -3
    # every test case of the run: passed, failed or skipped, and its time
    python3 - "$out/$name/junit.xml" "$kind" "$k" >>"$out/runs.tsv" <<'PY' ||
import sys, xml.etree.ElementTree as ET
path, kind, run = sys.argv[1:]
for case in ET.parse(path).getroot().iter('testcase'):
    if case.find('failure') is not None or case.get('status') == 'fail':
        result = 'failed'
    elif case.find('skipped') is not None or case.get('status') in ('notrun', 'disabled'):
        result = 'skipped'
    else:
        result = 'passed'
    print(f"{kind}\t{run}\t{case.get('name')}\t{result}\t{float(case.get('time') or 0):.1f}")
PY
      echo "soak: $name: no JUnit file from ctest (see $out/$name/make.log)"
    [ "$keep" = 1 ] || rm -rf "$clone"
  done
done

# per test: passed of run (skips not counted as runs), and fastest / median / slowest
python3 - "$out/runs.tsv" "$kinds" >"$out/table.md" <<'PY'
import sys, csv, statistics
rows = list(csv.DictReader(open(sys.argv[1]), delimiter='\t'))
kinds = sys.argv[2].split()
tests = sorted({r['test'] for r in rows})
head = ['test'] + [f'{k}: passed' for k in kinds] + [f'{k}: seconds (min / median / max)' for k in kinds]
print('| ' + ' | '.join(head) + ' |')
print('|' + '---|' * len(head))
for t in tests:
    cells, times = [], []
    for k in kinds:
        mine = [r for r in rows if r['test'] == t and r['kind'] == k]
        ran = [r for r in mine if r['result'] != 'skipped']
        passed = sum(r['result'] == 'passed' for r in ran)
        cells.append(f'{passed}/{len(ran)}' + (f' ({len(mine) - len(ran)} skipped)' if len(mine) > len(ran) else ''))
        secs = [float(r['seconds']) for r in ran]
        times.append(f'{min(secs):.1f} / {statistics.median(secs):.1f} / {max(secs):.1f}' if secs else '-')
    print(f'| {t} | ' + ' | '.join(cells + times) + ' |')
PY
cat "$out/table.md"
echo "soak: $failed_runs failed run(s); every run's log, JUnit file and load are in $out"
[ "$failed_runs" -eq 0 ]
