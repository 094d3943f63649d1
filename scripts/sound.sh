# The sound stand-in of every test that listens (sourced): a PulseAudio server
# of the caller's own with one null sink, which takes sound at the real rate as
# a sound card does, and recordings of that sink made with parec. The sink's
# clock is the wall clock, so a second of a recording is a second of the run,
# however busy the machine.
#
#   sound_start DIR [SINK]  starts the server, its socket and files in DIR, with
#                           the null sink SINK ("strikk"); exports PULSE_SERVER,
#                           STRIKK_PULSE_SINK and SDL_AUDIODRIVER=pulseaudio;
#                           its process id in sound_server_pid
#   sound_record FILE       records the sink into the WAV FILE from now on (the
#                           recorder's id in sound_recorder_pid, a sampler of
#                           the file's growth in sound_sampler_pid)
#   sound_record_stop       ends the recording (the WAV's header is written) and
#                           sets sound_zero, the wall time (seconds since the
#                           epoch) of the recording's first sample
#   sound_stop              ends the recording and the server
# The caller ends these by id on its way out: sound_stop, or its own list of
# processes given $sound_server_pid, $sound_recorder_pid and $sound_sampler_pid.

sound_server_pid=""
sound_recorder_pid=""
sound_sampler_pid=""
sound_file=""
sound_zero=""
sound_dir=""

# sound_start DIR [SINK]: a private server with one null sink at 44.1 kHz
sound_start() {
  sound_dir="$1"
  local sink="${2:-strikk}"
  mkdir -p "$sound_dir/home" && chmod 700 "$sound_dir"
  HOME="$sound_dir/home" XDG_RUNTIME_DIR="$sound_dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no --system=no -F /dev/null \
    --load="module-null-sink sink_name=$sink rate=44100" \
    --load="module-native-protocol-unix socket=$sound_dir/native auth-anonymous=1" \
    >"$sound_dir/pulse.log" 2>&1 &
  sound_server_pid=$!
  export PULSE_SERVER="unix:$sound_dir/native" STRIKK_PULSE_SINK="$sink" SDL_AUDIODRIVER=pulseaudio
  local _
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "PulseAudio did not start (see $sound_dir/pulse.log)" >&2
  return 1
}

# sound_record FILE: parec on the sink's monitor, in 10 ms fragments, and
# beside it FILE.times, the file's size against the wall clock every 0.1 s
sound_record() {
  local file="$1" _
  sound_file="$file"
  rm -f "$file" "$file.times"
  parec --device="$STRIKK_PULSE_SINK.monitor" --file-format=wav --format=s16le --rate=44100 --channels=2 \
    --latency-msec=10 "$file" 2>>"$sound_dir/parec.log" &
  sound_recorder_pid=$!
  # the size first: a pause between the two readings then errs late, never early
  (while :; do
     s="$(stat -c %s "$file" 2>/dev/null)" && echo "$s $(date +%s.%N)"
     sleep 0.1
   done >"$file.times") &
  sound_sampler_pid=$!
  for _ in $(seq 200); do [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -gt 4454 ] && return 0; sleep 0.02; done
  echo "parec recorded nothing (see $sound_dir/parec.log)" >&2
  return 1
}

# sound_record_stop: parec writes the WAV header's lengths as it ends; every
# sample reaches the file late, never early, so of the readings' "time less
# what the file held" the earliest is the first sample's time
sound_record_stop() {
  [ -n "$sound_recorder_pid" ] || return 0
  kill "$sound_sampler_pid" 2>/dev/null || true
  wait "$sound_sampler_pid" 2>/dev/null || true
  kill -INT "$sound_recorder_pid" 2>/dev/null || true
  wait "$sound_recorder_pid" 2>/dev/null || true
  sound_recorder_pid="" sound_sampler_pid=""
  sound_zero="$(awk '$1 > 44 { t = $2 - ($1 - 44) / 176400; if (z == "" || t < z) z = t }
    END { if (z != "") printf "%.6f", z }' "$sound_file.times")"
  return 0
}

# sound_stop: the recording, then the server
sound_stop() {
  sound_record_stop
  [ -n "$sound_server_pid" ] || return 0
  kill "$sound_server_pid" 2>/dev/null || true
  wait "$sound_server_pid" 2>/dev/null || true
  sound_server_pid=""
  return 0
}
