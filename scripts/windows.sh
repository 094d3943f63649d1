#!/bin/sh
# `make windows`: installs what is missing (mingw-w64; Wine and PulseAudio
# for the tests, which skip without them), fetches and checks Allegro's
# source (the web build's fetch) and SDL2's, builds Allegro, SDL2 and the programs for Windows
# x86_64 and writes the release zip. Usage: windows.sh [--fetch-only] BUILD
# --fetch-only stops once everything taken from the network is in (scripts/fetch.sh).
# Writes BUILD/windows/strikk-VERSION-win64.zip, and strikk.exe and
# strikk-render.exe into BUILD/windows/build.
set -eu
FETCH_ONLY=
[ "$1" = --fetch-only ] && { FETCH_ONLY=1; shift; }
BUILD=$1
HERE=$(cd "$(dirname "$0")/.." && pwd)
cd "$HERE"
mkdir -p "$BUILD/windows"
BUILD=$(cd "$BUILD" && pwd)
OUT=$BUILD/windows

# Debian's packages: the cross compiler is needed, Wine only by the tests
scripts/deps.sh windows
scripts/deps.sh wine || echo "make windows: Wine or PulseAudio cannot be installed; the Windows tests will be skipped" >&2

# Allegro's source, checked: the same fetch as the web build's
STRIKK_FETCH_FOR="make windows" scripts/allegro-source.sh "$BUILD/allegro-source"
SOURCE=$BUILD/allegro-source/allegro-4.4.3.1

# SDL2's source, from Debian's source package libsdl2, its checksum pinned
STRIKK_FETCH_FOR="make windows" scripts/debian-source.sh libsdl2 libsdl2_2.26.5+dfsg.orig.tar.gz SDL2-2.26.5 \
  "$HERE/windows/sdl2/SHA256SUMS" "$BUILD/sdl-source"
SDL_SOURCE=$BUILD/sdl-source/SDL2-2.26.5
[ -z "$FETCH_ONLY" ] || exit 0

# Allegro for Windows, static, with its own build files; once
ALLEGRO=$BUILD/windows-allegro
if [ ! -f "$ALLEGRO/prefix/lib/liballeg.a" ]; then
  echo "building Allegro for Windows (about a minute and a half on two cores)"
  rm -rf "$ALLEGRO"
  mkdir -p "$ALLEGRO"
  MINGDIR=$ALLEGRO/prefix cmake -S "$SOURCE" -B "$ALLEGRO/build" -DCMAKE_TOOLCHAIN_FILE="$HERE/windows/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$ALLEGRO/prefix" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$SOURCE=allegro" \
    -DSHARED=off -DWANT_EXAMPLES=off -DWANT_TOOLS=off -DWANT_TESTS=off -DWANT_DOCS=off -DWANT_ALLEGROGL=off \
    -DWANT_LOADPNG=off -DWANT_LOGG=off -DWANT_JPGALLEG=off >"$ALLEGRO/configure.log" 2>&1 ||
    { echo "make windows: Allegro's configuration failed, see $ALLEGRO/configure.log" >&2; exit 1; }
  cmake --build "$ALLEGRO/build" -j "${JOBS:-2}" >"$ALLEGRO/build.log" 2>&1 ||
    { echo "make windows: Allegro's build failed, see $ALLEGRO/build.log" >&2; exit 1; }
  cmake --install "$ALLEGRO/build" >/dev/null
fi

