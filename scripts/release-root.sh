#!/bin/sh
# `make test-release`: the README's two commands on a fresh machine of a named
# Debian release. Makes a root of RELEASE from Debian's archive (debootstrap),
# clones this checkout's HEAD into it (the commit, not the working tree), runs
# `make fetch` there with the network, then each make TARGET (`run` and `test`
# unless given) with none: a network namespace of its own with only its
# loopback up, its own processes, mounts and /tmp, so it meets none of this
# machine's displays, sound servers or ports. Prints each command's status and
# time and the tests that failed; exits non-zero if any failed. Usage:
# release-root.sh RELEASE [TARGET|VARIABLE=VALUE...]  (variables go to every target's make)
# release-root.sh --mirror  (prints the Debian archive the roots come from)
# Environment: STRIKK_ROOTS, where the roots and logs live (/var/tmp/strikk-roots);
# STRIKK_KEEP_ROOT=1 keeps the root for the next run, made again when it is
# missing, older than STRIKK_ROOT_DAYS days (7) or the release's archive has
# changed since (else a fresh root, removed at the end); STRIKK_KEEP_CLONE=1
# also keeps the clone and its build tree in a kept root; CTEST_ARGS, ctest's
# options in `make test`; STRIKK_MIRROR, Debian's archive (apt's own unless given).
set -eu

# packages ROOT: what dpkg holds there, one "name:arch version" line per
# installed package and one "foreign-architecture ARCH" per architecture added
packages() {
  # shellcheck disable=SC2016
  { chroot "$1" dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Version}\n' | sed -n 's/^ii  *//p'
    chroot "$1" dpkg --print-foreign-architectures | sed 's/^/foreign-architecture /'; } | LC_ALL=C sort
}

# the part that runs as the first process of private process, mount (and for
# the targets network) namespaces: everything it starts ends with it
if [ "${1:-}" = --inside ]; then
  ROOT=$2 LOGS=$3
  shift 3
  ENV="HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=${TERM:-dumb}
       NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt"

  # step NAME make-arguments...: runs make in the clone inside the root,
  # logs it and adds "NAME STATUS SECONDS" to the summary
  step() {
    name=$1
    shift
    echo "== make $* ($(date +%H:%M:%S))"
    start=$(date +%s)
    # shellcheck disable=SC2086
    { set +e
      chroot "$ROOT" env -i $ENV CTEST_ARGS="${CTEST_ARGS:-}" make -C /src/strikk "$@" </dev/null 2>&1
      echo $? >"$LOGS/$name.status"; } | tee "$LOGS/$name.log"
    echo "$name $(cat "$LOGS/$name.status") $(($(date +%s) - start))" >>"$LOGS/summary"
  }

  # leftovers WHEN [kill]: notes the processes still running besides this
  # script and its parent (zombies aside), and ends them if asked; builtins
  # only, so that it meets no child of its own
  leftovers() {
    left=""
    for p in "$ROOT"/proc/[0-9]*; do
      pid=${p##*/}
      [ "$pid" -eq 1 ] || [ "$pid" -eq $$ ] && continue
      comm="" state=""
      read -r comm <"$p/comm" 2>/dev/null || continue
      while read -r key value _; do
        [ "$key" = State: ] && state=$value
      done <"$p/status" 2>/dev/null || true
      [ -n "$comm" ] || continue
      [ "$state" != Z ] || continue
      left="$left $pid:$comm"
      [ "${2:-}" != kill ] || kill -KILL "$pid" 2>/dev/null || true
    done
    [ -z "$left" ] || echo "still running $1${2:+, ended}:$left" | tee -a "$LOGS/leftovers"
  }

  if [ "${1:-}" = --offline ]; then
    shift
    ip link set lo up
    # words with "=" are make's variables, for every target
    vars=""
    for word; do
      case "$word" in *=*) vars="$vars $word" ;; esac
    done
    for target; do
      case "$target" in *=*) continue ;; esac
      # shellcheck disable=SC2086
      step "$target" "$target" $vars
      leftovers "after make $target"
    done
    exit 0
  fi

  # the machine's pieces a root needs; private to this namespace, so they go
  # with it even when this is killed
  mount --bind /sys "$ROOT/sys"
  mount --bind /dev "$ROOT/dev"
  mount --bind /dev/pts "$ROOT/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$ROOT/dev/shm"
  mount -t tmpfs -o mode=755 tmpfs "$ROOT/run"
  mkdir -m 1777 "$ROOT/run/lock"

  # the root up to date with its release, as a machine kept by its owner is;
  # then what it holds, for the summary to compare: the commands may add
  # packages, never change or remove one or add an architecture
  echo "== apt-get upgrade ($(date +%H:%M:%S))"
  start=$(date +%s)
  status=0
  # shellcheck disable=SC2086
  { chroot "$ROOT" env -i $ENV apt-get -o DPkg::Lock::Timeout=900 update -qq &&
    chroot "$ROOT" env -i $ENV DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 upgrade -y -qq
  } </dev/null >"$LOGS/upgrade.log" 2>&1 || status=$?
  echo "$status" >"$LOGS/upgrade.status"
  [ "$status" -eq 0 ] || tail -5 "$LOGS/upgrade.log"
  echo "upgrade $status $(($(date +%s) - start))" >>"$LOGS/summary"
  packages "$ROOT" >"$LOGS/packages.before"
  step fetch fetch
  leftovers "after make fetch" kill
  unshare --net "$0" --inside "$ROOT" "$LOGS" --offline "$@" || true
  leftovers "at the end" kill
  exit 0
