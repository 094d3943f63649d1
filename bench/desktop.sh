#!/bin/bash
# The desktop back end beside Allegro's own X11 drivers, side by side in one
# run: one single play of each program (strikk on SDL, strikk-x11 on Allegro's
# X11 drivers) on the same display, its length and CPU time (user + system),
# on Xvfb 1920x1080 at 16 and 24 bits and on sway at 1920x1080 (strikk-x11
# through XWayland, strikk native on Wayland); then the cost of one present
# at 1080p and 4K (strikk_present_bench). The display server's CPU time over
# each play (Xvfb, or sway with XWayland) is counted beside the program's,
# since Allegro's X11 drivers hand it part of their work. The sound goes to the ALSA file
# stand-in, paced as scripts/headless.sh paces it. Prints a Markdown table.
#
#   bench/desktop.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
out="$build/bench-desktop"
rm -rf "$out"; mkdir -p "$out"
tmp="$(mktemp -d)"; chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# the ALSA file stand-in and Allegro's pacing of it
cat >"$tmp/asound.conf" <<ALSA
pcm.!default { type plug; slave { pcm { type file; slave.pcm { type null }; file "$out/capture.wav"; format "wav" }
  format S16_LE; rate 44100; channels 2 } }
ctl.!default { type hw; card 0 }
rawmidi.!default { type hw; card 0 }
ALSA
printf '[sound]\nalsa_fragsize = 441\n' >"$tmp/allegro.cfg"
sed '/^@hooks \[/,/^\]/d' /usr/share/alsa/alsa.conf >"$tmp/alsa.conf"
sound=(ALSA_CONFIG_PATH="$tmp/alsa.conf:$tmp/asound.conf" ALLEGRO="$tmp" SDL_AUDIODRIVER=alsa)

# xvfb SIZE DEPTH: an Xvfb; its display in $display
xvfb() {
  rm -f "$tmp/xdisplay"
  Xvfb -displayfd 3 -screen 0 "${1}x$2" -nolisten tcp -noreset 3>"$tmp/xdisplay" 2>/dev/null &
  xvfb_pid=$!; pids+=($xvfb_pid)
  for _ in $(seq 100); do [ -s "$tmp/xdisplay" ] && break; sleep 0.05; done
  display=":$(cat "$tmp/xdisplay")"
}

# sway with XWayland at 1920x1080, as nobody; its sockets in $wayland and $display
sway_up() {
  local dir="$tmp/sway"
  mkdir -p "$dir" && chown 65534:65534 "$dir" && chmod 700 "$dir"
  rm -f "$dir/display"
  printf 'xwayland force\noutput HEADLESS-1 mode %s scale %s bg #000000 solid_color\ndefault_border none\n' "$1" "$2" \
    >"$tmp/sway.cfg"
  # XWayland's display, as sway hands it to the programs it starts
  echo "exec sh -c 'echo \$DISPLAY >$dir/display'" >>"$tmp/sway.cfg"
  chmod 644 "$tmp/sway.cfg"
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$dir" HOME="$dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$tmp/sway.cfg" \
    >"$out/sway.log" 2>&1 &
  sway_pid=$!; pids+=($sway_pid)
  for _ in $(seq 100); do [ -S "$dir/wayland-1" ] && [ -s "$dir/display" ] && break; sleep 0.1; done
  wayland="$dir/wayland-1"
  display="$(cat "$dir/display")"
  # XWayland takes only its own user's clients until told otherwise
  for _ in $(seq 50); do
    setpriv --reuid=65534 --regid=65534 --clear-groups env DISPLAY="$display" xhost +si:localuser:root \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
}

# tree_cpu PID: CPU seconds (user + system) of PID and every process below it
tree_cpu() {
  local pids=("$1") i=0 total=0 ticks
  while [ "$i" -lt "${#pids[@]}" ]; do
    mapfile -t -O "${#pids[@]}" pids < <(pgrep -P "${pids[$i]}")
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    ticks="$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)"
    total=$((total + ticks))
  done
  echo "$total / $(getconf CLK_TCK)" | bc -l
}

# play NAME SERVER_PID PROGRAM ENV...: one single play; "seconds cpu server_cpu"
# to $out/NAME, the display server's CPU time (XWayland's with sway's) over the play
play() {
  local name="$1" server="$2" program="$3" before after; shift 3
  before="$(tree_cpu "$server")"
  (cd "$build" && env "${sound[@]}" "$@" /usr/bin/time -f "%e %U %S" -o "$out/$name.time" "./$program" \
    >"$out/$name.log" 2>&1) || { echo "bench: $name failed, see $out/$name.log" >&2; exit 1; }
  after="$(tree_cpu "$server")"
  awk -v s="$(echo "$after - $before" | bc -l)" '{ printf "%.2f %.2f %.2f\n", $1, $2 + $3, s }' "$out/$name.time" \
    >"$out/$name"
}

echo "bench: single plays, about 40 s each" >&2
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for depth in 16 24; do
  xvfb 1920x1080 "$depth"
  play "xvfb$depth-x11" "$xvfb_pid" strikk-x11 DISPLAY="$display"
  play "xvfb$depth-sdl" "$xvfb_pid" strikk DISPLAY="$display"
  kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true
done
sway_up 1920x1080 1
play xwayland-x11 "$sway_pid" strikk-x11 DISPLAY="$display"
play wayland-sdl "$sway_pid" strikk WAYLAND_DISPLAY="$wayland" XDG_RUNTIME_DIR="$tmp"
kill "$sway_pid"; wait "$sway_pid" 2>/dev/null || true
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

echo "bench: presents" >&2
presents=()
for size in 1920x1080 3840x2160; do
  xvfb "$size" 24
  presents+=("Xvfb $size×24|$(DISPLAY="$display" "$build/strikk_present_bench" 300)")
  kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true
done
for output in "1920x1080 1" "3840x2160 2"; do
  sway_up $output
  presents+=("sway ${output% *} scale ${output#* }|$(WAYLAND_DISPLAY="$wayland" XDG_RUNTIME_DIR="$tmp" "$build/strikk_present_bench" 300)")
  kill "$sway_pid"; wait "$sway_pid" 2>/dev/null || true
done

# the table
row() {
  read -r s c x <"$out/$2"
  printf '| %s | %s | %s s | %s s | %s s | %.1f %% |\n' "$1" "$3" "$s" "$c" "$x" "$(echo "100 * ($c + $x) / $s" | bc -l)"
}
echo "Load average before: $load_before; after the plays: $load_after; $(nproc) cores."
echo
echo "| display | program | one play | program's CPU | display server's CPU | both, share of a core |"
echo "|---|---|---|---|---|---|"
row "Xvfb 1920×1080×16" xvfb16-x11 "strikk-x11 (Allegro's X11)"
row "Xvfb 1920×1080×16" xvfb16-sdl "strikk (SDL)"
row "Xvfb 1920×1080×24" xvfb24-x11 "strikk-x11 (Allegro's X11)"
row "Xvfb 1920×1080×24" xvfb24-sdl "strikk (SDL)"
row "sway 1920×1080" xwayland-x11 "strikk-x11 through XWayland"
row "sway 1920×1080" wayland-sdl "strikk (SDL), native Wayland"
echo
echo "| output | picture | one present (wall) | CPU | of it scaling |"
echo "|---|---|---|---|---|"
for p in "${presents[@]}"; do
  IFS='|' read -r name figures <<<"$p"
  read -r _ size _ _ _ wall _ cpu _ scale <<<"$figures"
  echo "| $name | $size device pixels | $wall ms | $cpu ms | $scale ms |"
done
