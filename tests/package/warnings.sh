#!/bin/sh
# The photosensitivity warning wherever people read before the show starts:
# the README's top, the manual page's WARNINGS section as man shows it, the
# Windows zip's README.txt, the package's long description as CPack writes it,
# and the page's start screen. Each place is named when its warning is missing.
# Usage: warnings.sh SOURCE BUILD
set -eu
SOURCE=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
WORDS="contains fast, full-screen flashing towards its end that may trigger seizures in people with photosensitive epilepsy"
status=0

# text from standard input on one line, single spaces, no markup
flat() {
  sed -e 's/<[^>]*>//g' -e 's/[*>"\\]//g' | tr -s ' \t\n' '   '
}

check() {  # PLACE: the warning in the text on standard input
  if flat | grep -qiF "$WORDS"; then
    echo "ok: $1"
  else
    echo "FAIL: no warning in $1"
    status=1
  fi
}

head -n 12 "$SOURCE/README.md" | check "the top of README.md"
LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$SOURCE/packaging/strikk.6" 2>/dev/null |
  awk '/^[A-Z]/ { on = ($0 == "WARNINGS") } on' | check "the WARNINGS section of strikk(6)"
check "the Windows zip's README.txt" <"$SOURCE/windows/README.txt"
awk '/^set\(CPACK_PACKAGE_DESCRIPTION /,/"\)$/' "$BUILD/CPackConfig.cmake" | check "the package's long description"
awk '/<section id="start">/,/<\/section>/' "$SOURCE/web/site/index.html" | check "the page's start screen"
exit $status
