#!/bin/sh
# Fetches the upstream tarball of one of Debian 12's source packages through a
# private apt state (the system's own sources and lists stay untouched),
# checks it against a pinned checksum and unpacks it, once. Usage:
# debian-source.sh PACKAGE TARBALL UNPACKED SHA256SUMS DIR -> DIR/UNPACKED/
# STRIKK_DEBIAN_MIRROR replaces the archive (for the tests of the failures);
# STRIKK_FETCH_FOR names the command in the messages (make web unless given).
set -eu

PACKAGE=$1
TARBALL=$2
SRC="$5/$3"
PINNED=$4
DIR=$5
HERE=$(cd "$(dirname "$0")/.." && pwd)
MIRROR="${STRIKK_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

[ -f "$SRC/.verified" ] && exit 0
mkdir -p "$DIR/apt/lists/partial" "$DIR/apt/cache/archives/partial" "$DIR/apt/sources"

fail() {
  printf '%s\n' "${STRIKK_FETCH_FOR:-make web}: $*" >&2
  exit 1
}

# apt's errors and warnings in LOG, each on a line of its own: the one naming
# the cause need not come first (apt may warn of its sandbox before it)
apt_said() {
  echo "see $1"
  grep -E '^(E|W|Err):' "$1" | sed 's/^/  /' || true
}

# the tarball, unless an earlier fetch left a good one
if [ ! -f "$DIR/$TARBALL" ] || ! (cd "$DIR" && sha256sum --quiet -c "$PINNED" >/dev/null 2>&1); then
  rm -f "$DIR/$TARBALL"
  cat >"$DIR/apt/sources/debian-src.sources" <<SOURCES
Types: deb-src
URIs: $MIRROR
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  APT="-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts=$DIR/apt/sources
       -o Dir::State::Lists=$DIR/apt/lists -o Dir::Cache=$DIR/apt/cache -o Debug::NoLocking=1"
  echo "fetching Debian's source package $PACKAGE"
  # shellcheck disable=SC2086
  apt-get $APT -qq update >"$DIR/apt/update.log" 2>&1 || true
  ls "$DIR/apt/lists/"*Sources* >/dev/null 2>&1 ||
    fail "cannot fetch Debian's source index from $MIRROR; $(apt_said "$DIR/apt/update.log")"
  # apt may fail on the package's debian.tar.xz even when the tarball arrived:
  # the checksum below decides
  # shellcheck disable=SC2086
  (cd "$DIR" && apt-get $APT -qq source --download-only "$PACKAGE" >apt/source.log 2>&1) || true
  [ -f "$DIR/$TARBALL" ] ||
    fail "could not fetch $TARBALL from $MIRROR; $(apt_said "$DIR/apt/source.log")"
  (cd "$DIR" && sha256sum --quiet -c "$PINNED" >/dev/null 2>&1) ||
    fail "checksum mismatch: $DIR/$TARBALL is not the tarball pinned in ${PINNED#"$HERE"/} (got $(sha256sum "$DIR/$TARBALL" | cut -d' ' -f1))"
fi

# unpacked, then marked as done
rm -rf "$SRC"
tar -xzf "$DIR/$TARBALL" -C "$DIR"
[ -d "$SRC/src" ] || fail "$TARBALL did not unpack into $3/"
touch "$SRC/.verified"
