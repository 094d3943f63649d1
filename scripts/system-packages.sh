#!/bin/sh
# Whether the installed packages a build compiles and links against are the
# ones it was last built against. dpkg gives the files it installs the times
# they have in the package, older than objects built before the upgrade, so
# make alone never sees a new header or library: its callers clean instead.
# Usage: system-packages.sh STAMP DIR... [-- FILE...]
# Lists every installed package that owns one of the DIRs, with its version
# (dpkg-query), and the FILEs' lines after them; compares the list with the
# one in STAMP and writes it there. Exit status 0: the same list; 1: another
# list, or no STAMP yet. The lines that changed go to standard output, "-"
# before the old ones and "+" before the new.
set -eu
STAMP=$1
shift
new="$STAMP.new"
dirs=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  dirs="$dirs $1"
  shift
done
[ $# -eq 0 ] || shift

{
  owners=""
  if command -v dpkg-query >/dev/null; then
    for dir in $dirs; do
      [ -e "$dir" ] || continue
      # "pkg1, pkg2:arch: DIR"; a directory no package owns answers nothing
      owners="$owners $(dpkg-query --search "$dir" 2>/dev/null | sed 's/: [^:]*$//; s/,/ /g' || true)"
    done
  fi
  owners=$(echo $owners | tr ' ' '\n' | LC_ALL=C sort -u)
  [ -z "$owners" ] || dpkg-query --show --showformat='${binary:Package} ${Version}\n' $owners | LC_ALL=C sort
  for file in "$@"; do
    cat "$file"
  done
} >"$new"

if [ -f "$STAMP" ] && cmp -s "$STAMP" "$new"; then
  rm -f "$new"
  exit 0
fi
if [ -f "$STAMP" ]; then
  diff "$STAMP" "$new" | sed -n 's/^< /- /p; s/^> /+ /p'
fi
mv "$new" "$STAMP"
exit 1
