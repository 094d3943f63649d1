# Shared helpers of the kiosk tests (sourced).

failures=0
scratch="$(mktemp -d)"
chmod 755 "$scratch"  # cage runs as nobody and reads the installed show from here
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# fail NAME MESSAGE: records a failed case
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

finish() {
  if [ "$failures" -ne 0 ]; then echo "$failures case(s) failed"; exit 1; fi
  echo "all cases passed"
}

# install_tree BUILD ROOT: the package's files, installed below ROOT as the package lays them out
install_tree() {
  DESTDIR="$2" cmake --install "$1" --prefix /usr >/dev/null
}
