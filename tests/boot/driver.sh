#!/bin/sh
# make test-boot's driver inside the image: runs each line read from PORT (a
# virtio-serial port) as a root shell command and writes its output back,
# then a line "@@ STATUS".
# usage: strikk-test-driver PORT
set -u
port=$1
while [ ! -e "$port" ]; do sleep 0.2; done
exec 3<>"$port"
echo "@@ ready" >&3
while IFS= read -r line <&3; do
  sh -c "$line" </dev/null >&3 2>&1
  echo "@@ $?" >&3
done
