#!/bin/bash
# scripts/deps.sh installs exactly the packages that are missing, in this
# machine's architecture, and changes nothing else: no foreign architecture
# for dpkg, no package asked for in another. It runs against stand-ins for
# dpkg, dpkg-query and apt-get that answer from a table of installed packages
# and record what would be run; a real machine is never touched.
# usage: deps.sh DEPS_SCRIPT
set -uo pipefail
deps="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

# the stand-ins: $scratch/installed holds "name arch" lines, dpkg is amd64
mkdir -p "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/bash
# dpkg-query -W -f=FORMAT NAME[:ARCH]: "install ok installed ARCH" per copy
name="${!#}" arch=""
case "$name" in *:*) arch="${name#*:}" name="${name%%:*}" ;; esac
found=1
while read -r n a; do
  [ "$n" = "$name" ] && { [ -z "$arch" ] || [ "$a" = "$arch" ]; } || continue
  printf 'install ok installed %s\n' "$a"; found=0
done <"$STUB_DIR/installed"
[ "$found" -eq 0 ] || echo "dpkg-query: no packages found matching ${!#}" >&2
exit "$found"
STUB
cat >"$scratch/bin/dpkg" <<'STUB'
#!/bin/bash
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) ;;
  *) echo "dpkg $*" >>"$STUB_DIR/calls" ;;
esac
STUB
cat >"$scratch/bin/apt-get" <<'STUB'
#!/bin/bash
# a simulation answers from $STUB_DIR/simulate and changes nothing
if [ "$1" = -s ]; then cat "$STUB_DIR/simulate" 2>/dev/null; exit 0; fi
echo "apt-get $*" >>"$STUB_DIR/calls"
STUB
chmod +x "$scratch/bin/"*

# the base set: every package of deps.sh's first PACKAGES list
all_packages() {
  sed -n '/^PACKAGES="/,/"$/p' "$deps" | tr -d '"' | sed 's/^PACKAGES=//' | tr ' ' '\n' | grep -v '^$'
}

# run_case NAME KIND EXTRA REMOVED WANT: KIND for deps.sh; EXTRA, lines added
# to the installed table (";" between them); REMOVED, packages taken from a
# full install of the base set; WANT, what must be installed ("-": nothing,
# apt-get not run)
run_case() {
  local name="$1" kind="$2" extra="$3" removed="$4" want="$5"
  local dir="$scratch/$name"
  mkdir -p "$dir"
  all_packages | grep -vxF -f <(tr ' ' '\n' <<<"$removed"; echo) |
    sed 's/$/ amd64/' >"$dir/installed"
  tr ';' '\n' <<<"$extra" | grep -v '^$' >>"$dir/installed"
  : >"$dir/calls"
  STUB_DIR="$dir" PATH="$scratch/bin:$PATH" sh "$deps" $kind >"$dir/out" 2>&1 ||
    { fail "$name" "deps.sh failed: $(cat "$dir/out")"; return; }
  local got
  got="$(sed -n 's/^apt-get .* install -y -qq --no-install-recommends //p' "$dir/calls" | tr ' ' '\n' |
    grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//')"
  [ -n "$got" ] || got="-"
  [ "$got" = "$want" ] || fail "$name" "installs '$got', not '$want'"
  ! grep -q '^dpkg ' "$dir/calls" || fail "$name" "changes dpkg: $(grep '^dpkg ' "$dir/calls")"
  [[ "$got" != *:* ]] || fail "$name" "asks for another architecture: $got"
}

# the base set complete in amd64
run_case complete "" "" "" "-"
# only another architecture's copy of a multiarch library: this one's is missing
run_case arm64-copy-only "" "libsdl2-dev arm64" "libsdl2-dev" "libsdl2-dev"
# an `all` package counts in any machine's architecture
run_case all-package "" "timgm6mb-soundfont all" "timgm6mb-soundfont" "-"
# missing outright
run_case missing "" "" "sox xvfb" "sox xvfb"
# the arm64 set: the cross tools of this machine's own architecture; arm64
# copies an earlier multiarch set-up left behind stand in for nothing
run_case arm64-set arm64 "g++-aarch64-linux-gnu amd64;dpkg-dev all;qemu-user-static arm64;libsdl2-dev arm64" \
  "" "mmdebstrap qemu-user-static"

# a machine behind its release's updates: the installed packages apt must
# change for the new ones are named before it runs, new packages are not
dir="$scratch/behind"
mkdir -p "$dir"
cat >"$dir/simulate" <<'SIM'
Inst libglib2.0-0 [2.74.6-2+deb12u8] (2.74.6-2+deb12u9 Debian:12.13/oldstable [amd64])
Inst libglib2.0-dev (2.74.6-2+deb12u9 Debian:12.13/oldstable [amd64])
Remv libold1 [1.0-1]
Conf libglib2.0-0 (2.74.6-2+deb12u9 Debian:12.13/oldstable [amd64])
SIM
run_case behind "" "" "sox xvfb" "sox xvfb"
grep -q '^this also changes 2 installed package' "$dir/out" &&
  grep -qx '  libglib2.0-0 2.74.6-2+deb12u8 -> 2.74.6-2+deb12u9' "$dir/out" &&
  grep -qx '  libold1 removed' "$dir/out" && ! grep -q 'libglib2.0-dev' "$dir/out" ||
  fail behind "the changes are not named: $(cat "$dir/out")"

if [ "$failures" -ne 0 ]; then echo "$failures case(s) failed"; exit 1; fi
echo "all cases passed"
