#!/bin/bash
# Builds strikk-render and the media (data.wee, patches.dat) of another commit
# of this repository from that commit's files alone, into DIR/build; a second
# call for the same commit only brings the build up to date.
#   build-at.sh COMMIT DIR
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
commit="$(git -C "$here" rev-parse --verify --quiet "$1^{commit}")" || {
  echo "build-at: no commit $1 in $here" >&2; exit 1; }
dir="$2"
if [ "$(cat "$dir/commit" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$dir"
  mkdir -p "$dir/src"
  git -C "$here" archive "$commit" | tar -x -C "$dir/src"
  echo "$commit" >"$dir/commit"
fi
cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >"$dir/build.log" 2>&1 &&
  cmake --build "$dir/build" --target strikk-render media -j "${JOBS:-2}" >>"$dir/build.log" 2>&1 || {
  echo "build-at: building $commit failed, see $dir/build.log" >&2; exit 1; }
