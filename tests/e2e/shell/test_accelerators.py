"""Menu accelerators run before the web view sees the key and match the key, not one keysym:
Ctrl+Shift+3 arrives as Shift+numbersign on a US layout, and Ctrl+= is the plain '=' key."""

import demo
import harness
from harness import wait_until


def test(h):
    app = demo.start(h)
    h.wait_for_report(lambda r: r["kind"] == "embedded")
    win = demo.view_ready(h, app)

    h.key("ctrl+shift+3", window=win)
    demo.wait_for_line(app, "MENU", "uc", what="Ctrl+Shift+3 to reach its menu item")

    h.key("ctrl+equal", window=win)
    demo.wait_for_line(app, "MENU", "yakinlas", what="Ctrl+= to reach its menu item")

    # Keys no item names do nothing of the menu's.
    h.key("ctrl+shift+4", "ctrl+3", window=win)
    h.key("ctrl+shift+3", window=win)
    demo.wait_for_line(app, "MENU", "uc", count=2)
    assert demo.lines(app, "MENU") == ["uc", "yakinlas", "uc"], demo.lines(app, "MENU")


harness.run(test)
