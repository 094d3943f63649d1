#!/usr/bin/python3
"""KWin's scripts over its D-Bus session: the close request of the window titled
strikk, as its close button sends it (`kwin.py close`), or its full screen
switched on or off by KWin (`kwin.py full on|off`). Debian's own Python, which
python3-dbus belongs to."""
import os
import sys
import tempfile
from xml.etree import ElementTree

import dbus

WAIT_S = 10  # for KWin's answer to any request


def run_script(source):
    """A KWin script loaded, run and unloaded. Its object is /Scripting/Script<id>
    on KWin 6 and /<id> on KWin 5: the one /Scripting lists as its child."""
    bus = dbus.SessionBus()
    name = f"strikk-{os.getpid()}"
    with tempfile.NamedTemporaryFile("w", suffix=".js") as js:
        js.write(source)
        js.flush()
        script = bus.call_blocking("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss",
                                   (js.name, name), timeout=WAIT_S)
        xml = bus.call_blocking("org.kde.KWin", "/Scripting", "org.freedesktop.DBus.Introspectable", "Introspect",
                                "", (), timeout=WAIT_S)
        children = {node.get("name") for node in ElementTree.fromstring(str(xml)).findall("node")}
        path = f"/Scripting/Script{script}" if f"Script{script}" in children else f"/{script}"
        bus.call_blocking("org.kde.KWin", path, "org.kde.kwin.Script", "run", "", (), timeout=WAIT_S)
    bus.call_blocking("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "s", (name,),
                      timeout=WAIT_S)


def on_window(action):
    """A script doing `action` (JavaScript on `w`) to the window titled strikk;
    KWin 6 lists windows by windowList, KWin 5 by clientList."""
    run_script("const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
               f"for (const w of windows) if (w.caption === \"strikk\") {{ {action} }}\n")


if __name__ == "__main__":
    if sys.argv[1:] == ["close"]:
        on_window("w.closeWindow();")
    elif sys.argv[1:2] == ["full"] and sys.argv[2:] in (["on"], ["off"]):
        on_window(f"w.fullScreen = {'true' if sys.argv[2] == 'on' else 'false'};")
    else:
        sys.exit("usage: kwin.py close | full on|off")
