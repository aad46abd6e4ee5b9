"""Window events from the window manager reach the application: Resized with the new inner
size and Moved with the new outer position (physical pixels), Focused/Unfocused, and a close
from the window manager is a CloseRequested followed by Destroyed."""

import json

import demo
import harness
from harness import wait_until


def events(app, kind=None):
    out = [json.loads(p) for p in demo.lines(app, "WINDOW_EVENT")]
    return [e for e in out if kind is None or e["kind"] == kind]


def test(h):
    app = demo.start(h)
    win = demo.view_ready(h, app)
    wait_until(lambda: events(app, "focused"), what="the window to report its focus")
    # Built with center(): an 800x600 window in the middle of the 1920x1080 screen. The window
    # manager may report a provisional position (0, 0) before it places the window.
    wait_until(lambda: [e for e in events(app, "moved")
                        if abs(e["x"] - 560) <= 40 and abs(e["y"] - 240) <= 40],
               what="a Moved event near the screen's centre")
    assert events(app, "resized")[0] == {"window": "main", "kind": "resized",
                                        "width": 800, "height": 600}, events(app)

    h.xdotool("windowsize", "--sync", win, 700, 520)
    wait_until(lambda: [e for e in events(app, "resized") if (e["width"], e["height"]) == (700, 520)],
               what="a Resized event with 700x520")

    before = events(app, "moved")[-1] if events(app, "moved") else None
    h.xdotool("windowmove", "--sync", win, 100, 120)
    wait_until(lambda: events(app, "moved") and events(app, "moved")[-1] != before,
               what="a Moved event")
    x, y, _, _ = h.window_geometry(win)
    moved = events(app, "moved")[-1]
    # The outer position is the frame's corner: at or above and left of the contents.
    assert moved["x"] <= x and moved["y"] <= y and moved["x"] >= 100 - 10, (moved, x, y)

    h.close_window(win)
    assert app.wait() == 0, app.stderr()
    kinds = [e["kind"] for e in events(app)]
    assert "close-requested" in kinds and kinds[-1] == "destroyed", kinds
    assert kinds.count("destroyed") == 1, kinds


harness.run(test)
