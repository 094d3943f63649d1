#!/bin/bash
# scripts/system-packages.sh tells a build apart from the installed headers
# and libraries it was built against: a new version, a new or a removed
# package owning one of its directories, or a changed line of a listed file
# counts; a package owning none of them does not. It runs against a stand-in
# dpkg-query that answers from a table of "name version dir" lines.
# usage: system-packages.sh SCRIPT
set -uo pipefail
script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

mkdir -p "$scratch/bin" "$scratch/include" "$scratch/gcc" "$scratch/other"
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/bash
# --search DIR: "a, b:amd64: DIR"; --show --showformat=F NAME...: F with
# ${binary:Package} and ${Version} filled in
case "$1" in
  --search)
    owners="$(awk -v d="$2" '$3 == d { print $1 }' "$STUB_DIR/table" | paste -sd, | sed 's/,/, /g')"
    [ -n "$owners" ] || { echo "dpkg-query: no path found matching pattern $2" >&2; exit 1; }
    echo "$owners: $2" ;;
  --show)
    format="${2#--showformat=}"; shift 2
    for name in "$@"; do
      version="$(awk -v n="$name" '$1 == n { print $2; exit }' "$STUB_DIR/table")"
      line="${format//\$\{binary:Package\}/$name}"; printf '%b' "${line//\$\{Version\}/$version}"
    done ;;
esac
STUB
chmod +x "$scratch/bin/dpkg-query"

base="libc6-dev:amd64 2.36-9+deb12u14 $scratch/include
linux-libc-dev:amd64 6.1.187-1 $scratch/include
g++-12 12.2.0-14 $scratch/gcc
libstdc++-12-dev:amd64 12.2.0-14 $scratch/gcc
libstdc++-12-dev:amd64 12.2.0-14 $scratch/include
wine64 8.0~repack-4 $scratch/other"

# check NAME TABLE LIST WANT_STATUS WANT_LINES: runs the script on the table
# (and LIST as the file after --) against the stamp the base table and list
# left; WANT_LINES, its standard output sorted, ";" between lines
check() {
  local name="$1" table="$2" list="$3" want_status="$4" want_lines="$5"
  local dir="$scratch/$name"
  mkdir -p "$dir"
  run() { STUB_DIR="$dir" PATH="$scratch/bin:$PATH" sh "$script" "$dir/stamp" "$scratch/include" "$scratch/gcc" \
    "$scratch/missing" -- "$dir/list" >"$dir/out" 2>"$dir/err"; }
  echo "$base" >"$dir/table"; echo "dpkg 1.21.23 arm64" >"$dir/list"
  run
  [ $? = 1 ] || fail "$name" "the first run found the (absent) stamp the same"
  [ ! -s "$dir/out" ] || fail "$name" "the first run names changes: $(cat "$dir/out")"
  echo "$table" >"$dir/table"; echo "$list" >"$dir/list"
  run
  local status=$?
  [ "$status" = "$want_status" ] || fail "$name" "status $status, not $want_status: $(cat "$dir/out" "$dir/err")"
  local got; got="$(LC_ALL=C sort "$dir/out" | paste -sd';')"
  [ "$got" = "$want_lines" ] || fail "$name" "printed '$got', not '$want_lines'"
  run
  [ $? = 0 ] || fail "$name" "a third run with nothing changed found a change"
}

check same "$base" "dpkg 1.21.23 arm64" 0 ""
check upgraded "${base/6.1.187-1/6.1.194-1}" "dpkg 1.21.23 arm64" 1 \
  "+ linux-libc-dev:amd64 6.1.194-1;- linux-libc-dev:amd64 6.1.187-1"
check compiler "${base//12.2.0-14 /12.2.0-14+deb12u1 }" "dpkg 1.21.23 arm64" 1 \
  "+ g++-12 12.2.0-14+deb12u1;+ libstdc++-12-dev:amd64 12.2.0-14+deb12u1;- g++-12 12.2.0-14;- libstdc++-12-dev:amd64 12.2.0-14"
check added "$base
libsdl2-dev:amd64 2.26.5 $scratch/include" "dpkg 1.21.23 arm64" 1 "+ libsdl2-dev:amd64 2.26.5"
check removed "$(grep -v '^linux-libc-dev' <<<"$base")" "dpkg 1.21.23 arm64" 1 "- linux-libc-dev:amd64 6.1.187-1"
check elsewhere "${base/8.0~repack-4/9.0}" "dpkg 1.21.23 arm64" 0 ""
check listed "$base" "dpkg 1.21.24 arm64" 1 "+ dpkg 1.21.24 arm64;- dpkg 1.21.23 arm64"

if [ "$failures" -ne 0 ]; then echo "$failures case(s) failed"; exit 1; fi
echo "all cases passed"
