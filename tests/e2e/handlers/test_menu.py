"""The application menu on korvanta-e2e, driven by its shortcuts: go to a section, open the
page in the browser, zoom; and a look at the menu bar with "Görünüm" open."""

import harness
from harness import PANEL_HOST, wait_until
from panel import LOADED, page, serve_panel, start_on_panel, wait_loaded

# The page reports its viewport whenever it changes: page zoom shrinks the CSS viewport.
VIEWPORT = LOADED + """
let last = "";
for (;;) {
  const now = JSON.stringify({width: window.innerWidth, ratio: window.devicePixelRatio});
  if (now !== last) {
    last = now;
    report(Object.assign({kind: "viewport"}, JSON.parse(now)));
  }
  await new Promise((done) => setTimeout(done, 100));
}
"""


def viewports(h):
    return [r for r in h.reports() if r.get("kind") == "viewport"]


def test(h):
    h.route("/panel", page(VIEWPORT), host=PANEL_HOST)
    serve_panel(h, paths=("/gorevler", "/gorev-takvimi"))
    app, main = start_on_panel(h)
    h.activate_window(main)
    start = wait_until(lambda: viewports(h), what="the first viewport report")[-1]

    harness.log(f"viewport at zoom 1: {start}")

    harness.log("Ctrl+Shift+O hands the page's address to the default handler")
    h.key("ctrl+shift+o", window=main)
    wait_until(lambda: h.opened_urls() == [f"https://{PANEL_HOST}/panel"],
               what="the default handler to get the page's address")

    harness.log("Ctrl+= zooms the page in, Ctrl+0 back to actual size")
    h.key("ctrl+equal", window=main)
    zoomed = wait_until(lambda: [v for v in viewports(h) if v["width"] < start["width"]],
                        what="the page to zoom in")[-1]
    harness.log(f"viewport at zoom 1.1: {zoomed}")
    # The CSS viewport shrinks by the zoom factor (within a pixel of rounding).
    assert abs(zoomed["width"] * 1.1 - start["width"]) <= 2, (start, zoomed)

    h.key("ctrl+0", window=main)
    wait_until(lambda: viewports(h)[-1]["width"] == start["width"], what="actual size again")


    harness.log("the menu bar with Görünüm open")
    h.key("F10", window=main)
    h.key("Right", "Right", "Right")
    # The open submenu is a window of its own: wait until it has been painted.
    popup = wait_until(lambda: [w for w in app.windows() if w != main], what="the open menu")[0]
    wait_until(lambda: h.count_colors(window=popup) > 4, what="the open menu to be painted")
    harness.log(f"screenshot: {h.screenshot('menu-gorunum.png')}")
    h.key("Escape", "Escape")
    wait_until(lambda: app.windows() == [main], what="the menu to close")

    harness.log("Ctrl+2 goes to the tasks, Ctrl+Shift+3 to the task calendar")
    h.key("ctrl+2", window=main)
    wait_loaded(h, "/gorevler")
    h.key("ctrl+shift+3", window=main)
    wait_loaded(h, "/gorev-takvimi")
    assert len(app.windows()) == 1


harness.run(test)
