#!/bin/bash
# The show screen's setup: the packaged unit passes `systemd-analyze verify`,
# and `strikk-kiosk --root` on a system tree in a folder (this machine's
# account files and systemd's getty units, the package installed) turns the
# show screen on (the user, the settings, the service enabled and tty1's
# getty not, all of it passing `systemd-analyze verify --root`) and off again
# leaving the tree as it was, byte for byte. Its refusals: not root, no
# action, an unknown one; a changed settings file survives disable.
# usage: setup.sh BUILD_DIR WORK
set -uo pipefail
build="$(cd "$1" && pwd)"; work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
rm -rf "$work"; mkdir -p "$work"
root="$scratch/root"
kiosk="$root/usr/sbin/strikk-kiosk"
unit=strikk-kiosk.service

# the system tree: the package, the account files, systemd's units with
# getty on tty1 as Debian enables it
install_tree "$build" "$root"
mkdir -p "$root/etc/default" "$root/var/lib" "$root/usr/lib/systemd/system"
for f in passwd group shadow gshadow login.defs; do cp -p "/etc/$f" "$root/etc/"; done
# systemd's own units, and the programs the unit runs, for verify --root
cp -a /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
mkdir -p "$root/bin" "$root/usr/bin"
cp /bin/sh "$root/bin/"
cp "$(command -v cage)" "$(command -v setterm)" "$root/usr/bin/"
systemctl --root="$root" enable getty@tty1.service >/dev/null 2>&1
[ -L "$root/etc/systemd/system/getty.target.wants/getty@tty1.service" ] ||
  { fail tree "getty@tty1 could not be enabled in the tree"; finish; }

# verify ROOT_OR_EMPTY: systemd-analyze verify on the unit (man pages from the tree)
verify() {
  local args=(--man=no)
  [ -n "$1" ] && args+=(--root="$1")
  systemd-analyze verify "${args[@]}" "$root/usr/lib/systemd/system/$unit" >"$work/verify.log" 2>&1
}
# snapshot: every file of the tree with its mode, owner and contents (the
# shadow tools' backups, passwd- and the like, left out)
snapshot() {
  (cd "$root" && find . ! -name '*-' -printf '%p %m %u %l\n' | LC_ALL=C sort &&
   find . -type f ! -name '*-' -exec sha256sum {} + | LC_ALL=C sort)
}

# the unit as packaged (its programs from the tree), and its manual page
verify "$root" || fail "verify unit" "$(cat "$work/verify.log")"
MANPATH="$root/usr/share/man" man -w strikk-kiosk >/dev/null 2>&1 || fail "manual page" "no strikk-kiosk(8) in the package"

# refusals
while read -r name status as args; do
  # shellcheck disable=SC2086
  if [ "$as" = nobody ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$kiosk" --root "$root" $args >"$work/$name.out" 2>&1
  else
    "$kiosk" $args >"$work/$name.out" 2>&1
  fi
  got=$?
  [ "$got" = "$status" ] || fail "$name" "status $got, want $status: $(cat "$work/$name.out")"
  grep -q '^\(usage\|strikk-kiosk\): ' "$work/$name.out" || fail "$name" "no message: $(cat "$work/$name.out")"
done <<'CASES'
not-root 1 nobody enable
no-action 2 root
unknown 2 root start
root-only 2 root --root
CASES

# on
before="$(snapshot)"
"$kiosk" --root "$root" enable >"$work/enable.out" 2>&1 || fail enable "status $?: $(cat "$work/enable.out")"
grep -q '^strikk-kiosk:x:[0-9]*:[0-9]*:[^:]*:/var/lib/strikk-kiosk:/usr/sbin/nologin$' "$root/etc/passwd" ||
  fail user "no system user strikk-kiosk in passwd"
uid="$(awk -F: '$1 == "strikk-kiosk" { print $3 }' "$root/etc/passwd")"
[ -n "$uid" ] && [ "$uid" -lt 1000 ] && [ "$uid" -ne 0 ] || fail user "uid '$uid' is no system user's"
[ "$(stat -c %u "$root/var/lib/strikk-kiosk" 2>/dev/null)" = "$uid" ] || fail home "no home owned by the user"
for group in video audio; do
  grep -q "^$group:.*[:,]strikk-kiosk\(,\|$\)" "$root/etc/group" || fail groups "not in $group"
done
cmp -s "$root/etc/default/strikk-kiosk" "$root/usr/share/games/strikk/kiosk-settings" ||
  fail settings "/etc/default/strikk-kiosk is not the package's settings file"
[ "$(readlink "$root/etc/systemd/system/multi-user.target.wants/$unit")" = "/usr/lib/systemd/system/$unit" ] ||
  fail enabled "the service is not wanted by multi-user.target"
[ ! -e "$root/etc/systemd/system/getty.target.wants/getty@tty1.service" ] || fail getty "tty1's getty still enabled"
verify "$root" || fail "verify enabled" "$(cat "$work/verify.log")"
"$kiosk" --root "$root" enable >"$work/enable-again.out" 2>&1 || fail "enable again" "status $?: $(cat "$work/enable-again.out")"
[ "$(grep -c '^strikk-kiosk:' "$root/etc/passwd")" = 1 ] || fail "enable again" "the user is there twice"

# off: as before
"$kiosk" --root "$root" disable >"$work/disable.out" 2>&1 || fail disable "status $?: $(cat "$work/disable.out")"
diff <(echo "$before") <(snapshot) >"$work/left.diff" || fail disable "the tree is not as before: $(head -20 "$work/left.diff")"

# a settings file the owner changed stays, with a note
"$kiosk" --root "$root" enable >/dev/null 2>&1
echo 'CAGE_OPTIONS=-m last' >>"$root/etc/default/strikk-kiosk"
"$kiosk" --root "$root" disable >"$work/disable-changed.out" 2>&1
grep -q 'CAGE_OPTIONS=-m last' "$root/etc/default/strikk-kiosk" 2>/dev/null || fail "changed settings" "removed"
grep -q 'was changed and is kept' "$work/disable-changed.out" || fail "changed settings" "no note: $(cat "$work/disable-changed.out")"
finish
