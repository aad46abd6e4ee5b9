"""The program's life: closing "main" hides it, a second launch brings it back and exits, a
stale socket or two launches at once leave one running copy, and Quit saves window state
that the next start restores."""

import json
import os
import socket
import threading
import time

import harness
import harness.display
from harness import wait_until
from panel import serve_panel, start_on_panel, wait_loaded

IDENTIFIER = "com.quendar.korvanta"
SOCKET = "/tmp/com_quendar_korvanta_si.sock"


def state_file(h):
    return os.path.join(h.state_home, IDENTIFIER, ".window-state.json")


def frame_geometry(h, window):
    """(x, y) of the window's frame and (width, height) of its contents. xdotool counts the
    frame twice in a window's position; xwininfo reads it right."""
    info = h.run(["xwininfo", "-id", str(window)]).stdout
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    x = int(fields["Absolute upper-left X"]) - int(fields["Relative upper-left X"])
    y = int(fields["Absolute upper-left Y"]) - int(fields["Relative upper-left Y"])
    return (x, y, int(fields["Width"]), int(fields["Height"]))


def quit_app(h, app, window):
    h.key("ctrl+q", window=window)
    assert app.wait() == 0, app.stderr()


def stale_socket():
    """A socket file with nothing listening behind it, as a crashed copy leaves."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(SOCKET)
    s.close()
    assert os.path.exists(SOCKET)


def test(h):
    serve_panel(h)

    harness.log("a stale socket: the new copy removes it and runs")
    stale_socket()
    app, main = start_on_panel(h)
    assert app.running()

    harness.log("closing main hides it; the program keeps running")
    h.close_window(main)
    wait_until(lambda: not app.windows(), what="main to be hidden")
    time.sleep(0.5)  # a closing program would be gone by now; it must still run
    assert app.running(), app.stderr()

    harness.log("a second launch exits 0 and brings main back, focused")
    started = time.monotonic()
    second = h.start_app()
    assert second.wait(timeout=30) == 0, second.stderr()
    harness.log(f"the second copy exited after {time.monotonic() - started:.2f} s")
    shown = wait_until(lambda: app.windows(), what="main to show again")[0]
    assert shown == main, (shown, main)
    wait_until(lambda: h.active_window() == main, what="main to have the focus")
    assert len(app.windows()) == 1
    assert app.running()

    harness.log("Quit ends the program and writes the window-state file")
    quit_app(h, app, main)
    with open(state_file(h)) as f:
        saved = json.load(f)
    assert "main" in saved, saved
    assert saved["main"]["visible"] is True and saved["main"]["width"] > 0, saved

    harness.log("two launches at once: one survives, the other hands over and exits 0")
    pair = []
    threads = [threading.Thread(target=lambda n=n: pair.append(h.start_app(name=f"pair-{n}")))
               for n in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    ended = wait_until(lambda: [a for a in pair if not a.running()], timeout=60,
                       what="one of the two to hand over")
    assert len(ended) == 1 and ended[0].returncode == 0, [(a.name, a.returncode) for a in pair]
    survivor = next(a for a in pair if a.running())
    window = survivor.window(timeout=60)
    time.sleep(1)  # the other copy had its chance to come up
    assert survivor.running() and len(survivor.windows()) == 1
    quit_app(h, survivor, window)

    harness.log("the next start restores main at 1600x1000, (100, 80)")
    with open(state_file(h)) as f:
        saved = json.load(f)
    saved["main"] = {"width": 1600, "height": 1000, "x": 100, "y": 80, "prev_x": 100,
                     "prev_y": 80, "maximized": False, "visible": True, "decorated": True,
                     "fullscreen": False}
    with open(state_file(h), "w") as f:
        json.dump(saved, f, indent=2)
    restored, window = start_on_panel(h)
    wait_until(lambda: frame_geometry(h, window) == (100, 80, 1600, 1000), timeout=30,
               what="main's frame at (100, 80) around 1600x1000")
    quit_app(h, restored, window)
    with open(state_file(h)) as f:
        again = json.load(f)["main"]
    assert (again["x"], again["y"], again["width"], again["height"]) == (100, 80, 1600, 1000), again


# A 1600x1000 window with its frame at y 80 does not fit on a 1080-line screen, and openbox
# would push it up: give this test a taller screen.
harness.display.HEIGHT = 1200
harness.run(test)
