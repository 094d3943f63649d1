#!/bin/sh
# Installs the Debian packages that building, running and testing need,
# and only those that are missing. `deps.sh fuzz` adds what `make fuzz` needs,
# `deps.sh windows` the cross compiler of `make windows`, `deps.sh wine` what
# its tests run on (Wine, and PulseAudio for a paced sound capture);
# `deps.sh arm64` the cross compiler, qemu and mmdebstrap of `make arm64`
# (the arm64 libraries go into a system root of the build's own, never
# into this machine's dpkg); `deps.sh boot [ARCH]` QEMU and mmdebstrap for
# `make test-boot`'s disk image and virtual machine (ARCH arm64: the aarch64
# emulator, and qemu-user to run the image's arm64 maintainer scripts); `deps.sh release`
# debootstrap, which makes the roots of other Debian releases
# (`make test-release`, release.*).
set -eu

PACKAGES="build-essential cmake pkg-config liballegro4-dev libgtest-dev
  timgm6mb-soundfont xvfb x11-utils xdotool libx11-dev sox ffmpeg imagemagick python3 strace
  file lintian desktop-file-utils man-db libsdl2-dev libpulse-dev sway grim pulseaudio pulseaudio-utils xwayland
  x11-xserver-utils weston libdecor-0-plugin-1-cairo kwin-wayland python3-dbus dbus cage fonts-dejavu-core"
# `deps.sh fuzz`: also clang and its libFuzzer, for `make fuzz`
[ "${1:-}" = fuzz ] && PACKAGES="$PACKAGES clang libclang-rt-14-dev"
[ "${1:-}" = windows ] && PACKAGES="$PACKAGES g++-mingw-w64-x86-64 unzip"
[ "${1:-}" = wine ] && PACKAGES="wine64 pulseaudio pulseaudio-utils bc"
[ "${1:-}" = arm64 ] && PACKAGES="g++-aarch64-linux-gnu qemu-user-static mmdebstrap dpkg-dev"
[ "${1:-}" = boot ] && PACKAGES="qemu-system-x86 mmdebstrap e2fsprogs python3"
[ "${1:-}" = boot ] && [ "${2:-}" = arm64 ] && PACKAGES="qemu-system-arm qemu-user-static mmdebstrap e2fsprogs python3"
[ "${1:-}" = release ] && PACKAGES="debootstrap"

# A package counts as installed only in this machine's architecture (or
# `all`): dpkg answers a bare name with any architecture's copy, so on a
# machine where an earlier `deps.sh arm64` had installed libsdl2-dev:arm64
# alone, this machine's own was never added.
native="$(dpkg --print-architecture)"
installed() {
  dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null | grep -Eq "^install ok installed ($native|all)\$"
}

missing=""
for p in $PACKAGES; do
  installed "$p" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
# A -dev package needs its library at exactly its own version, and Debian's
# archive holds only the release's newest: on a machine behind its release's
# updates apt must upgrade such libraries too. Said before it happens.
changed=$(apt-get -s -qq install --no-install-recommends $missing 2>/dev/null |
  sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\) .*/\1 \2 -> \3/p; s/^Remv \([^ ]*\).*/\1 removed/p')
if [ -n "$changed" ]; then
  echo "this also changes $(printf '%s\n' "$changed" | wc -l) installed package(s), to the versions the new ones need:"
  printf '%s\n' "$changed" | sed 's/^/  /'
fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends $missing
