#!/usr/bin/python3
"""KWin over its D-Bus session: a screenshot of the whole workspace as a binary
PPM (`kwin.py shoot FILE`), or the close request of the window titled strikk,
as its close button sends it (`kwin.py close`). Debian's own Python, which
python3-dbus belongs to."""
import os
import sys
import tempfile
import threading

import dbus

WAIT_S = 10  # for KWin's answer to any request


def shoot(path):
    """The workspace in device pixels; KWin writes QImage rows (B, G, R, A)."""
    bus = dbus.SessionBus()
    shooter = bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2")
    r, w = os.pipe()
    chunks = []

    def read():
        while True:
            b = os.read(r, 1 << 20)
            if not b:
                break
            chunks.append(b)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        info = shooter.CaptureWorkspace({"native-resolution": True}, dbus.types.UnixFd(w),
                                        dbus_interface="org.kde.KWin.ScreenShot2", timeout=WAIT_S)
    finally:
        os.close(w)
    # KWin writes the picture from a thread of its own and may keep the pipe
    # open without ever writing: a shot that does not come is a failed shot
    reader.join(WAIT_S)
    if reader.is_alive():
        sys.exit(f"no screenshot within {WAIT_S} s")
    os.close(r)
    data = b"".join(chunks)
    width, height, stride = int(info["width"]), int(info["height"]), int(info["stride"])
    if len(data) < stride * height:
        sys.exit(f"the screenshot has {len(data)} bytes, want {stride * height}")
    out = bytearray(width * height * 3)
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        line = memoryview(out)[y * width * 3:(y + 1) * width * 3]
        line[0::3], line[1::3], line[2::3] = row[2::4], row[1::4], row[0::4]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(out)


def close():
    """A KWin script that asks the window to close, loaded, run and unloaded."""
    bus = dbus.SessionBus()
    name = f"strikk-close-{os.getpid()}"
    with tempfile.NamedTemporaryFile("w", suffix=".js") as js:
        js.write('for (const c of workspace.clientList()) if (c.caption === "strikk") c.closeWindow();\n')
        js.flush()
        script = bus.call_blocking("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss",
                                   (js.name, name), timeout=WAIT_S)
        bus.call_blocking("org.kde.KWin", f"/{script}", "org.kde.kwin.Script", "run", "", (), timeout=WAIT_S)
    bus.call_blocking("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "s", (name,),
                      timeout=WAIT_S)


if __name__ == "__main__":
    if sys.argv[1:2] == ["shoot"] and len(sys.argv) == 3:
        shoot(sys.argv[2])
    elif sys.argv[1:] == ["close"]:
        close()
    else:
        sys.exit("usage: kwin.py shoot FILE | close")
