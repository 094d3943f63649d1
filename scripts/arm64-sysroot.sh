#!/bin/sh
# Makes an arm64 system root from Debian's packages of this machine's own
# release, for the cross build to compile and link against and for qemu-user
# to run its programs in; the machine's dpkg never hears of arm64.
# Usage: arm64-sysroot.sh SYSROOT PACKAGE...
# The packages and everything they depend on are unpacked (mmdebstrap's
# extract variant, merged /usr) from the Debian mirrors and suites apt's
# sources name for this release. Made once, and again when PACKAGE... differ
# from the ones it was made with. SYSROOT/DEBIAN holds what dpkg-shlibdeps
# reads of a package build tree: the libraries' symbols and shlibs files, so
# a package's Depends come from these packages; and `packages`, one
# "name version architecture" line for each package in it. mmdebstrap's own
# output goes to SYSROOT.log.
set -eu
SYSROOT=$1
shift
wanted="$*"
[ -f "$SYSROOT/DEBIAN/packages" ] && [ "$(cat "$SYSROOT/DEBIAN/wanted" 2>/dev/null)" = "$wanted" ] && exit 0

. /etc/os-release
release=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
# the release's suites as apt knows them: the release, its updates, its security suite
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk -v r="$release" '$2 == r || index($2, r "-") == 1 { print "deb", $1, $2, $3 }' | sort -u)
[ -n "$sources" ] || { echo "arm64-sysroot.sh: apt's sources name no suite of $release" >&2; exit 1; }

echo "making the arm64 system root $SYSROOT from $release's packages"
rm -rf "$SYSROOT"
mkdir -p "$(dirname "$SYSROOT")"
started=$(date +%s)
echo "$sources" | mmdebstrap --quiet --variant=extract --architectures=arm64 --format=directory \
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr --skip=cleanup/apt/cache \
  --include="$(echo "$wanted" | tr ' ' ',')" "$release" "$SYSROOT" - >"$SYSROOT.log" 2>&1 ||
  { echo "arm64-sysroot.sh: mmdebstrap failed, see $SYSROOT.log" >&2; rm -rf "$SYSROOT"; exit 1; }

# merged /usr: /bin, /sbin and /lib lead into /usr (where programs name
# their dynamic loader /lib/ld-linux-aarch64.so.1), also on releases whose
# packages ship nothing there, so that no package made them
for dir in bin sbin lib; do
  [ -e "$SYSROOT/$dir" ] || [ -L "$SYSROOT/$dir" ] || ln -s "usr/$dir" "$SYSROOT/$dir"
done

# the packages' own control files: their symbols and shlibs, and the list
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
mkdir -p "$SYSROOT/DEBIAN"
: >"$SYSROOT/DEBIAN/symbols"
: >"$SYSROOT/DEBIAN/shlibs"
for deb in "$SYSROOT"/var/cache/apt/archives/*.deb; do
  rm -rf "$control/x"
  dpkg-deb -e "$deb" "$control/x"
  for f in symbols shlibs; do
    [ ! -f "$control/x/$f" ] || cat "$control/x/$f" >>"$SYSROOT/DEBIAN/$f"
  done
  dpkg-deb --show --showformat='${Package} ${Version} ${Architecture}\n' "$deb"
done | LC_ALL=C sort >"$SYSROOT/DEBIAN/packages.new"
rm -f "$SYSROOT"/var/cache/apt/archives/*.deb

# symbolic links that name a file by its absolute path lead out of the root:
# each one made relative, so that the cross linker, given --sysroot, and qemu find the file inside
find "$SYSROOT/usr" "$SYSROOT/etc" -type l -lname '/*' | while read -r link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$SYSROOT$target")" "$link"
done

echo "$wanted" >"$SYSROOT/DEBIAN/wanted"
mv "$SYSROOT/DEBIAN/packages.new" "$SYSROOT/DEBIAN/packages"
echo "the arm64 system root: $(wc -l <"$SYSROOT/DEBIAN/packages") packages, $(du -sm "$SYSROOT" | cut -f1) MB, $(($(date +%s) - started)) s"
