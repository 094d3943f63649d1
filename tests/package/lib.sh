# Shared helpers of the package tests (sourced).

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/sound.sh"
failures=0
scratch="$(mktemp -d)"
trap 'sound_stop; rm -rf "$scratch"' EXIT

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
# holds LINEs, then sends SIGTERM; its sound goes to the test's own PulseAudio
# null sink, recorded at the real rate. Sets `status` (as the shell sees it),
# `err` (standard error), `alive` (the program still runs: the launcher did not
# pass the signal on), and `side` (RMS of the recording's left minus right
# from the first sound on: only the music is panned off centre).
play() {
  local name="$1" root="$2"; shift 2
  local dir="$scratch/play-$name"
  mkdir -p "$dir/home" "$dir/elsewhere"
  printf '%s\n' '[sound]' "$@" >"$dir/home/.allegrorc"
  [ -n "$sound_server_pid" ] || sound_start "$scratch/pulse" || exit 1
  sound_record "$dir/capture.wav" || exit 1
  (cd "$dir/elsewhere" && exec env -u ALLEGRO HOME="$dir/home" "$root/usr/games/strikk" loop 2>"$dir/err") &
  local pid=$!
  sleep 6
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  sound_record_stop
  err="$(cat "$dir/err")"
  alive=0
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$root/usr/lib/games/strikk/strikk" ]; then
      alive=1
      kill -KILL "${proc#/proc/}"
    fi
  done
  # from the program's first sound on: its start-up, however long, is no part of it
  side="$(sox "$dir/capture.wav" -n silence 1 0.005 0.1% remix 1,2i stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')"
}

# loud RMS: the side signal is above what the centred effects leave (0.0004 measured; music 0.05)
loud() { awk -v v="$1" 'BEGIN { exit !(v > 0.01) }'; }

# check_play NAME MUSIC: the last play ended by SIGTERM cleanly, with music
# ("yes") or without ("no")
check_play() {
  [ "$status" = 143 ] || fail "$1" "status $status, want 143 (SIGTERM)"
  [ -z "$err" ] || fail "$1" "standard error: $err"
  [ "$alive" = 0 ] || fail "$1" "the program outlived the launcher's SIGTERM"
  if [ "$2" = yes ]; then
    loud "$side" || fail "$1" "no music (left minus right RMS $side)"
  else
    ! loud "$side" || fail "$1" "music plays (left minus right RMS $side), want none"
  fi
  echo "$1: status $status, left minus right RMS $side"
}
