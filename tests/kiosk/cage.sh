#!/bin/bash
# The show screen's command on the headless stand-in: the packaged service's
# ExecStart (cage, the launcher, `loop`) run as the service runs it, by an
# unprivileged user (nobody here; Debian's cage 0.1.4 refuses root), on
# wlroots' headless back end with the pixman renderer, the show installed as
# the package lays it out and its sound into an ALSA file. Screenshots (grim)
# must show the last picture (on the screen 12.5 s, so a loaded machine's slow
# shots still meet it) full screen and fitted, see it leave, and see it again
# in the second cycle: the show loops inside cage. Shots are 3 s apart: each
# makes cage compose and copy the whole screen, which slows the show on a
# loaded machine. The program must still run at the end and have written
# sound.
# usage: cage.sh BUILD_DIR DESKTOP_FITTED WORK
set -uo pipefail
build="$(cd "$1" && pwd)"; fitted="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
rm -rf "$work"; mkdir -p "$work"
media="$build/tools/media/work"
root="$scratch/root"
install_tree "$build" "$root"

# the service's command line, pointed at the tree, with the settings' defaults
exec_start="$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/strikk-kiosk.service")"
read -r -a command <<<"${exec_start//\$CAGE_OPTIONS/}"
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
printf '%s\n' '[sound]' 'alsa_fragsize = 441' >"$rt/.allegrorc"
chown 65534:65534 "$rt/.allegrorc"

env -i PATH="$PATH" HOME="$rt" XDG_RUNTIME_DIR="$rt" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH="$scratch/alsa.conf:$scratch/asound.conf" \
  setpriv --reuid=65534 --regid=65534 --clear-groups "${command[@]}" >"$work/cage.log" 2>&1 &
cage_pid=$!
pids+=("$cage_pid")
for _ in $(seq 100); do compgen -G "$rt/wayland-*" >/dev/null && break; sleep 0.1; done
socket="$(compgen -G "$rt/wayland-[0-9]" | head -1)"
[ -n "$socket" ] || { fail start "cage made no Wayland socket: $(tail -3 "$work/cage.log")"; finish; }

# shows STEP LABEL SECONDS: waits until a screenshot shows the picture LABEL
# full screen, fitted as the desktop fits it; the screen's size from the shot
shows() {
  local step="$1" label="$2" limit="$3" shot="$work/${1// /-}.ppm" deadline=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if XDG_RUNTIME_DIR="$rt" WAYLAND_DISPLAY="$(basename "$socket")" grim -t ppm "$shot" 2>"$work/grim.err"; then
      read -r w h <<<"$(head -c 64 "$shot" | tr '\n' ' ' | awk '{ print $2, $3 }')"
      # the 4:3 picture as large as the screen allows: scaled smoothly down
      # from the next whole scale unless a whole scale fills 90 %
      if [ $((w * 3)) -ge $((h * 4)) ]; then ph=$h; pw=$((h * 4 / 3)); else pw=$w; ph=$((w * 3 / 4)); fi
      mode=smooth scale=$((ph / 480))
      if [ "$scale" -ge 1 ] && [ $((scale * 480 * 10)) -ge $((ph * 9)) ]; then
        mode=sharp pw=$((scale * 640)) ph=$((scale * 480))
      fi
      if "$fitted" "$media/$label.bmp" "$shot" "0,0,$w,$h" "$(((w - pw) / 2)),$(((h - ph) / 2)),$pw,$ph" "$mode" \
           >"$work/${step// /-}.txt" 2>&1; then
        echo "$step: $label full screen ($w x $h), fitted at $(((w - pw) / 2)),$(((h - ph) / 2)) ${pw}x$ph"
        convert "$shot" "$work/${step// /-}.png" 2>/dev/null && rm -f "$shot"
        return 0
      fi
    fi
    kill -0 "$cage_pid" 2>/dev/null || break
    sleep 3
  done
  fail "$step" "no screenshot showed $label full screen and fitted within $limit s: $(tail -1 "$work/${step// /-}.txt" 2>/dev/null; cat "$work/grim.err")"
  return 1
}

# leaves LABEL SECONDS: waits until the screen no longer shows the picture LABEL
leaves() {
  local deadline=$((SECONDS + $2)) shot="$work/leaves.ppm"
  while [ "$SECONDS" -lt "$deadline" ]; do
    XDG_RUNTIME_DIR="$rt" WAYLAND_DISPLAY="$(basename "$socket")" grim -t ppm "$shot" 2>/dev/null &&
      ! "$fitted" "$media/$1.bmp" "$shot" "0,0,$w,$h" "$(((w - pw) / 2)),$(((h - ph) / 2)),$pw,$ph" "$mode" \
        >/dev/null 2>&1 && { rm -f "$shot"; echo "the $1 picture left the screen"; return 0; }
    sleep 3
  done
  fail leaves "the $1 picture stayed on the screen for $2 s"
  return 1
}

# generous limits: at the show's pace the last picture comes 24 s into a
# cycle of 43.7 s, but a machine loaded by other work slows the program
shows end end 240 && leaves end 120 && shows "second cycle's end" end 240
kill -0 "$cage_pid" 2>/dev/null || fail running "cage ended: $(tail -3 "$work/cage.log")"
# the show first: cage leaves its program running when it is ended
for proc in /proc/[0-9]*; do
  [[ "$(readlink "$proc/exe" 2>/dev/null)" == "$root/"* ]] && kill "${proc#/proc/}"
done
size="$(stat -c %s "$scratch/sound/capture.wav" 2>/dev/null || echo 0)"
[ "$size" -gt 1000000 ] || fail sound "only $size bytes of sound written"
echo "sound: $size bytes"
finish
