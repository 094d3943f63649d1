#!/usr/bin/env python3
"""The program's notifications to a service manager, received on a socket of
this test's own as systemd would receive them: READY=1 once the show is on,
WATCHDOG=1 no more often than half the watchdog's time and never a gap that
would make systemd kill a show that plays (through a whole cycle, the title's
and the end picture's holds included), silence while the program is stopped
(SIGSTOP) and while its sound server is frozen, STOPPING=1 at a clean stop.
Then the variants, one short run each: an abstract socket with WATCHDOG_PID
naming the program, WATCHDOG_PID naming another process (READY only) and no
NOTIFY_SOCKET at all (strace: no datagram socket is even opened).

usage: watchdog.py BUILD_DIR WORK SOUND_SERVER_PID
(run by watchdog.sh, which starts the sound server)
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

build, work, server_pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
WATCHDOG_USEC = 3_000_000
WATCHDOG = WATCHDOG_USEC / 1e6     # what systemd would wait for a keep-alive, s
INTERVAL = WATCHDOG / 2            # the program's own pace
START_LIMIT = 60                   # s to the first picture on a loaded machine
CYCLE = 55                         # s: a whole cycle (about 41 s live) and the next title
STOP = 5                           # s a program or server is stopped
failures = []


def fail(what):
    print(f"FAIL: {what}")
    failures.append(what)


# the kernel's receive time of each datagram (Linux's value; Python names it not)
SO_TIMESTAMPNS = 35


class Receiver:
    """A datagram socket as systemd's notify socket: every message with the
    time the kernel took it (wall clock, so that this thread's own delays on
    a loaded machine do not move it) and the sender's pid (SO_PASSCRED)."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind(address)
        self.messages = []
        self.lock = threading.Lock()
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        space = socket.CMSG_SPACE(struct.calcsize("3i")) + socket.CMSG_SPACE(struct.calcsize("2q"))
        while True:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(4096, space)
            except OSError:
                return
            pid, at = None, time.time()
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    pid = struct.unpack("3i", value[:12])[0]
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("2q", value[:16])
                    at = sec + nsec / 1e9
            with self.lock:
                self.messages.append((at, data.decode(errors="replace"), pid))

    def seen(self):
        with self.lock:
            return list(self.messages)

    def wait_for(self, text, after, limit):
        """The time of the first `text` that arrived after `after`, waiting
        until `limit` (wall clock, s); None if none came."""
        while True:
            for t, m, _ in self.seen():
                if t > after and m == text:
                    return t
            if time.time() > limit:
                return None
            time.sleep(0.05)

    def close(self):
        self.sock.close()


def start(env_extra, drop=(), trace=None, own_pid=False):
    """The looping program in the build directory, its environment this
    test's with `env_extra` and without `drop`; under strace writing `trace`
    when given; WATCHDOG_PID set to the program's own pid with `own_pid`."""
    env = {k: v for k, v in os.environ.items() if k not in drop}
    env.update(env_extra)
    env["STRIKK_PATCHES"] = os.path.join(build, "patches.dat")
    command = ["./strikk", "loop"]
    if own_pid:
        command = ["sh", "-c", 'WATCHDOG_PID=$$ exec ./strikk loop']
    if trace:
        command = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=socket,sendto,sendmsg"] + command
    out = open(os.path.join(work, "program.err"), "a")
    # a process group of its own, so that the end reaches the program under strace too
    return subprocess.Popen(command, cwd=build, env=env, stdout=out, stderr=out, start_new_session=True)


def signal_group(program, sig):
    """`sig` to the program's process group; False once the group is gone."""
    try:
        os.killpg(program.pid, sig)
        return True
    except ProcessLookupError:
        return False


