#!/bin/bash
# The show screen's command on a stand-in screen: the packaged service's
# ExecStart (the relay, cage, the launcher, `loop`) run as the service runs it, by an
# unprivileged user (nobody here; Debian's cage 0.1.4 refuses root), the show
# installed as the package lays it out and its sound into an ALSA file.
# cage draws on wlroots' X11 back end into a window over a private Xvfb of
# 1280x720, the whole X screen, and the screenshots are the X server's own
# (import): taken outside cage, they change nothing in it. (grim on cage's
# headless back end asks cage for a copy, which stops cage's direct scan-out
# for that frame; cage 0.1.4 then composes with damage left from before the
# scan-out and the copy shows pictures from seconds ago.)
# Screenshots must show the title full screen and fitted (the 4:3 picture
# 960x720 between black bars), then the end picture, then the title again:
# the show loops inside cage. The check must refuse a shot that passed when
# asked for another picture or for the picture a pixel aside. The program
# must still run at the end and have written sound, and a socket standing in
# for systemd's must have taken READY=1 and keep-alives through the whole run
# as the unit's NotifyAccess= lets it.
# usage: cage.sh BUILD_DIR DESKTOP_FITTED WORK
set -uo pipefail
build="$(cd "$1" && pwd)"; fitted="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
rm -rf "$work"; mkdir -p "$work"
media="$build/tools/media/work"
root="$scratch/root"
install_tree "$build" "$root"

# the screen: its size, and where the fitted picture is on it
screen_w=1280 screen_h=720
room="0,0,$screen_w,$screen_h"
picture="160,0,960,720"

# the service's command line, pointed at the tree, with the settings' defaults
exec_start="$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/strikk-kiosk.service")"
read -r -a command <<<"${exec_start//\$CAGE_OPTIONS/}"
command=("${command[@]/#\/usr\/lib\/games\//$root/usr/lib/games/}")
command=("${command[@]/#\/usr\/games\//$root/usr/games/}")
echo "running: ${command[*]}"

# nobody's runtime directory and its sound file
rt="$scratch/runtime"
mkdir -p "$rt" "$scratch/sound"
chown 65534:65534 "$rt" "$scratch/sound" && chmod 700 "$rt"
cat >"$scratch/asound.conf" <<ALSA
pcm.!default {
  type plug
  slave {
    pcm { type file; slave.pcm { type null }; file "$scratch/sound/capture.wav"; format "wav" }
    format S16_LE; rate 44100; channels 2
  }
}
ctl.!default { type hw; card 0 }
rawmidi.!default { type hw; card 0 }
ALSA
sed '/^@hooks \[/,/^\]/d' /usr/share/alsa/alsa.conf >"$scratch/alsa.conf"
chmod 644 "$scratch/asound.conf" "$scratch/alsa.conf"

# the screen: an Xvfb of this test's own
Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp -noreset 3>"$scratch/xdisplay" \
  2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/xdisplay" ] && break; sleep 0.05; done
[ -s "$scratch/xdisplay" ] || { fail start "Xvfb did not start: $(tail -3 "$work/xvfb.log")"; finish; }
display=":$(cat "$scratch/xdisplay")"

# the service manager's socket as systemd hands it to the unit: NOTIFY_SOCKET,
# WATCHDOG_USEC from WatchdogSec=, WATCHDOG_PID naming the main process (cage)
# unless UnsetEnvironment= takes it away; every message is logged with the
# time the kernel took it (wall clock; SO_TIMESTAMPNS, 35) and its sender's pid
unit="$root/usr/lib/systemd/system/strikk-kiosk.service"
watchdog_sec="$(sed -n 's/^WatchdogSec=//p' "$unit")"
notify_access="$(sed -n 's/^NotifyAccess=//p' "$unit")"
unset_names="$(sed -n 's/^UnsetEnvironment=//p' "$unit")"
[[ "$watchdog_sec" =~ ^[0-9]+$ ]] || fail unit "WatchdogSec=$watchdog_sec is not a whole number of seconds"
python3 - "$scratch/notify" "$work/notify.log" <<'PY' &
import os, socket, struct, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
s.setsockopt(socket.SOL_SOCKET, 35, 1)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
log = open(sys.argv[2], "w", buffering=1)
space = socket.CMSG_SPACE(struct.calcsize("3i")) + socket.CMSG_SPACE(struct.calcsize("2q"))
while True:
    data, ancillary, _, _ = s.recvmsg(4096, space)
    pid, at = 0, time.time()
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
            pid = struct.unpack("3i", value[:12])[0]
        if level == socket.SOL_SOCKET and kind == 35:
            sec, nsec = struct.unpack("2q", value[:16])
            at = sec + nsec / 1e9
    log.write(f"{at:.3f} {pid} {data.decode(errors='replace')}\n")
PY
pids+=($!)
for _ in $(seq 100); do [ -S "$scratch/notify" ] && break; sleep 0.05; done
began="$(python3 -c 'import time; print(time.time())')"

