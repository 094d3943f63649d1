#!/bin/sh
# `make web`: installs what is missing (emscripten, Node.js, and for the
# browser tests Chromium, Firefox ESR, WebKit's WebDriver, PulseAudio, the
# Node packages of package-lock.json), fetches and checks
# Allegro's source, builds Allegro, the core and the web back end to
# WebAssembly and writes the static site. Usage: web.sh [--fetch-only] BUILD
# --fetch-only stops once everything taken from the network is in (scripts/fetch.sh).
set -eu
FETCH_ONLY=
[ "$1" = --fetch-only ] && { FETCH_ONLY=1; shift; }
BUILD=$1
HERE=$(cd "$(dirname "$0")/.." && pwd)
cd "$HERE"
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
SITE=$BUILD/web

# Debian's packages
PACKAGES="emscripten nodejs chromium firefox-esr webkit2gtk-driver pulseaudio pulseaudio-utils"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
command -v npm >/dev/null || missing="$missing npm"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $missing
fi

# the Node packages the browser tests use, as locked; no browser download
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.strikk-lock; then
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.strikk-lock
fi

# Allegro's source, checked
scripts/allegro-source.sh "$BUILD/allegro-source"
[ -z "$FETCH_ONLY" ] || exit 0

# the WebAssembly: emscripten's tools need Debian's Node modules
export NODE_PATH=/usr/share/nodejs
if [ ! -f "$BUILD/web-build/CMakeCache.txt" ] ||
   ! grep -qx "ALLEGRO_SOURCE:PATH=$BUILD/allegro-source/allegro-4.4.3.1" "$BUILD/web-build/CMakeCache.txt"; then
  emcmake cmake -S web -B "$BUILD/web-build" -DALLEGRO_SOURCE="$BUILD/allegro-source/allegro-4.4.3.1" >/dev/null
fi
cmake --build "$BUILD/web-build" -j "${JOBS:-2}"

# the site: the page, its script, the glue, the wasm, the data, the icon
rm -rf "$SITE.new"
mkdir -p "$SITE.new"
cp web/site/index.html web/site/page.js web/site/page.css web/site/show-worker.js web/site/sound-worklet.js web/site/calm-worker.js "$SITE.new/"
cp "$BUILD/web-build/strikk.js" "$BUILD/web-build/strikk.wasm" "$BUILD/web-build/calm.js" "$BUILD/web-build/calm.wasm" "$SITE.new/"
cp "$BUILD/data.wee" "$BUILD/patches.dat" "$SITE.new/"
cp "$BUILD/icons/strikk-128.png" "$SITE.new/icon.png"
cp "$BUILD/icons/strikk-32.png" "$SITE.new/favicon.png"
# what the page fetches: gzipped, whatever the host compresses (the plain
# files stay for browsers that cannot unpack)
for f in strikk.wasm data.wee patches.dat; do
  gzip -9 -n -c "$SITE.new/$f" >"$SITE.new/$f.gz"
done
rm -rf "$SITE"
mv "$SITE.new" "$SITE"
echo "the site is in $SITE ($(du -sk "$SITE" | cut -f1) KB); make serve serves it"
