"""A second launch hands its link over before it touches a display or starts any WebKit
process: with a display, without one, and with a display that records whether anyone came. It
never loads GTK or WebKit either: the running copy loaded them with the backend's module."""

import glob
import json
import os
import socket
import sys

import harness
from harness import wait_until
from panel import serve_panel, start_on_panel, wait_loaded

HERE = os.path.dirname(os.path.abspath(__file__))
# A display number no X server here uses; the test listens on its names itself.
TRAP_DISPLAY = 77
# What the GTK backend brings in; only a copy that opens a window loads them.
GTK_LIBRARIES = ("libkorvanta-gtk.so", "libgtk-3.so", "libwebkit2gtk-4.1.so",
                 "libjavascriptcoregtk-4.1.so")


def hand_over(h, link, name, unset_display=False, display=None, loader_log=None):
    """Starts a second copy with `link` under descendants.py; returns the names of the
    processes it left behind, once it has exited 0. With `loader_log`, the dynamic loader
    writes what it loads to <loader_log>.<pid>."""
    program = [h.app, link]
    if unset_display:
        program = ["/usr/bin/env", "-u", "DISPLAY", *program]
    env = {"DISPLAY": display} if display else {}
    if loader_log:
        env.update(LD_DEBUG="files", LD_DEBUG_OUTPUT=loader_log)
    second = h.start_app(exe=sys.executable, args=[os.path.join(HERE, "descendants.py"), *program],
                         env_extra=env, name=name)
    assert second.wait(timeout=60) == 0, second.stderr()
    result = json.loads(second.stdout().strip().splitlines()[-1])
    assert result["rc"] == 0, (result, second.stderr())
    return result["descendants"]


def trap_display():
    """Listening sockets at both names an X client tries for display :77 (the abstract one
    first, then the file): a connection stays in the backlog even after its client is gone."""
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    traps = []
    for address in ("\0/tmp/.X11-unix/X%d" % TRAP_DISPLAY, "/tmp/.X11-unix/X%d" % TRAP_DISPLAY):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(address)
        s.listen(16)
        s.setblocking(False)
        traps.append(s)
    return traps


def visitors(traps):
    count = 0
    for s in traps:
        while True:
            try:
                s.accept()[0].close()
                count += 1
            except BlockingIOError:
                break
    return count


def test(h):
    serve_panel(h, paths=("/panel", "/takvim", "/gorevler", "/bildirimler"))
    app, main = start_on_panel(h)

    harness.log("with a display: hands over, starts nothing")
    left = hand_over(h, "korvanta://takvim", "second-display")
    wait_loaded(h, "/takvim")
    assert left == [], f"the second copy started processes: {left}"

    harness.log("without DISPLAY: hands over just the same, and loads neither GTK nor WebKit")
    loader_log = os.path.join(h.root, "second-loader")
    left = hand_over(h, "korvanta://gorevler", "second-no-display", unset_display=True,
                     loader_log=loader_log)
    wait_loaded(h, "/gorevler")
    assert left == [], f"the second copy started processes: {left}"
    logs = glob.glob(loader_log + ".*")
    loaded = ""
    for path in logs:
        with open(path, errors="replace") as f:
            loaded += f.read()
    assert os.path.basename(h.app) in loaded, f"no loader log of the second copy in {logs}"
    assert not [lib for lib in GTK_LIBRARIES if lib in loaded], \
        f"the second copy loaded {[lib for lib in GTK_LIBRARIES if lib in loaded]}"
    with open(f"/proc/{app.pid}/maps") as f:
        assert "libkorvanta-gtk.so" in f.read(), "the running copy has no GTK backend module"

    harness.log("with a display that records visitors: nobody connects to it")
    traps = trap_display()
    left = hand_over(h, "korvanta://bildirimler", "second-trap", display=f":{TRAP_DISPLAY}")
    wait_loaded(h, "/bildirimler")
    assert left == [], f"the second copy started processes: {left}"
    assert visitors(traps) == 0, "the second copy opened the display"

    assert app.running() and len(app.windows()) == 1
    h.key("ctrl+q", window=main)
    assert app.wait() == 0, app.stderr()


harness.run(test)
