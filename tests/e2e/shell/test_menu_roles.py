"""System menu items by role on Linux: F11 toggles full screen, Ctrl+W is a close request
(the last window closing ends the program), Ctrl+Q quits; editing keys stay with the web view;
roles with no Linux equivalent are left out of the menu."""

import demo
import harness
from harness import PANEL_HOST, REPORT_JS, wait_until

FIELD = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>edit</title>
<input id="field" autofocus style="font-size:30px;width:500px">
<script>
const field = document.getElementById("field");
let seq = 0;
field.addEventListener("input", () => report({kind: "value", value: field.value, seq: ++seq}));
addEventListener("keydown", (e) => {
  if (e.ctrlKey && !e.shiftKey && e.key === "z") report({kind: "page-saw-ctrl-z"});
});
report({kind: "ready"});
</script>"""


def last_value(h):
    # Reports are separate requests and may arrive out of order on a loaded machine.
    values = [r for r in h.reports() if r.get("kind") == "value"]
    return max(values, key=lambda r: r["seq"])["value"] if values else None


def test(h):
    app = demo.start(h)
    h.wait_for_report(lambda r: r["kind"] == "embedded")
    win = demo.view_ready(h, app)

    h.key("F11", window=win)
    wait_until(lambda: h.is_fullscreen(win), what="F11 to make the window full screen")
    h.key("F11", window=win)
    wait_until(lambda: not h.is_fullscreen(win), what="F11 to leave full screen")

    # The menu as shown: open "Pencere" with the keyboard and look at it.
    h.key("F10", window=win)
    h.key("Right")
    h.screenshot("window-menu.png")
    h.key("Escape", "Escape")

    h.key("ctrl+w", window=win)
    assert app.wait() == 0, app.stderr()

    harness.log("editing keys reach the web view (and the page's own key handlers)")
    h.route("/edit", FIELD, host=PANEL_HOST)
    app = demo.start(h, "--url", f"https://{PANEL_HOST}/edit")
    h.wait_for_report(lambda r: r["kind"] == "ready")
    win = demo.view_ready(h, app)
    h.type_text("merhaba", window=win)
    wait_until(lambda: last_value(h) == "merhaba", what="the typed text")
    h.key("ctrl+a", "ctrl+x", window=win)
    wait_until(lambda: last_value(h) == "", what="Ctrl+A, Ctrl+X to cut the text")
    h.key("ctrl+v", window=win)
    wait_until(lambda: last_value(h) == "merhaba", what="Ctrl+V to paste it back")
    h.key("ctrl+z", window=win)
    h.wait_for_report(lambda r: r["kind"] == "page-saw-ctrl-z")
    # A menu item that names Ctrl+X never took the key from the page.
    assert "kes" not in demo.lines(app, "MENU"), demo.lines(app, "MENU")

    h.key("ctrl+q", window=win)
    assert app.wait() == 0, app.stderr()


harness.run(test)
