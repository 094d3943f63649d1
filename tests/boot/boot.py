"""Boots the show screen's disk image in QEMU and watches it as a board's
owner would: the screen through the monitor's screendumps, the sound card
through QEMU's WAV file, the system through a driver unit on a virtio-serial
port (image.sh puts it in). Each check prints its time since power-on.

  boot.py IMAGE_DIR OUT ARCH FITTED FRAMES MEDIA

IMAGE_DIR holds disk.img, vmlinuz and initrd.img; OUT gets the screenshots
(one .png per check), show.wav, serial.log and the timings; FITTED is
desktop_fitted, FRAMES e2e_frames, MEDIA the media pictures and samples.
Exit 0 when every check passed."""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import wave
import zlib

image, out, arch, fitted, frames, media = sys.argv[1:7]
SCREEN_W, SCREEN_H = 1280, 720
ROOM = f"0,0,{SCREEN_W},{SCREEN_H}"
PICTURE = "160,0,960,720"          # the 4:3 picture as large as 720 lines allow
WAV_HEADER = 44
RATE, FRAME_BYTES = 44100, 4       # QEMU's WAV: 44.1 kHz, 16-bit stereo
# the unit's figures the restart checks are held to
WATCHDOG_SEC, RESTART_SEC = 10, 2
# the guest's virtual CPUs (BOOT_SMP, else two: on one, an arm64 run saw
# the watchdog end the show's first start), and how many times amd64's time
# each wait gives: twice for arm64, room for its guest on one (BOOT_SMP=1)
SMP = os.environ.get("BOOT_SMP") or "2"
PATIENCE = 1 if arch == "amd64" else 2

failures = []
began = time.monotonic()


def now():
    """Seconds since QEMU was started (power-on)."""
    return time.monotonic() - began


def say(text):
    print(f"[{now():7.1f} s] {text}", flush=True)


def fail(check, text):
    failures.append(check)
    say(f"FAIL {check}: {text}")


