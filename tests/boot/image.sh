#!/bin/sh
# Makes the disk image make test-boot boots: Debian 13 (trixie) from Debian's
# packages with systemd, udev, dbus, logind and cage, what a board image has,
# the strikk package DEB installed and `strikk-kiosk enable` run in it, plus a
# test driver (a unit running root's commands from a virtio-serial port).
# No loop mount: mmdebstrap into a tarball, unpacked into a folder, then
# `mke2fs -d`. The kernel and initrd are taken out beside the image for
# QEMU's -kernel/-initrd.
#   OUT/base-KEY.tar   the system without strikk (KEY: this recipe, the
#                      package's Depends, the architecture), made once
#   OUT/disk.img, OUT/vmlinuz, OUT/initrd.img, OUT/image.key
#                      remade when the package or the recipe changes
# Another architecture's image (arm64 here) runs its maintainer scripts
# under qemu-user: unless this machine has qemu's binfmt_misc entry for it,
# the script runs again in a user namespace with an entry of its own
# (foreign.py), and leaves the base's device nodes out (no mknod there; the
# booted system's /dev is the kernel's devtmpfs).
# usage: image.sh DEB OUT [ARCH]   (ARCH: amd64, the default, or arm64)
set -eu
deb=$(readlink -f "$1"); out=$2; arch=${3:-amd64}
here=$(cd "$(dirname "$0")" && pwd)
untar=""
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  case $arch in arm64) qemu=aarch64 ;; *) echo "image.sh: no qemu-user for $arch" >&2; exit 2 ;; esac
  if [ -n "${STRIKK_IMAGE_FOREIGN:-}" ]; then
    untar="--exclude=./dev/*"
  elif ! grep -qs '^flags: .*F' "/proc/sys/fs/binfmt_misc/qemu-$qemu"; then
    STRIKK_IMAGE_FOREIGN=1 exec python3 "$here/foreign.py" "$qemu" "$0" "$@"
  fi
fi
mkdir -p "$out"
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}

# the package's Depends as plain names (the first of each alternative)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep . | tr '\n' ' ')
case $arch in
  amd64) kernel=linux-image-amd64 ;;
  arm64) kernel=linux-image-arm64 ;;
  *) echo "image.sh: no image for $arch" >&2; exit 2 ;;
esac
# a board's system without a desktop: systemd with udev, dbus and logind (the
# seat), the kernel with its initrd; what docs/kiosk.md has a board's owner
# install with the package: cage, and alsa-utils, which sets the sound card's
# mixer at boot (the HDA card's output stays muted without it)
packages="systemd systemd-sysv udev dbus libpam-systemd $kernel initramfs-tools cage alsa-utils procps $depends"
key=$( (cat "$here/image.sh" "$here/driver.sh"; echo "$packages $arch") | sha256sum | cut -c1-16)
base="$out/base-$key.tar"
if [ ! -s "$base" ]; then
  rm -f "$out"/base-*.tar
  echo "image: Debian 13 with $packages"
  # Debian's packages kept in OUT/debs-ARCH for the next time
  cache="$(readlink -f "$out")/debs-$arch"
  mkdir -p "$cache"
  mmdebstrap --quiet --variant=minbase --architectures="$arch" --skip=check/qemu --include="$(echo $packages | tr ' ' ',')" \
    --skip=essential/unlink --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
    --setup-hook="sync-in $cache /var/cache/apt/archives/" \
    --customize-hook="sync-out /var/cache/apt/archives $cache" \
    --customize-hook='echo strikk-board >"$1/etc/hostname"' \
    trixie "$out/part.tar" "$mirror" >"$out/mmdebstrap.log" 2>&1 ||
    { tail -20 "$out/mmdebstrap.log" >&2; exit 1; }
  mv "$out/part.tar" "$base"
fi

full=$( (echo "$key"; sha256sum "$deb") | sha256sum | cut -c1-16)
if [ -s "$out/disk.img" ] && [ "$(cat "$out/image.key" 2>/dev/null)" = "$full" ]; then
  echo "image: $out/disk.img is current"
  exit 0
fi
root="$out/root"
rm -rf "$root" "$out/disk.img" "$out/image.key"
mkdir -p "$root"
tar -xf "$base" -C "$root" $untar
# the show: the package, then the one command a board's owner runs
cp "$deb" "$root/tmp/strikk.deb"
chroot "$root" dpkg -i /tmp/strikk.deb >"$out/install.log" 2>&1 || { cat "$out/install.log" >&2; exit 1; }
rm "$root/tmp/strikk.deb"
chroot "$root" strikk-kiosk enable >>"$out/install.log" 2>&1 || { cat "$out/install.log" >&2; exit 1; }
# the root file system, and the console on the serial port for the log
echo "/dev/vda / ext4 rw,errors=remount-ro 0 1" >"$root/etc/fstab"
# the test's driver: root's commands from a virtio-serial port
install -m 755 "$here/driver.sh" "$root/usr/local/sbin/strikk-test-driver"
cat >"$root/etc/systemd/system/strikk-test-driver.service" <<'UNIT'
[Unit]
Description=make test-boot's driver (root's commands from a virtio-serial port)
DefaultDependencies=no
[Service]
ExecStart=/usr/local/sbin/strikk-test-driver /dev/virtio-ports/org.strikk.test
Restart=always
RestartSec=1
[Install]
WantedBy=sysinit.target
UNIT
chroot "$root" systemctl enable strikk-test-driver.service >/dev/null 2>&1
# the kernel and initrd for QEMU
cp "$(ls "$root"/boot/vmlinuz-* | tail -1)" "$out/vmlinuz"
cp "$(ls "$root"/boot/initrd.img-* | tail -1)" "$out/initrd.img"
mke2fs -q -t ext4 -L strikk -d "$root" "$out/disk.img.part" 3G >/dev/null
rm -rf "$root"
mv "$out/disk.img.part" "$out/disk.img"
echo "$full" >"$out/image.key"
echo "image: $out/disk.img made"