start=$SECONDS
env -i PATH="$PATH" HOME="$rt" XDG_RUNTIME_DIR="$rt" DISPLAY="$display" WLR_BACKENDS=x11 WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH="$scratch/alsa.conf:$scratch/asound.conf" \
  NOTIFY_SOCKET="$scratch/notify" WATCHDOG_USEC="$((${watchdog_sec:-0} * 1000000))" \
  setpriv --reuid=65534 --regid=65534 --clear-groups \
  sh -c 'export WATCHDOG_PID=$$; for name in $1; do unset "$name"; done; shift; exec "$@"' sh "$unset_names" \
  "${command[@]}" >"$work/cage.log" 2>&1 &
cage_pid=$!
pids+=("$cage_pid")

# cage's window (wlroots opens it at 1024x768) made the whole screen, as a
# monitor's mode would be: cage takes the new size as its output's
window=""
for _ in $(seq 100); do
  window="$(DISPLAY="$display" xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ { print $1; exit }')"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { fail start "cage opened no window: $(tail -3 "$work/cage.log")"; finish; }
DISPLAY="$display" xdotool windowsize --sync "$window" "$screen_w" "$screen_h"

# shows STEP LABEL SECONDS: waits until a screenshot of the X screen shows the
# picture LABEL full screen and fitted; the passing shot stays as STEP.ppm
shows() {
  local step="$1" label="$2" deadline=$((SECONDS + $3)) shot="$work/$1.ppm"
  while [ "$SECONDS" -lt "$deadline" ]; do
    if DISPLAY="$display" import -window root -depth 8 "ppm:$shot" 2>/dev/null &&
       "$fitted" "$media/$label.bmp" "$shot" "$room" "$picture" smooth >"$work/$step.txt" 2>&1; then
      echo "$step: $label full screen and fitted at $picture, $((SECONDS - start)) s after cage started"
      return 0
    fi
    kill -0 "$cage_pid" 2>/dev/null || break
    sleep 0.3
  done
  fail "$step" "no screenshot showed $label full screen and fitted within $3 s: $(tail -1 "$work/$step.txt" 2>/dev/null)"
  return 1
}

# refuses STEP LABEL PLACE: the check fails on the shot STEP passed with when
# asked for LABEL at PLACE
refuses() {
  if "$fitted" "$media/$2.bmp" "$work/$1.ppm" "$room" "$3" smooth >/dev/null 2>&1; then
    fail "refuses $2 at $3" "the shot of $1 passed as $2 at $3"
  fi
}

# the title lasts 7.5 s from the start of a cycle, the end picture 12.5 s
# from 24 s in; generous limits for a loaded machine
if shows title title 60; then
  refuses title end "$picture"
  refuses title title "159,0,960,720"
  refuses title title "161,0,960,720"
  shows end end 120 && shows "second-title" title 60
fi

kill -0 "$cage_pid" 2>/dev/null || fail running "cage ended: $(tail -3 "$work/cage.log")"

# what systemd would take (NotifyAccess=: main, cage's own messages only, the
# default; all, any process of the unit's): READY=1, then keep-alives with no
# gap as long as WatchdogSec= through the whole run, its holds included
python3 - "$work/notify.log" "$cage_pid" "${notify_access:-main}" "$watchdog_sec" "$began" <<'PY' ||
import sys, time
log, cage, access, limit, began = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
taken = []
for line in open(log):
    t, pid, message = line.split(maxsplit=2)
    if access == "all" or (access == "main" and int(pid) == cage):
        taken.append((float(t), message.strip()))
ready = [t for t, m in taken if m == "READY=1"]
if not ready:
    print(f"no READY=1 taken (NotifyAccess={access}, cage {cage}): {open(log).read()[:300]!r}")
    sys.exit(1)
beats = [ready[0]] + [t for t, m in taken if m == "WATCHDOG=1" and t > ready[0]] + [time.time()]
gaps = [b - a for a, b in zip(beats, beats[1:])]
print(f"notify: READY=1 {ready[0] - began:.1f} s after cage started, {len(beats) - 2} keep-alives, "
      f"longest gap {max(gaps):.1f} s (WatchdogSec={limit:g})")
sys.exit(0 if max(gaps) < limit else 1)
PY
  fail notify "the service manager would not have seen the show on and moving"
# the show first: cage ends with its program
for proc in /proc/[0-9]*; do
  [[ "$(readlink "$proc/exe" 2>/dev/null)" == "$root/"* ]] && kill "${proc#/proc/}"
done
for _ in $(seq 100); do kill -0 "$cage_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$cage_pid" 2>/dev/null && fail ends "cage did not end with its program"
size="$(stat -c %s "$scratch/sound/capture.wav" 2>/dev/null || echo 0)"
[ "$size" -gt 1000000 ] || fail sound "only $size bytes of sound written"
echo "sound: $size bytes"
for f in "$work"/*.ppm; do [ -e "$f" ] && convert "$f" "${f%.ppm}.png" && rm -f "$f"; done
finish