def write_png(ppm, png):
    """Writes a binary PPM (P6, 8 bits) as a PNG."""
    data = open(ppm, "rb").read()
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    w, h, _ = fields
    pixels = data[pos + 1:]
    rows = b"".join(b"\0" + pixels[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


class Monitor:
    """QEMU's human monitor on a Unix socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.sock.settimeout(30)
        self.read_prompt()

    def read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            more = self.sock.recv(65536)
            if not more:
                raise EOFError("the monitor closed")
            data += more
        return data

    def command(self, line):
        self.sock.sendall(line.encode() + b"\n")
        return self.read_prompt()


class Driver:
    """The guest's driver: a root shell command per line, its output back."""

    def __init__(self, path):
        self.path = path
        self.sock = None
        self.buffer = b""

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(self.path)

    def lines(self, limit):
        """Yields the driver's lines until `limit` seconds since power-on."""
        while now() < limit:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                yield line.decode(errors="replace")
            self.sock.settimeout(max(0.1, limit - now()))
            try:
                more = self.sock.recv(65536)
            except socket.timeout:
                return
            if not more:
                return
            self.buffer += more

    def wait_ready(self, limit):
        """True once the driver (started again at each boot) says it is ready."""
        return any(line == "@@ ready" for line in self.lines(limit))

    def run(self, command, timeout=60):
        """The command's output and status (None when no answer came)."""
        self.sock.sendall(command.encode() + b"\n")
        output = []
        for line in self.lines(now() + timeout * PATIENCE):
            if line.startswith("@@ ") and line != "@@ ready":
                return "\n".join(output), int(line[3:])
            if line != "@@ ready":
                output.append(line)
        return "\n".join(output), None


def wav_seconds():
    """How much sound QEMU has written so far, in seconds."""
    try:
        return max(0, os.path.getsize(wav_path) - WAV_HEADER) / (RATE * FRAME_BYTES)
    except OSError:
        return 0.0


def shot(name):
    """A screendump as OUT/shots/NAME.ppm; its path, or None."""
    path = os.path.join(out, "shots", name + ".ppm")
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    monitor.command(f"screendump {path}")
    return path if os.path.exists(path) else None


def shows(path, label, picture=PICTURE):
    """True when the shot shows the media picture LABEL full screen and fitted."""
    result = subprocess.run([fitted, os.path.join(media, label + ".bmp"), path, ROOM, picture, "smooth"],
                            capture_output=True, text=True)
    shows.last = (result.stdout + result.stderr).strip().splitlines()[-1:] or [""]
    return result.returncode == 0


def wait_for(check, label, seconds, keep=True, absent=False):
    """Screendumps until one shows LABEL (or, with absent, until one does
    not); its time since power-on, kept as OUT/CHECK.png; None on time out.
    SECONDS is amd64's, times PATIENCE."""
    seconds *= PATIENCE
    limit = now() + seconds
    while now() < limit:
        path = shot("poll")
        if path and shows(path, label) != absent:
            at = now()
            if keep:
                write_png(path, os.path.join(out, check + ".png"))
            return at
        if qemu.poll() is not None:
            break
        time.sleep(1)
    if path:
        write_png(path, os.path.join(out, check + "-failed.png"))
    fail(check, f"no screenshot {'without' if absent else 'with'} {label} within {seconds} s "
                f"({shows.last[0] if hasattr(shows, 'last') else 'no shot'})")
    return None


def wav_level(seconds=3):
    """The loudest sample of the last SECONDS of sound QEMU wrote."""
    try:
        with open(wav_path, "rb") as f:
            size = os.path.getsize(wav_path)
            start = max(WAV_HEADER, size - seconds * RATE * FRAME_BYTES) // 2 * 2
            f.seek(start)
            data = f.read((size - start) // 2 * 2)
    except OSError:
        return 0
    return max((abs(v) for v in struct.unpack(f"<{len(data) // 2}h", data)), default=0)


def sound_state(tag):
    """The guest's sound card as the show uses it, into OUT/sound-TAG.txt, and the WAV's last level."""
    text, _ = driver.run("for f in /proc/asound/card0/pcm0p/sub0/hw_params /proc/asound/card0/pcm0p/sub0/status; "
                         "do echo \"== $f\"; cat $f; done; grep -E 'Node|Amp-Out vals' /proc/asound/card0/codec#0; "
                         "pid=$(pgrep -u strikk-kiosk -x strikk); echo \"== strikk $pid\"; "
                         "ls -l /proc/$pid/fd 2>/dev/null | grep -E 'snd|shm'; tr '\\0' '\\n' </proc/$pid/environ | "
                         "grep -E 'SDL|AUDIO|PULSE|XDG'")
    open(os.path.join(out, f"sound-{tag}.txt"), "w").write(text + "\n")
    say(f"sound state {tag}: the last 3 s of show.wav peak at {wav_level()}")


def unit(props):
    """The service's properties (systemctl show), as a dict."""
    text, _ = driver.run(f"systemctl show strikk-kiosk.service -p {','.join(props)}")
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


shutil.rmtree(out, ignore_errors=True)
os.makedirs(os.path.join(out, "shots"))
wav_path = os.path.join(out, "show.wav")
mon_path, drv_path = os.path.join(out, "monitor.sock"), os.path.join(out, "driver.sock")
if arch == "amd64":
    qemu_cmd = ["qemu-system-x86_64", "-machine", "pc", "-cpu", "max", "-device",
                f"virtio-vga,xres={SCREEN_W},yres={SCREEN_H}", "-device", "intel-hda",
                "-device", "hda-output,audiodev=snd"]
    console = "ttyS0"
else:
    # a board's 64-bit ARM: the virt machine with a Raspberry Pi 4's core
    # (Cortex-A72), the screen a virtio-gpu on its PCIe bus, the HDA card
    # there too, a USB keyboard (virt has no PS/2)
    qemu_cmd = ["qemu-system-aarch64", "-machine", "virt", "-cpu", "cortex-a72", "-device",
                f"virtio-gpu-pci,xres={SCREEN_W},yres={SCREEN_H}", "-device", "intel-hda",
                "-device", "hda-output,audiodev=snd", "-device", "qemu-xhci", "-device", "usb-kbd"]
    console = "ttyAMA0"
qemu_cmd += [
    "-accel", "tcg", "-smp", SMP, "-m", "2048", "-display", "none", "-nic", "none",
    "-kernel", os.path.join(image, "vmlinuz"), "-initrd", os.path.join(image, "initrd.img"),
    "-append", f"root=/dev/vda rw console=tty1 console={console} panic=-1",
    "-drive", f"file={os.path.join(image, 'disk.img')},format=raw,if=virtio,snapshot=on",
    "-audiodev", f"wav,id=snd,path={wav_path}",
    "-monitor", f"unix:{mon_path},server=on,wait=off",
    "-serial", f"file:{os.path.join(out, 'serial.log')}",
    "-device", "virtio-serial", "-chardev", f"socket,id=driver,path={drv_path},server=on,wait=off",
    "-device", "virtserialport,chardev=driver,name=org.strikk.test",
]
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
signal.signal(signal.SIGINT, lambda *_: sys.exit(1))
say("power on: " + " ".join(qemu_cmd))
began = time.monotonic()
qemu = subprocess.Popen(qemu_cmd, stdout=open(os.path.join(out, "qemu.log"), "w"), stderr=subprocess.STDOUT)
times = {}
try:
    for _ in range(100):
        if os.path.exists(mon_path) and os.path.exists(drv_path):
            break
        time.sleep(0.1)
    monitor = Monitor(mon_path)
    driver = Driver(drv_path)
    driver.connect()

    # power-on to the title, full screen and fitted on the DRM screen
    at = wait_for("title", "title", 900)
    if at is None:
        raise SystemExit(1)
    times["title"] = at
    title_wav = wav_seconds()
    say(f"title: full screen and fitted at {PICTURE} on {SCREEN_W}x{SCREEN_H}, {at:.1f} s after power-on")
    if not driver.wait_ready(now() + 120 * PATIENCE):
        fail("driver", "the image's driver never answered")
        raise SystemExit(1)
    text, _ = driver.run("systemd-analyze time; systemctl is-system-running; "
                         "loginctl list-sessions --no-legend; cat /proc/asound/cards")
    for line in text.splitlines():
        say("guest: " + line)
    props = unit(["MainPID", "NRestarts", "ActiveState", "SubState"])
    say(f"unit: {props}")
    # the title of the service's first start: a start ended before it (the
    # watchdog, a crash) would also cut the first cycle's sound in two
    if props.get("NRestarts") != "0":
        text, _ = driver.run("journalctl -b -u strikk-kiosk.service -o short-monotonic --no-pager | "
                             "grep -E 'Watchdog|Failed with|Main process exited'")
        fail("first-start", f"the service was started again {props.get('NRestarts')} time(s) before the title "
                            f"was seen: {' / '.join(line.strip() for line in text.splitlines())}")
    # the seat: the show's login session is seat0's active one, on tty1
    text, _ = driver.run("pid=$(pgrep -u strikk-kiosk -x strikk); loginctl show-session -p Seat -p TTY -p Active "
                         "-p Type $(tr '\\0' '\\n' </proc/$pid/environ | sed -n 's/^XDG_SESSION_ID=//p')")
    session = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    say(f"session: {session}")
    if session.get("Seat") != "seat0" or session.get("Active") != "yes" or session.get("TTY") != "tty1":
        fail("seat", f"the show's session is not the active one of seat0 on tty1: {session}")

    sound_state("title")
    text, _ = driver.run("journalctl -b -u strikk-kiosk.service -o short-monotonic --no-pager | tail -40")
    open(os.path.join(out, "kiosk-journal-at-title.txt"), "w").write(text + "\n")
    # the first boot's whole journal (cage's and the show's messages are the
    # session scope's): journal.txt is the last boot's
    text, _ = driver.run("journalctl -b --no-pager -o short-monotonic", timeout=60)
    open(os.path.join(out, "journal-first-boot.txt"), "w").write(text + "\n")

    # the end picture, then the title of the second cycle: the show loops
    at = wait_for("end", "end", 120)
    if at is not None:
        times["end"] = at
        say(f"end: the end picture {at - times['title']:.1f} s after the title")
        at = wait_for("second-title", "title", 120)
        if at is not None:
            times["second-title"] = at
            say(f"second cycle: the title again {at - times['title']:.1f} s after the first")
    sound_state("second-title")

    # killed: the show back within seconds
    before = unit(["NRestarts"]).get("NRestarts", "?")
    wait_for("after-title", "title", 30, keep=False, absent=True)
    _, status = driver.run("systemctl kill strikk-kiosk.service")
    killed = now()
    say(f"kill: systemctl kill (status {status})")
    at = wait_for("after-kill", "title", 120)
    after = unit(["NRestarts"]).get("NRestarts", "?")
    if at is not None:
        times["after-kill"] = at
        say(f"kill: the title back {at - killed:.1f} s after the kill (NRestarts {before} -> {after})")
        sound_state("after-kill")

    # a hang: the program stopped, the watchdog kills it and the unit starts again
    wait_for("after-title-2", "title", 30, keep=False, absent=True)
    before = unit(["NRestarts"]).get("NRestarts", "?")
    text, status = driver.run("pid=$(pgrep -u strikk-kiosk -x strikk) && kill -STOP $pid && echo $pid")
    stopped = now()
    say(f"hang: SIGSTOP to the program (pid {text.strip()}, status {status})")
    at = wait_for("after-hang", "title", 120)
    after = unit(["NRestarts", "Result"])
    text, _ = driver.run("journalctl -b -u strikk-kiosk.service -o cat --no-pager | "
                         "grep -i -E 'watchdog|abort|signal' | tail -5")
    for line in text.splitlines():
        say("journal: " + line)
    if at is not None:
        times["after-hang"] = at
        say(f"hang: the title back {at - stopped:.1f} s after the stop (NRestarts {before} -> "
            f"{after.get('NRestarts')})")

    # a reboot, and the show again
    driver.run("systemctl reboot", timeout=5)
    rebooted = now()
    say("reboot: systemctl reboot")
    wait_for("rebooting", "title", 120, keep=False, absent=True)
    at = wait_for("after-reboot", "title", 900)
    if at is not None:
        times["after-reboot"] = at
        say(f"reboot: the title {at - rebooted:.1f} s after the reboot command")
finally:
    # the guest's journal of this boot, for the diagnosis
    try:
        text, _ = driver.run("journalctl -b --no-pager -o short-monotonic", timeout=60)
        open(os.path.join(out, "journal.txt"), "w").write(text + "\n")
    except Exception:
        pass
    try:
        monitor.command("quit")
    except Exception:
        pass
    try:
        qemu.wait(timeout=30)
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.wait()
    shutil.rmtree(os.path.join(out, "shots"), ignore_errors=True)



def sound_check():
    """The first cycle's sound in QEMU's WAV: sound by the time the title was
    seen, then the music in every second of the cycle (34 s); the match with
    the title's sting is printed."""
    with wave.open(wav_path) as w:
        rate, channels, width, count = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
        data = w.readframes(count)
    say(f"sound: {count / rate:.1f} s in show.wav ({rate} Hz, {channels} channels, {8 * width} bits)")
    window = rate // 100
    onset = None
    for start in range(0, count - window, window):
        chunk = data[start * channels * width:(start + window) * channels * width]
        if max(abs(v) for v in struct.unpack(f"<{len(chunk) // 2}h", chunk)) > 300:
            onset = start / rate
            break
    if onset is None:
        fail("sound", "show.wav is silent")
        return
    # QEMU writes only while the guest's stream runs, and on its own clock,
    # which ran ahead of the wall clock under TCG: the title's moment in the
    # WAV is no more than where its length stood when the title was seen
    say(f"sound: the first sound {onset:.2f} s into show.wav; the title was seen at {title_wav:.2f} s of it")
    if onset > title_wav + 2:
        fail("sound", f"the first cycle was silent: the first sound at {onset:.2f} s of show.wav, "
                      f"after the title ({title_wav:.2f} s)")
    # the sting's waveform, reported: ALSA's underruns under TCG (the journal
    # has them) cut the sound into pieces that match the sample only by chance
    result = subprocess.run([frames, "sound", wav_path, os.path.join(media, "title.wav"), f"{onset:.3f}"],
                            capture_output=True, text=True).stdout.strip()
    say(f"sound: the title's sting against the first sound: {result}")
    levels = subprocess.run([frames, "levels", wav_path, f"{onset:.3f}", "1"],
                            capture_output=True, text=True).stdout.split("\n")
    db = [float(line.split()[2]) for line in levels if line.startswith("second ")]
    say(f"sound: dB per second from the first sound on: {' '.join(f'{d:.0f}' for d in db[:45])}")
    quiet = [i for i, d in enumerate(db[:34]) if d <= -45]
    if len(db) < 34 or quiet:
        fail("sound", f"no music in the seconds {quiet} of the first cycle ({len(db)} s from the first sound on)")


if times.get("title") is not None:
    sound_check()
with open(os.path.join(out, "times.txt"), "w") as f:
    for name, at in times.items():
        f.write(f"{name} {at:.1f}\n")
say(f"{len(failures)} check(s) failed: {' '.join(failures)}" if failures else "all checks passed")
sys.exit(1 if failures else 0)