# SDL2 for Windows, static, from that source; once. Only what the desktop
# back end uses: video (GDI window framebuffers), audio (WASAPI, DirectSound,
# WinMM), events, threads and timers, so the program imports only DLLs every
# Windows has
SDL=$BUILD/windows-sdl
if [ ! -f "$SDL/prefix/lib/libSDL2.a" ]; then
  echo "building SDL2 for Windows (about a minute on two cores)"
  rm -rf "$SDL"
  mkdir -p "$SDL"
  cmake -S "$SDL_SOURCE" -B "$SDL/build" -DCMAKE_TOOLCHAIN_FILE="$HERE/windows/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$SDL/prefix" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$SDL_SOURCE=sdl2 -ffile-prefix-map=$SDL/build=sdl2" \
    -DSDL_SHARED=off -DSDL_STATIC=on -DSDL_TEST=off -DSDL2_DISABLE_SDL2MAIN=on -DSDL2_DISABLE_UNINSTALL=on -DSDL_CCACHE=off \
    -DSDL_JOYSTICK=off -DSDL_HAPTIC=off -DSDL_HIDAPI=off -DSDL_SENSOR=off -DSDL_POWER=off -DSDL_RENDER=off \
    -DSDL_LOCALE=off -DSDL_MISC=off -DSDL_FILESYSTEM=off -DSDL_XINPUT=off -DSDL_OPENGL=off -DSDL_OPENGLES=off \
    -DSDL_VULKAN=off -DSDL_RENDER_D3D=off -DSDL_DISKAUDIO=off -DSDL_DUMMYAUDIO=off -DSDL_DUMMYVIDEO=off \
    -DSDL_OFFSCREEN=off >"$SDL/configure.log" 2>&1 ||
    { echo "make windows: SDL's configuration failed, see $SDL/configure.log" >&2; exit 1; }
  cmake --build "$SDL/build" -j "${JOBS:-2}" >"$SDL/build.log" 2>&1 ||
    { echo "make windows: SDL's build failed, see $SDL/build.log" >&2; exit 1; }
  cmake --install "$SDL/build" >/dev/null
fi

# the programs
if [ ! -f "$OUT/build/CMakeCache.txt" ]; then
  cmake -S windows -B "$OUT/build" -DCMAKE_TOOLCHAIN_FILE="$HERE/windows/toolchain.cmake" \
    -DALLEGRO_PREFIX="$ALLEGRO/prefix" -DSDL_PREFIX="$SDL/prefix" >/dev/null
fi
cmake --build "$OUT/build" -j "${JOBS:-2}"

# the zip: the program, its data and instruments, how to play, the licences;
# every member carries the time of the last commit (as the Debian package)
VERSION=$(sed -n 's/^project(strikk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -1)" +%s)}
STAGE=$OUT/stage
rm -rf "$STAGE"
mkdir -p "$STAGE"
sed "s/VERSION/$VERSION/" windows/README.txt >"$STAGE/README.txt"
printf '@echo off\r\nrem plays the show again and again until it is stopped (Esc)\r\ncd /d "%%~dp0"\r\nstrikk.exe loop\r\n' >"$STAGE/strikk-loop.bat"
{
  cat packaging/copyright
  printf '\nOn Windows, strikk.exe also holds:\n\n'
  printf 'The Allegro game programming library 4.4.3.1, built from Debian'"'"'s source package allegro4.4:\n\n'
  cat "$SOURCE/docs/txt/license.txt"
  printf '\nThe Simple DirectMedia Layer (SDL) 2.26.5, built from Debian'"'"'s source package libsdl2:\n\n'
  cat "$SDL_SOURCE/LICENSE.txt"
  printf '\nThe MinGW-w64 runtime and its POSIX threads library (winpthreads), and\n'
  printf 'GCC'"'"'s runtime libraries (under the GCC Runtime Library Exception): see MINGW-W64.txt.\n'
} >"$STAGE/COPYRIGHT.txt"
ZIP=$OUT/strikk-$VERSION-win64.zip
python3 windows/zip.py "$ZIP" "$EPOCH" \
  strikk.exe="$OUT/build/strikk.exe" data.wee="$BUILD/data.wee" patches.dat="$BUILD/patches.dat" \
  README.txt="$STAGE/README.txt" strikk-loop.bat="$STAGE/strikk-loop.bat" LICENSE.txt=LICENSE \
  COPYRIGHT.txt="$STAGE/COPYRIGHT.txt" GPL-2.txt=/usr/share/common-licenses/GPL-2 \
  MINGW-W64.txt=/usr/share/doc/mingw-w64-x86-64-dev/copyright
echo "the Windows release is $ZIP ($(du -k "$ZIP" | cut -f1) KB)"
