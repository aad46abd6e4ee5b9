"""Another user's file, symlink or listening socket at the shared socket path in /tmp does not
switch single instance off: two launches still hand over (through a folder of the user's own),
the planted thing stays where it is, and a planted listener is sent nothing."""

import os
import subprocess
import sys

import harness
from harness import wait_until
from panel import loads, serve_panel

SOCKET = "/tmp/com_quendar_korvanta_si.sock"
NOBODY = 65534

# Run as the other user: listens at the path and writes whatever it is sent to stdout.
LISTENER = r"""
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
s.listen(8)
sys.stderr.write("listening\n"); sys.stderr.flush()
while True:
    c, _ = s.accept()
    while True:
        data = c.recv(4096)
        if not data:
            break
        sys.stdout.buffer.write(data); sys.stdout.flush()
    c.close()
"""


def plant(kind):
    """Leaves something of uid 65534 at SOCKET; returns the listener process, if any."""
    if kind == "file":
        with open(SOCKET, "w") as f:
            f.write("not a socket")
        os.chown(SOCKET, NOBODY, NOBODY)
    elif kind == "symlink":
        os.symlink("/tmp/somewhere-else.sock", SOCKET)
        os.lchown(SOCKET, NOBODY, NOBODY)
    else:
        listener = subprocess.Popen([sys.executable, "-c", LISTENER, SOCKET], user=NOBODY,
                                    group=NOBODY, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert listener.stderr.readline() == b"listening\n", listener.stderr.read()
        return listener
    return None


def load_count(h, path):
    return len(loads(h, path))


def wait_new_load(h, path, before):
    wait_until(lambda: load_count(h, path) > before, timeout=60, what=f"{path} to load")


def hand_over(h, link, path, name):
    """A second launch with `link` exits 0, and the running copy loads `path`."""
    before = load_count(h, path)
    second = h.start_app(args=[link], name=name)
    assert second.wait(timeout=60) == 0, second.stderr()
    wait_new_load(h, path, before)


def test(h):
    serve_panel(h, paths=("/panel", "/takvim", "/gorevler"))
    for kind in ("file", "symlink", "socket"):
        harness.log(f"another user's {kind} at {SOCKET}")
        listener = plant(kind)
        planted = os.lstat(SOCKET)
        before = load_count(h, "/panel")
        app = h.start_app(name=f"first-{kind}")
        wait_new_load(h, "/panel", before)
        main = app.window(timeout=60)

        hand_over(h, "korvanta://takvim", "/takvim", f"second-{kind}")
        assert app.running() and len(app.windows()) == 1
        now = os.lstat(SOCKET)
        assert (now.st_ino, now.st_uid) == (planted.st_ino, NOBODY), "the planted file was touched"

        if kind == "file":
            harness.log("the file goes while the copy runs: the next launch still finds it")
            os.unlink(SOCKET)
            hand_over(h, "korvanta://gorevler", "/gorevler", "third-file")
            assert not os.path.exists(SOCKET)
            assert app.running() and len(app.windows()) == 1
        else:
            os.unlink(SOCKET)

        h.key("ctrl+q", window=main)
        assert app.wait() == 0, app.stderr()
        if listener:
            listener.kill()
            sent = listener.communicate()[0]
            assert sent == b"", f"the other user's listener was sent {sent!r}"


harness.run(test)
