#!/bin/bash
# The package is reproducible: the build tree's package and one from a tree
# built from scratch elsewhere (outside the checkout, a few seconds later, under
# another umask, time zone and locale) are the same bytes. That covers every
# step: compiling and linking the program, making the media and the
# instruments, compressing the documents, the install and CPack. Every time in
# the package is the last commit's (or SOURCE_DATE_EPOCH's), and no file in it
# names the checkout or a build directory. On a difference the comparer names
# the first differing member; its own cases come first.
# usage: reproducible.sh BUILD_DIR WORK BUILD_TYPE CXX_COMPILER
set -uo pipefail
build="$1"; work="$2"; build_type="$3"; cxx="$4"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
source_dir="$(cd "$here/../.." && pwd)"
build="$(cd "$build" && pwd)"
debdiff=("python3" "$here/debdiff.py")
rm -rf "$work"
mkdir -p "$work"

# the comparer: a small package against itself rebuilt and against variants
# that differ in one thing; each names that thing first
tiny="$scratch/tiny"
mkdir -p "$tiny/base/DEBIAN" "$tiny/base/usr/share/tiny"
printf '%s\n' 'Package: tiny' 'Version: 1' 'Architecture: all' 'Maintainer: t <t@example.org>' \
  'Description: tiny' >"$tiny/base/DEBIAN/control"
echo one >"$tiny/base/usr/share/tiny/a"
echo two >"$tiny/base/usr/share/tiny/b"
chmod 644 "$tiny/base/usr/share/tiny/"*
cp -a "$tiny/base" "$tiny/contents" && echo TWO >"$tiny/contents/usr/share/tiny/b"
cp -a "$tiny/base" "$tiny/mode" && chmod 600 "$tiny/mode/usr/share/tiny/b"
cp -a "$tiny/base" "$tiny/control" && echo 'Depends: libc6' >>"$tiny/control/DEBIAN/control"
tiny_deb() { SOURCE_DATE_EPOCH=1 dpkg-deb --root-owner-group -Zxz --build "$tiny/$1" "$tiny/$2.deb" >/dev/null; }
tiny_deb base base
tiny_deb base same
while read -r variant want; do
  [ "$variant" = same ] || tiny_deb "$variant" "$variant"
  got="$("${debdiff[@]}" "$tiny/base.deb" "$tiny/$variant.deb" | head -1)"
  if [ "$want" = "-" ]; then
    [ -z "$got" ] || fail "comparer: $variant" "reports '$got' for the same bytes"
  else
    [[ "$got" == "first difference: $want"* ]] || fail "comparer: $variant" "says '$got', want '$want'"
  fi
done <<'EOF'
same     -
contents data.tar.xz: ./usr/share/tiny/b: contents
mode     data.tar.xz: ./usr/share/tiny/b: mode 0o644 / 0o600
control  control.tar.xz: ./control: size
EOF

# the time without git: the changelog's latest entry
changelog_date="$(sed -n 's/^ -- .*>  //p' "$source_dir/packaging/changelog" | head -1)"
mkdir -p "$scratch/export/packaging"
cp "$source_dir/packaging/changelog" "$scratch/export/packaging/"
got="$(env -u SOURCE_DATE_EPOCH cmake -DSTRIKK_SOURCE_DIR="$scratch/export" \
  -P "$build/packaging/cpack-project.cmake" 2>&1)"
[[ "$got" == *"file times: $(date -d "$changelog_date" +%s) "* ]] ||
  fail "time without git" "'$got', want the changelog's $changelog_date"

# package a: the build tree's, made as `make package` makes it
if ! (umask 022 && cd "$build" && cpack -B "$work/a") >"$work/a.log" 2>&1; then
  fail "package a" "cpack failed: $(tail -3 "$work/a.log")"
  finish
fi

# package b: a tree of its own, from scratch, of what the package takes
tree="$scratch/tree"
started=$SECONDS
if ! (umask 0002
      export TZ=Pacific/Kiritimati LC_ALL=C
      cmake -S "$source_dir" -B "$tree" -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER="$cxx" \
        -DBUILD_TESTING=OFF -DSTRIKK_BENCH=OFF &&
      cmake --build "$tree" --target package_inputs -j "$(nproc)" &&
      umask 022 && cd "$tree" && cpack -B "$work/b") >"$work/b.log" 2>&1; then
  fail "package b" "the build from scratch failed: $(tail -3 "$work/b.log")"
  finish
fi
echo "package b: built from scratch and packaged in $((SECONDS - started)) s"

a="$(echo "$work"/a/strikk_*.deb)" b="$(echo "$work"/b/strikk_*.deb)"
if cmp -s "$a" "$b"; then
  echo "the same $(stat -c %s "$a") bytes, sha256 $(sha256sum "$a" | cut -d' ' -f1)"
else
  fail "same bytes" "$(stat -c %s "$a") and $(stat -c %s "$b") bytes; $("${debdiff[@]}" "$a" "$b")"
fi

# one time for everything: SOURCE_DATE_EPOCH, else the last commit's, else
# the changelog's
want="${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date -d "$changelog_date" +%s)}"
got="$("${debdiff[@]}" --mtimes "$a" | tr '\n' ' ')"
[ "$got" = "$want " ] || fail times "the package's times are '$got', want '$want'"

# no build paths: neither the checkout nor a build tree is named in any file
for deb in "$a" "$b"; do
  dpkg-deb -R "$deb" "$scratch/unpacked"
  named="$(grep -rlF -e "$source_dir" -e "$build" -e "$tree" "$scratch/unpacked")"
  [ -z "$named" ] || fail "build paths" "$(basename "$(dirname "$deb")"): ${named//$scratch\/unpacked/}"
  rm -rf "$scratch/unpacked"
done
finish
