#!/bin/sh
# Fetches Allegro 4.4.3.1's source as Debian's source package allegro4.4,
# checked against the checksum pinned in web/allegro/SHA256SUMS; the web and
# the Windows builds both build from it. Usage:
# allegro-source.sh DIR  -> DIR/allegro-4.4.3.1/
# STRIKK_DEBIAN_MIRROR and STRIKK_ALLEGRO_SHA256SUMS replace the archive and
# the pinned checksum (for the tests of the failures); STRIKK_FETCH_FOR names
# the command in the messages (make web unless given).
set -eu
HERE=$(cd "$(dirname "$0")/.." && pwd)
exec "$HERE/scripts/debian-source.sh" allegro4.4 allegro4.4_4.4.3.1.orig.tar.gz allegro-4.4.3.1 \
  "${STRIKK_ALLEGRO_SHA256SUMS:-$HERE/web/allegro/SHA256SUMS}" "$1"
