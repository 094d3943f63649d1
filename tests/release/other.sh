#!/bin/sh
# The other Debian release kept proven: in a root of RELEASE, kept between
# runs (scripts/release-root.sh: made again when missing, a week old or of an
# older archive), this commit is built whole (the program, the page, the
# Windows and arm64 builds) with that release's tools and runs the tests
# labelled `release`: the golden and exact checks, the packages, the page in
# each engine, the compositors and the show screen. The root keeps its clone
# and build tree, so a run builds only what the commit changed.
# Skips (77) when it cannot run: not root, STRIKK_OTHER_RELEASE=none, or
# Debian's archive out of reach.
# Its whole output goes to WORK/release-root.log; it prints the progress, the
# summary and the end of each step that failed.
# usage: other.sh SOURCE RELEASE WORK
set -eu
SOURCE=$1 RELEASE=$2 WORK=$3
skip() { echo "release.$RELEASE skipped: $*"; exit 77; }
[ "${STRIKK_OTHER_RELEASE:-}" != none ] || skip "STRIKK_OTHER_RELEASE=none"
[ "$(id -u)" -eq 0 ] || skip "making and entering a root of Debian $RELEASE needs root"
cd "$SOURCE"
mkdir -p "$WORK"

# the archive the root comes from, reachable (its packages and Node's are
# fetched anew); asked first, so that with no network (as inside a root of
# `make test-release`) this skips rather than fails installing debootstrap
MIRROR=$(scripts/release-root.sh --mirror)
/usr/lib/apt/apt-helper download-file "$MIRROR/dists/$RELEASE/InRelease" "$WORK/InRelease" >/dev/null 2>&1 ||
  skip "cannot reach $MIRROR"
scripts/deps.sh release

log=$WORK/release-root.log
status=0
STRIKK_KEEP_ROOT=1 STRIKK_KEEP_CLONE=1 CTEST_ARGS="-L release" \
  scripts/release-root.sh "$RELEASE" build web windows arm64 test TEST_NEEDS=build >"$log" 2>&1 || status=$?
grep -v '^== Debian ' "$log" | grep '^== ' || true
sed -n '/^== Debian /,$p' "$log"
logs=$(sed -n 's/^  logs: //p' "$log")
for s in "$logs"/*.status; do
  [ -f "$s" ] && [ "$(cat "$s")" != 0 ] || continue
  echo "--- the end of ${s%.status}.log"
  tail -n 80 "${s%.status}.log"
done
exit "$status"
