#!/bin/sh
# `make fetch`: takes from the network everything `make run` and `make test`
# need (Debian's packages of every target, Node's packages, Debian's source
# packages), so that afterwards both run with no network at all. Usage:
# fetch.sh BUILD
# Each build script with a network part has a --fetch-only mode that does that
# part and stops; FETCHERS lists them, a new one adds itself there.
set -eu
BUILD=$1
HERE=$(cd "$(dirname "$0")/.." && pwd)
cd "$HERE"

# arm64.sh's part: the cross compiler, and the system root's packages
# unpacked under BUILD/arm64/sysroot
FETCHERS="arm64.sh web.sh windows.sh"

scripts/deps.sh
for fetcher in $FETCHERS; do
  echo "fetching for $fetcher"
  "scripts/$fetcher" --fetch-only "$BUILD"
done
echo "fetched: make run and make test need no network now"
