# Shared helpers of the package tests (sourced).

failures=0
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# fail NAME MESSAGE: records a failed case
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

finish() {
  if [ "$failures" -ne 0 ]; then echo "$failures case(s) failed"; exit 1; fi
  echo "all cases passed"
}

# tree_files ROOT: every file and link under ROOT, sorted, links as "path -> target"
tree_files() {
  (cd "$1" && find . -mindepth 1 \( -type l -printf '%P -> %l\n' \) -o \( ! -type d -printf '%P\n' \)) | LC_ALL=C sort
}

# play NAME ROOT [LINE...]: runs ROOT/usr/games/strikk in repeat mode from an
# empty working directory for 6 s, with a home of its own whose ~/.allegrorc
# paces the WAV stand-in and holds LINEs, then sends SIGTERM. Sets `status`
# (as the shell sees it), `err` (standard error), `alive` (the program still
# runs: the launcher did not pass the signal on), and, with the stand-ins,
# `closed` (the WAV header counts every byte: Allegro closed the sound) and
# `side` (RMS of left minus right: only the music is panned off centre).
play() {
  local name="$1" root="$2"; shift 2
  local dir="$scratch/play-$name"
  mkdir -p "$dir/home" "$dir/elsewhere"
  printf '%s\n' '[sound]' 'alsa_fragsize = 441' "$@" >"$dir/home/.allegrorc"
  local sound_env=()
  if [ -n "${STRIKK_CAPTURE:-}" ]; then
    sed "s|file \"[^\"]*\"|file \"$dir/capture.wav\"|" "${ALSA_CONFIG_PATH##*:}" >"$dir/asound.conf"
    sound_env=("ALSA_CONFIG_PATH=${STRIKK_ALSA_BASE:-/usr/share/alsa/alsa.conf}:$dir/asound.conf")
  fi
  (cd "$dir/elsewhere" && exec env -u ALLEGRO HOME="$dir/home" "${sound_env[@]}" "$root/usr/games/strikk" loop \
    2>"$dir/err") &
  local pid=$!
  sleep 6
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  err="$(cat "$dir/err")"
  alive=0
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$root/usr/lib/games/strikk/strikk" ]; then
      alive=1
      kill -KILL "${proc#/proc/}"
    fi
  done
  closed="" side=""
  if [ -n "${STRIKK_CAPTURE:-}" ]; then
    local size length
    size="$(stat -c %s "$dir/capture.wav")"
    length="$(od -A n -t u4 -j 40 -N 4 "$dir/capture.wav" | tr -d ' ')"
    closed=0
    [ "$size" -gt 44 ] && [ "$length" = $((size - 44)) ] && closed=1
    side="$(sox "$dir/capture.wav" -n remix 1,2i stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')"
  fi
}

# loud RMS: the side signal is above what the centred effects leave (0.0004 measured; music 0.05)
loud() { awk -v v="$1" 'BEGIN { exit !(v > 0.01) }'; }

# check_play NAME MUSIC: the last play ended by SIGTERM cleanly, with music
# ("yes") or without ("no")
check_play() {
  [ "$status" = 143 ] || fail "$1" "status $status, want 143 (SIGTERM)"
  [ -z "$err" ] || fail "$1" "standard error: $err"
  [ "$alive" = 0 ] || fail "$1" "the program outlived the launcher's SIGTERM"
  [ -z "$closed" ] && { echo "$1: no sound stand-in, music not checked"; return; }
  [ "$closed" = 1 ] || fail "$1" "the sound device was not closed"
  if [ "$2" = yes ]; then
    loud "$side" || fail "$1" "no music (left minus right RMS $side)"
  else
    ! loud "$side" || fail "$1" "music plays (left minus right RMS $side), want none"
  fi
  echo "$1: status $status, left minus right RMS $side"
}