def end(program):
    """SIGTERM to the program (and strace, which on its own would leave it
    playing), then its exit status (it dies by the signal); nothing of the
    group is left running."""
    if program.poll() is None:
        signal_group(program, signal.SIGCONT)
        signal_group(program, signal.SIGTERM)
    try:
        status = program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        signal_group(program, signal.SIGKILL)
        status = program.wait()
    deadline = time.time() + 10
    while signal_group(program, 0) and time.time() < deadline:
        time.sleep(0.1)
    signal_group(program, signal.SIGKILL)
    return status


def gaps_between(times):
    return [b - a for a, b in zip(times, times[1:])]


# --- the long run: a path socket, the sound through the server's stream ---
path = os.path.join(work, "notify")
receiver = Receiver(path)
began = time.time()
program = start({"NOTIFY_SOCKET": path, "WATCHDOG_USEC": str(WATCHDOG_USEC)}, drop=("WATCHDOG_PID",))
ready = receiver.wait_for("READY=1", 0, began + START_LIMIT)
if ready is None:
    fail(f"no READY=1 within {START_LIMIT} s: {receiver.seen()[:3]}")
    end(program)
    sys.exit(1)
print(f"READY=1 {ready - began:.2f} s after the start")

# quiet spans, then each stop: (what, stop, resume, the spans' start)
stops = []


def stopped(what, pid):
    """Stops `pid` for STOP seconds and resumes it."""
    at = time.time()
    os.kill(pid, signal.SIGSTOP)
    time.sleep(STOP)
    os.kill(pid, signal.SIGCONT)
    stops.append((what, at, time.time()))


time.sleep(10)
stopped("the program stopped", program.pid)
time.sleep(3 * INTERVAL)
stopped("the sound server frozen", server_pid)
# the rest of the cycle: its holds, and the next title
time.sleep(max(0.0, ready + CYCLE - time.time()))
status = None
stopping_at = time.time()
status = end(program)
time.sleep(0.2)
seen = receiver.seen()
receiver.close()

senders = {pid for _, _, pid in seen}
if senders != {program.pid}:
    fail(f"messages from {senders}, want only the program's {program.pid}")
kinds = [m for _, m, _ in seen]
if kinds[0] != "READY=1" or kinds.count("READY=1") != 1:
    fail(f"READY=1 not first and once: {kinds[:3]}")
if kinds[-1] != "STOPPING=1" or kinds.count("STOPPING=1") != 1:
    fail(f"STOPPING=1 not last and once at the clean stop: {kinds[-3:]}")
odd = set(kinds) - {"READY=1", "WATCHDOG=1", "STOPPING=1"}
if odd:
    fail(f"other messages: {odd}")
if status != -signal.SIGTERM:
    fail(f"the program ended with {status}, want death by SIGTERM")

# between the stops: a keep-alive at the program's own pace, no gap systemd would punish
pings = [t for t, m, _ in seen if m == "WATCHDOG=1"]
beats = [ready] + pings
quiet_gaps = []
for a, b in zip(beats, beats[1:]):
    if not any(a <= s_end and b >= s_at for _, s_at, s_end in stops):
        quiet_gaps.append(b - a)
if len(quiet_gaps) < (CYCLE - 2 * STOP) / INTERVAL * 0.6:
    fail(f"only {len(quiet_gaps)} keep-alives outside the stops in {CYCLE} s")
if quiet_gaps:
    quiet_gaps.sort()
    print(f"keep-alives: {len(pings)} in {stopping_at - ready:.1f} s; gaps outside the stops "
          f"{quiet_gaps[0]:.2f} to {quiet_gaps[-1]:.2f} s, median {quiet_gaps[len(quiet_gaps) // 2]:.2f} s "
          f"(the program's pace {INTERVAL:.2f} s, systemd's limit {WATCHDOG:.2f} s)")
    if quiet_gaps[0] < INTERVAL * 0.95:
        fail(f"a keep-alive {quiet_gaps[0]:.2f} s after the one before: faster than half the watchdog's time")
    if quiet_gaps[-1] >= WATCHDOG:
        fail(f"a gap of {quiet_gaps[-1]:.2f} s while the show played: systemd would have killed it")
