#!/bin/sh
# `make arm64`: installs what is missing (the cross compiler, qemu-user and
# the arm64 libraries, adding arm64 to dpkg's architectures), fetches and
# checks Allegro's source (the web build's fetch), builds Allegro for arm64
# and cross-builds the desktop program, the renderer and the Debian package.
# Usage: arm64.sh [--fetch-only] BUILD
# --fetch-only stops once everything taken from the network is in (scripts/fetch.sh).
# BUILD is a native build (its data.wee, patches.dat and icons are the same
# bytes on every machine and go into the package as they are). Writes
# BUILD/arm64/strikk_VERSION_arm64.deb, and strikk and strikk-render into
# BUILD/arm64/build.
set -eu
FETCH_ONLY=
[ "$1" = --fetch-only ] && { FETCH_ONLY=1; shift; }
BUILD=$1
HERE=$(cd "$(dirname "$0")/.." && pwd)
cd "$HERE"
mkdir -p "$BUILD/arm64"
BUILD=$(cd "$BUILD" && pwd)
OUT=$BUILD/arm64
TOOLCHAIN=$HERE/arm64/toolchain.cmake

scripts/deps.sh arm64

# Allegro's source, checked: the same fetch as the web build's
STRIKK_FETCH_FOR="make arm64" scripts/allegro-source.sh "$BUILD/allegro-source"
SOURCE=$BUILD/allegro-source/allegro-4.4.3.1
[ -z "$FETCH_ONLY" ] || exit 0

# Allegro for arm64, static, as Debian builds it (-O2, threads) but without
# the platform drivers the show brings its own of; once. Flags given here
# replace the toolchain's, so its two are repeated
ALLEGRO=$OUT/allegro
if [ ! -f "$ALLEGRO/prefix/lib/liballeg.a" ]; then
  echo "building Allegro for arm64 (about a minute on two cores)"
  rm -rf "$ALLEGRO"
  mkdir -p "$ALLEGRO"
  cmake -S "$SOURCE" -B "$ALLEGRO/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_INSTALL_PREFIX="$ALLEGRO/prefix" \
    -DCMAKE_C_FLAGS="-ffp-contract=off -fsigned-char -ffile-prefix-map=$SOURCE=allegro" \
    -DSHARED=off -DWANT_MODULES=off -DWANT_X11=off -DWANT_OSS=off -DWANT_ALSA=off -DWANT_JACK=off \
    -DWANT_SGIAUDIO=off -DWANT_EXAMPLES=off -DWANT_TOOLS=off -DWANT_TESTS=off -DWANT_DOCS=off \
    -DWANT_ALLEGROGL=off -DWANT_LOADPNG=off -DWANT_LOGG=off -DWANT_JPGALLEG=off >"$ALLEGRO/configure.log" 2>&1 ||
    { echo "make arm64: Allegro's configuration failed, see $ALLEGRO/configure.log" >&2; exit 1; }
  cmake --build "$ALLEGRO/build" -j "${JOBS:-2}" >"$ALLEGRO/build.log" 2>&1 ||
    { echo "make arm64: Allegro's build failed, see $ALLEGRO/build.log" >&2; exit 1; }
  cmake --install "$ALLEGRO/build" >/dev/null
fi

# the programs and the package's inputs, cross-built from this checkout
if [ ! -f "$OUT/build/CMakeCache.txt" ]; then
  cmake -S . -B "$OUT/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_PREFIX_PATH="$ALLEGRO/prefix" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DSTRIKK_BENCH=OFF -DSTRIKK_MEDIA_FROM="$BUILD" >/dev/null
fi
cmake --build "$OUT/build" --target package_inputs strikk-render -j "${JOBS:-2}"

# the package, as `make package` makes it
(cd "$OUT/build" && umask 022 && cpack -B "$OUT" >"$OUT/cpack.log") ||
  { echo "make arm64: cpack failed, see $OUT/cpack.log" >&2; exit 1; }
DEB=$(ls "$OUT"/strikk_*_arm64.deb)
echo "the arm64 package is $DEB ($(du -k "$DEB" | cut -f1) KB)"
