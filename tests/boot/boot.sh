#!/bin/sh
# make test-boot: the show screen booted as a board boots it, in QEMU (TCG):
# systemd as PID 1, logind's seat, the kernel's DRM screen (virtio-gpu at
# 1280x720), an HDA sound card, PAM's session on tty1. Makes (or reuses) the
# Debian 13 disk image with the package DEB and `strikk-kiosk enable` in it
# (image.sh), then boots it (boot.py): the title full screen and fitted, sound
# from the first cycle on and music through it in the sound card's WAV, the
# second cycle, the program killed and back, a hang caught by the watchdog, a
# reboot and the show again.
# Screenshots (.png), show.wav, serial.log and times.txt stay in OUT.
# ARCH arm64 boots an arm64 package on QEMU's virt machine (Cortex-A72).
# usage: boot.sh BUILD_DIR DEB OUT [ARCH]   (amd64, the default, or arm64)
set -eu
build=$(readlink -f "$1"); deb=$2; out=$(readlink -f "$3"); arch=${4:-amd64}
here=$(cd "$(dirname "$0")" && pwd)
started=$(date +%s)
"$here/image.sh" "$deb" "$out/image-$arch" "$arch"
echo "image: $(($(date +%s) - started)) s"
exec python3 "$here/boot.py" "$out/image-$arch" "$out/$arch" "$arch" "$build/tests/desktop/desktop_fitted" \
  "$build/tests/e2e/e2e_frames" "$build/tools/media/work"