if pings and pings[-1] < ready + CYCLE - WATCHDOG:
    fail(f"the last keep-alive {pings[-1] - ready:.1f} s after READY: none through the end of the cycle")

# each stop: silence from shortly after it to the resume, the gap beyond
# systemd's limit, and the keep-alives back soon after
for what, at, resumed in stops:
    late = [t - at for t in pings if at + 1.0 < t <= resumed]
    if late:
        fail(f"{what}: a keep-alive {late[0]:.2f} s into the {STOP} s stop")
    before = [t for t in beats if t <= at + 1.0]
    after = [t for t in pings if t > resumed]
    if not before or not after:
        fail(f"{what}: no keep-alive around it")
        continue
    print(f"{what} for {resumed - at:.1f} s: no keep-alive for {after[0] - before[-1]:.2f} s, "
          f"the next {after[0] - resumed:.2f} s after the resume")
    if after[0] - before[-1] <= WATCHDOG:
        fail(f"{what}: a gap of only {after[0] - before[-1]:.2f} s, which systemd would let pass")
    if after[0] - resumed >= WATCHDOG:
        fail(f"{what}: the keep-alives came back {after[0] - resumed:.2f} s after the resume")

# --- the short runs: (what, the socket's address or None, extra environment,
# WATCHDOG_PID the program's own, keep-alives expected) ---
abstract = f"strikk-watchdog-{os.getpid()}"
cases = [
    ("abstract socket, WATCHDOG_PID the program's, sound through SDL's ALSA device", "\0" + abstract,
     {"NOTIFY_SOCKET": "@" + abstract, "SDL_AUDIODRIVER": "alsa"}, True, True),
    ("WATCHDOG_PID another process's", os.path.join(work, "notify-other"),
     {"WATCHDOG_PID": str(os.getpid())}, False, False),
    ("no NOTIFY_SOCKET", None, {}, False, False),
]
settle = max(10.0, 2 * (ready - began) + 2 * WATCHDOG)
for n, (what, address, env, own_pid, pings_expected) in enumerate(cases, 1):
    trace = os.path.join(work, f"trace-{n}")
    env = dict(env, WATCHDOG_USEC=str(WATCHDOG_USEC))
    drop = ["WATCHDOG_PID", "NOTIFY_SOCKET"]
    if address and not address.startswith("\0"):
        env["NOTIFY_SOCKET"] = address
    receiver = Receiver(address) if address else None
    began = time.time()
    program = start(env, drop=drop, trace=trace, own_pid=own_pid)
    if receiver:
        ready = receiver.wait_for("READY=1", 0, began + START_LIMIT)
        if ready is None:
            fail(f"{what}: no READY=1")
        else:
            time.sleep(2 * WATCHDOG)
    else:
        time.sleep(settle)
    alive = program.poll() is None
    end(program)
    if not alive:
        fail(f"{what}: the program ended early (see program.err)")
    if receiver:
        seen = [m for _, m, _ in receiver.seen()]
        receiver.close()
        pinged = "WATCHDOG=1" in seen
        print(f"{what}: {sorted(set(seen))}")
        if pinged != pings_expected:
            fail(f"{what}: keep-alives {'sent' if pinged else 'missing'}: {seen}")
    # strace's own lines: the program's sockets and what it sent
    lines = open(trace).read().splitlines()
    datagram = [l for l in lines if "socket(AF_UNIX, SOCK_DGRAM" in l]
    streams = [l for l in lines if "socket(AF_UNIX, SOCK_STREAM" in l]
    if not streams:
        fail(f"{what}: strace saw no socket at all (not even the display's): {trace}")
    if address and not datagram:
        fail(f"{what}: strace saw no datagram socket though messages came: {trace}")
    if not address:
        print(f"{what}: {len(streams)} stream sockets, {len(datagram)} datagram sockets")
        if datagram:
            fail(f"{what}: a datagram socket without NOTIFY_SOCKET: {datagram[0]}")

sys.exit(1 if failures else 0)
