"""Extra windows: window.open of a panel address opens "p-1" on exactly that address, a
target=_blank link to a panel page "p-2"; window.open of another https address goes to the
default handler and opens no window. The labels are read back from the window-state file
written at exit."""

import json
import os

import harness
from harness import OTHER_HOST, PANEL_HOST, wait_until
from startup_pages import LOADED, PANEL, loads, page, wait_loaded

FIRST = f"{PANEL}/birinci?a=1#ilk"
SECOND = f"{PANEL}/ikinci?b=2#son"
OUTSIDE = f"https://{OTHER_HOST}/dis?x=1"

MAIN_BODY = f'<a id="link" href="{SECOND}" target="_blank">ikinci</a>'
MAIN_SCRIPT = LOADED + """
window.addEventListener("keydown", (e) => {
  if (e.key === "1") window.open("%(first)s");
  if (e.key === "2") document.getElementById("link").click();
  if (e.key === "3") { window.open("%(outside)s"); report({kind: "outside"}); }
});
""" % {"first": FIRST, "outside": OUTSIDE}


def test(h):
    h.route("/panel", page(MAIN_SCRIPT, MAIN_BODY), host=PANEL_HOST)
    for path in ("/birinci", "/ikinci"):
        h.route(path, page(LOADED, title=path), host=PANEL_HOST)
    h.route("/", page(LOADED), host=OTHER_HOST, prefix=True)

    app = h.start_app()
    main = app.window(timeout=60)
    wait_loaded(h, f"{PANEL}/panel")

    harness.log("window.open of a panel address")
    h.key("1", window=main)
    wait_loaded(h, FIRST)
    wait_until(lambda: len(app.windows()) == 2, what="a second window")
    extra = [w for w in app.windows() if w != main][0]
    _, _, width, height = h.window_geometry(extra)
    assert width == 1360, (width, height)

    harness.log("a target=_blank link to a panel page")
    h.key("2", window=main)
    wait_loaded(h, SECOND)
    wait_until(lambda: len(app.windows()) == 3, what="a third window")

    harness.log("window.open of another address goes outside")
    h.key("3", window=main)
    h.wait_for_report(lambda r: r["kind"] == "outside")
    wait_until(lambda: OUTSIDE in h.opened_urls(), what="the default handler to get it")
    assert h.opened_urls() == [OUTSIDE], h.opened_urls()
    assert not h.requests(host=OTHER_HOST), h.requests(host=OTHER_HOST)
    assert len(app.windows()) == 3, app.windows()
    # The main window kept its page.
    assert [r["href"] for r in loads(h)] == [f"{PANEL}/panel", FIRST, SECOND], loads(h)
    h.screenshot("three-windows.png")

    harness.log("quit, and read the labels back from the window-state file")
    h.key("ctrl+q", window=main)
    assert app.wait(30) == 0, app.returncode
    path = os.path.join(h.state_home, "com.quendar.korvanta", ".window-state.json")
    with open(path) as f:
        labels = sorted(json.load(f))
    assert labels == ["main", "p-1", "p-2"], labels


harness.run(test)
