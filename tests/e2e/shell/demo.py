"""shell-demo under the harness: start it and read what it prints."""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import harness  # noqa: E402
from harness import wait_until  # noqa: E402


def start(h, *args):
    exe = h.exes.get("shell-demo")
    if not exe:
        raise AssertionError("no --exe shell-demo=PATH given")
    return h.start_app(exe, list(args))


def lines(demo, kind):
    """The demo's stdout lines of one kind ('INVOKE', 'NEW_WINDOW', …), payload only."""
    out = []
    for line in demo.stdout().splitlines():
        head, _, rest = line.partition(" ")
        if head == kind:
            out.append(rest)
    return out


def invocations(demo):
    """Every native call of the echo command: dicts with window, page and args."""
    return [json.loads(rest.split(" ", 1)[1]) for rest in lines(demo, "INVOKE")]


def wait_for_line(demo, kind, payload=None, count=1, what=None):
    def found():
        seen = [p for p in lines(demo, kind) if payload is None or p == payload]
        return seen if len(seen) >= count else None

    return wait_until(found, what=what or f"{kind} {payload or ''} x{count} from shell-demo")


def view_ready(h, demo):
    """The demo's window once the page inside has painted something."""
    win = demo.window()
    h.activate_window(win)
    x, y, w, height = h.window_geometry(win)
    wait_until(lambda: h.count_colors(win, (0, 40, w, 120)) > 2, what="the page to be painted")
    return win