fi

# Debian's archive: the first one apt's own sources name
MIRROR=${STRIKK_MIRROR:-$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
  sed -n 's/^URIs: *\([^ ]*\/debian\)\/* *$/\1/p' | head -1)}
[ -n "$MIRROR" ] || MIRROR=$(sed -n 's/^deb  *\(http[^ ]*\/debian\)\/* .*/\1/p' /etc/apt/sources.list 2>/dev/null | head -1)
[ -n "$MIRROR" ] || MIRROR=http://deb.debian.org/debian

# --mirror: only print it
[ "${1:-}" != --mirror ] || { echo "$MIRROR"; exit 0; }

[ $# -ge 1 ] || { echo "usage: release-root.sh RELEASE [TARGET...]" >&2; exit 2; }
RELEASE=$1
shift
[ $# -ge 1 ] || set -- run test
[ "$(id -u)" -eq 0 ] || { echo "release-root.sh: debootstrap, chroot and namespaces need root" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")/.." && pwd)
SELF=$HERE/scripts/release-root.sh
ROOTS=${STRIKK_ROOTS:-/var/tmp/strikk-roots}
DAYS=${STRIKK_ROOT_DAYS:-7}
KEEP=${STRIKK_KEEP_ROOT:-0}

COMMIT=$(git -C "$HERE" rev-parse HEAD)
mkdir -p "$ROOTS"
ROOTS=$(cd "$ROOTS" && pwd)
if [ "$KEEP" = 1 ]; then
  ROOT=$ROOTS/$RELEASE
else
  ROOT=$ROOTS/$RELEASE-fresh-$$
fi
# one run at a time in a kept root
if [ "$KEEP" = 1 ]; then
  exec 9>"$ROOTS/$RELEASE.lock"
  flock -n 9 || { echo "== waiting for another run in $ROOT to end"; flock -w 5400 9; } ||
    { echo "release-root.sh: another run is still using $ROOT" >&2; exit 1; }
fi
LOGS=$ROOTS/logs/$RELEASE-$(date +%Y%m%d-%H%M%S)
mkdir -p "$LOGS"

cleanup() {
  [ "$KEEP" = 1 ] || rm -rf --one-file-system "$ROOT" "$ROOT.new"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# the release's archive now: the signed index's date (empty when unreachable)
RELEASE_DATE=$(/usr/lib/apt/apt-helper download-file "$MIRROR/dists/$RELEASE/InRelease" "$LOGS/InRelease" >/dev/null 2>&1 &&
  sed -n 's/^Date: //p' "$LOGS/InRelease" | head -1) || true

# a kept root is made again when missing, unfinished, old or of an older archive
stale=""
if [ ! -f "$ROOT/.strikk-root" ]; then
  stale="missing"
else
  made=$(sed -n 's/^made=//p' "$ROOT/.strikk-root")
  [ $(($(date +%s) - made)) -lt $((DAYS * 86400)) ] || stale="older than $DAYS days"
  [ -z "$RELEASE_DATE" ] || grep -qxF "archive=$RELEASE_DATE" "$ROOT/.strikk-root" ||
    stale="${stale:+$stale, }$RELEASE's archive changed"
fi

if [ -n "$stale" ]; then
  "$HERE/scripts/deps.sh" release
  [ -n "$RELEASE_DATE" ] ||
    { echo "release-root.sh: cannot reach $MIRROR/dists/$RELEASE/InRelease (no network here, or no such release?)" >&2; exit 1; }
  echo "== making a root of Debian $RELEASE in $ROOT ($stale) from $MIRROR"
  start=$(date +%s)
  rm -rf --one-file-system "$ROOT" "$ROOT.new"
  # debootstrap's own mounts stay inside a mount namespace of their own
  unshare --mount --propagation private debootstrap --variant=minbase --include=ca-certificates,make,git,sudo \
    "$RELEASE" "$ROOT.new" "$MIRROR" >"$LOGS/debootstrap.log" 2>&1 ||
    { echo "release-root.sh: debootstrap failed, see $LOGS/debootstrap.log" >&2; tail -5 "$LOGS/debootstrap.log" >&2; exit 1; }
  # the release's updates and security fixes, as an installed machine has them
  rm -f "$ROOT.new/etc/apt/sources.list"
  cat >"$ROOT.new/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $MIRROR
Suites: $RELEASE $RELEASE-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $MIRROR-security
Suites: $RELEASE-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  # no services start while packages install
  printf '#!/bin/sh\nexit 101\n' >"$ROOT.new/usr/sbin/policy-rc.d"
  chmod 755 "$ROOT.new/usr/sbin/policy-rc.d"
  # this machine's certificate authorities and npm's settings, for the registries
  cp /usr/local/share/ca-certificates/*.crt "$ROOT.new/usr/local/share/ca-certificates/" 2>/dev/null || true
  chroot "$ROOT.new" update-ca-certificates >/dev/null 2>&1
  [ ! -f "$HOME/.npmrc" ] || cp "$HOME/.npmrc" "$ROOT.new/root/.npmrc"
  printf 'made=%s\narchive=%s\nmirror=%s\n' "$(date +%s)" "$RELEASE_DATE" "$MIRROR" >"$ROOT.new/.strikk-root"
  mv "$ROOT.new" "$ROOT"
  echo "root $(($(date +%s) - start)) s" >>"$LOGS/summary.root"
else
  echo "== reusing the root of Debian $RELEASE in $ROOT"
fi

# a fresh clone of the commit (or, with STRIKK_KEEP_CLONE=1 in a kept root,
# the kept clone moved to it with its build tree, so that only what the
# commit changed is built again), a fresh /tmp and the machine's name servers
rm -rf --one-file-system "$ROOT/tmp"
mkdir -m 1777 "$ROOT/tmp"
CLONE=$ROOT/src/strikk
if [ "$KEEP" = 1 ] && [ "${STRIKK_KEEP_CLONE:-0}" = 1 ] && git -C "$CLONE" rev-parse -q --verify HEAD >/dev/null 2>&1 &&
  git -C "$CLONE" fetch -q "$HERE" "$COMMIT" && git -C "$CLONE" checkout -q -f --detach "$COMMIT"; then
  git -C "$CLONE" clean -q -ffdx -e /build/
  echo "== the kept clone at the commit, its build tree kept"
else
  rm -rf --one-file-system "$ROOT/src"
  mkdir -p "$ROOT/src"
  git clone -q --no-checkout "$HERE" "$CLONE"
  git -C "$CLONE" checkout -q --detach "$COMMIT"
fi
[ -z "$(git -C "$HERE" status --porcelain --untracked-files=no)" ] ||
  echo "note: the working tree's uncommitted changes are not in the clone"
# a kept build tree's failures are the last run's
rm -f "$CLONE/build/Testing/Temporary/LastTestsFailed.log"
rm -f "$ROOT/etc/resolv.conf"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"

echo "== commit $COMMIT on Debian $RELEASE: make fetch, then make $* with no network; logs in $LOGS"
CTEST_ARGS=${CTEST_ARGS:-} unshare --pid --fork --kill-child --mount --propagation private --mount-proc="$ROOT/proc" \
  "$SELF" --inside "$ROOT" "$LOGS" "$@" || true

# the summary
echo
echo "== Debian $RELEASE ($(sed -n 's/^VERSION_ID=//p' "$ROOT/etc/os-release" | tr -d '"')), commit $(echo "$COMMIT" | cut -c1-12)"
[ ! -f "$LOGS/summary.root" ] || echo "  making the root       $(cut -d' ' -f2 "$LOGS/summary.root") s"
failed=0
for name in upgrade fetch "$@"; do
  case "$name" in *=*) continue ;; esac
  line=$(grep "^$name " "$LOGS/summary" 2>/dev/null || true)
  if [ -z "$line" ]; then
    printf '  %-21s not run\n' "make $name"
    failed=1
    continue
  fi
  status=$(echo "$line" | cut -d' ' -f2) secs=$(echo "$line" | cut -d' ' -f3)
  verdict=passed
  [ "$status" -eq 0 ] || { verdict="FAILED (status $status)"; failed=1; }
  what="make $name"
  [ "$name" != upgrade ] || what="apt-get upgrade"
  printf '  %-21s %-22s %d:%02d\n' "$what" "$verdict" $((secs / 60)) $((secs % 60))
done
TESTS=$ROOT/src/strikk/build/Testing/Temporary
if [ -f "$LOGS/test.log" ]; then
  grep -E '^[0-9]+% tests passed' "$LOGS/test.log" | sed 's/^/  /' || true
  if [ -s "$TESTS/LastTestsFailed.log" ]; then
    echo "  failed tests:"
    sed 's/^[0-9]*:/    /' "$TESTS/LastTestsFailed.log"
    cp "$TESTS/LastTestsFailed.log" "$LOGS/"
  fi
fi
if [ -f "$LOGS/packages.before" ]; then
  packages "$ROOT" >"$LOGS/packages.after"
  # before's lines not after: a package changed or removed; after's: added
  changed=$(LC_ALL=C comm -23 "$LOGS/packages.before" "$LOGS/packages.after" | cut -d' ' -f1)
  arch=$(LC_ALL=C comm -13 "$LOGS/packages.before" "$LOGS/packages.after" | sed -n 's/^foreign-architecture //p')
  if [ -n "$changed$arch" ]; then
    echo "  FAILED: the commands changed what was installed:"
    for p in $changed; do
      now=$(awk -v p="$p" '$1 == p { print $2 }' "$LOGS/packages.after")
      echo "    $p $(awk -v p="$p" '$1 == p { print $2 }' "$LOGS/packages.before") -> ${now:-removed}"
    done
    [ -z "$arch" ] || echo "    foreign architecture added: $arch"
    failed=1
  else
    echo "  installed packages $(grep -vc '^foreign-architecture ' "$LOGS/packages.before") before the commands," \
      "$(grep -vc '^foreign-architecture ' "$LOGS/packages.after") after: none changed or removed, no architecture added"
  fi
fi
[ ! -f "$LOGS/leftovers" ] || sed 's/^/  /' "$LOGS/leftovers"
echo "  logs: $LOGS"
exit $failed
