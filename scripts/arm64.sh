#!/bin/sh
# `make arm64`: installs what is missing (the cross compiler, qemu-user and
# mmdebstrap, all of this machine's own architecture), makes an arm64 system
# root of Debian's packages under BUILD/arm64/sysroot (scripts/arm64-sysroot.sh;
# dpkg's architectures stay as they are), fetches and checks Allegro's source
# (the web build's fetch), builds Allegro for arm64 and cross-builds the
# desktop program, the renderer and the Debian package.
# Usage: arm64.sh [--fetch-only] BUILD
# --fetch-only stops once everything taken from the network is in (scripts/fetch.sh).
# BUILD is a native build (its data.wee, patches.dat and icons are the same
# bytes on every machine and go into the package as they are). Writes
# BUILD/arm64/strikk_VERSION_arm64.deb, and strikk and strikk-render into
# BUILD/arm64/build; qemu-aarch64-static -L BUILD/arm64/sysroot runs them.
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
SYSROOT=$OUT/sysroot

scripts/deps.sh arm64

# what the programs compile and link against, and what qemu runs them with
scripts/arm64-sysroot.sh "$SYSROOT" libsdl2-dev libpulse-dev libx11-dev libwayland-dev libstdc++6

# a new root or cross compiler builds Allegro and the programs again: their
# files keep the times the packages give them, older than the objects
ALLEGRO=$OUT/allegro
if ! scripts/system-packages.sh "$OUT/system-packages.txt" /usr/aarch64-linux-gnu /usr/lib/gcc-cross \
  -- "$SYSROOT/DEBIAN/packages" >"$OUT/system-packages.diff"; then
  [ ! -s "$OUT/system-packages.diff" ] ||
    echo "the arm64 system root or cross compiler changed ($OUT/system-packages.diff): building again"
  rm -rf "$ALLEGRO" "$OUT/build" "$SYSROOT/usr/local"
fi

# Allegro's source, checked: the same fetch as the web build's
STRIKK_FETCH_FOR="make arm64" scripts/allegro-source.sh "$BUILD/allegro-source"
SOURCE=$BUILD/allegro-source/allegro-4.4.3.1
[ -z "$FETCH_ONLY" ] || exit 0

# Allegro for arm64, static, as Debian builds it (-O2, threads) but without
# the platform drivers the show brings its own of; once, installed into the
# root's /usr/local. Flags given here replace the toolchain's, so its two are
# repeated; the root's path is left out of the debugging information
if [ ! -f "$SYSROOT/usr/local/lib/liballeg.a" ]; then
  echo "building Allegro for arm64 (about a minute on two cores)"
  rm -rf "$ALLEGRO"
  mkdir -p "$ALLEGRO"
  cmake -S "$SOURCE" -B "$ALLEGRO/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_SYSROOT="$SYSROOT" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_INSTALL_PREFIX=/usr/local \
    -DCMAKE_C_FLAGS="-ffp-contract=off -fsigned-char -ffile-prefix-map=$SOURCE=allegro -ffile-prefix-map=$SYSROOT=" \
    -DSHARED=off -DWANT_MODULES=off -DWANT_X11=off -DWANT_OSS=off -DWANT_ALSA=off -DWANT_JACK=off \
    -DWANT_SGIAUDIO=off -DWANT_EXAMPLES=off -DWANT_TOOLS=off -DWANT_TESTS=off -DWANT_DOCS=off \
    -DWANT_ALLEGROGL=off -DWANT_LOADPNG=off -DWANT_LOGG=off -DWANT_JPGALLEG=off >"$ALLEGRO/configure.log" 2>&1 ||
    { echo "make arm64: Allegro's configuration failed, see $ALLEGRO/configure.log" >&2; exit 1; }
  cmake --build "$ALLEGRO/build" -j "${JOBS:-2}" >"$ALLEGRO/build.log" 2>&1 ||
    { echo "make arm64: Allegro's build failed, see $ALLEGRO/build.log" >&2; exit 1; }
  DESTDIR="$SYSROOT" cmake --install "$ALLEGRO/build" >/dev/null
fi

# the programs and the package's inputs, cross-built from this checkout
if [ ! -f "$OUT/build/CMakeCache.txt" ]; then
  cmake -S . -B "$OUT/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_SYSROOT="$SYSROOT" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DSTRIKK_BENCH=OFF -DSTRIKK_MEDIA_FROM="$BUILD" >/dev/null
fi
cmake --build "$OUT/build" --target package_inputs strikk-render -j "${JOBS:-2}"

# the package, as `make package` makes it
(cd "$OUT/build" && umask 022 && cpack -B "$OUT" >"$OUT/cpack.log") ||
  { echo "make arm64: cpack failed, see $OUT/cpack.log" >&2; exit 1; }
DEB=$(ls "$OUT"/strikk_*_arm64.deb)
echo "the arm64 package is $DEB ($(du -k "$DEB" | cut -f1) KB)"
