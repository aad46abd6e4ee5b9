"""The start page opens the panel: it shows while the panel answers, then the panel replaces
it (going back does not return to it). The panel may ask for the version, and navigation to
the sign-in host is cancelled with the profile page opened outside."""

import threading

import harness
from harness import PANEL_HOST, SIGNIN_HOST, wait_until
from startup_pages import (BACKGROUND, BUTTON, LOADED, MARK, PANEL, STAR, TEXT,
                           half_over_background, histogram, loads, page, pixels_near, wait_loaded)

PANEL_SCRIPT = LOADED + """
report({kind: "version", value: await call("plugin:app|version", {}),
        api: await window.__SHELL__.app.getVersion()});
if (!sessionStorage.getItem("back")) {
  sessionStorage.setItem("back", "1");
  // Nothing lies behind the panel: the start page replaced itself.
  history.back();
  setTimeout(() => report({kind: "stayed", href: location.href}), 3000);
}
window.addEventListener("keydown", (e) => {
  if (e.key === "g") {
    location.href = "https://%(signin)s/o/oauth2/auth?client_id=korvanta";
    setTimeout(() => report({kind: "after-signin", href: location.href}), 3000);
  }
});
""" % {"signin": SIGNIN_HOST}


def start_page_painted(h, win):
    """The screenshot's path once the mark shows, else None."""
    shot = h.screenshot("start-page.png", window=win)
    return shot if pixels_near(histogram(h, shot), MARK, 50) > 1500 else None


def test(h):
    release = threading.Event()

    def panel(request):
        # Held back, so the start page stays on screen for its picture.
        release.wait(90)
        return page(PANEL_SCRIPT)

    h.route("/panel", handler=panel, host=PANEL_HOST)
    h.route("/", page("report({kind: 'signin-page'})"), host=SIGNIN_HOST, prefix=True)

    app = h.start_app()
    win = app.window(timeout=60)
    harness.log("the start page asked for the panel")
    request = h.wait_for_request("/panel", host=PANEL_HOST, timeout=60)
    assert request.target == "/panel", request.target

    harness.log("the start page shows its opening state")
    x, y, width, height = h.window_geometry(win)
    harness.log(f"main window: {width}x{height} at {x},{y}")
    assert width == 1360, (width, height)
    shot = wait_until(lambda: start_page_painted(h, win), timeout=60,
                      what="the start page to paint")
    colours = histogram(h, shot)
    assert pixels_near(colours, BACKGROUND, 2) > width * height // 2, "the page background"
    assert pixels_near(colours, TEXT, 2) > 100, "the heading"
    assert pixels_near(colours, BUTTON, 6) == 0, "the offline block is hidden"
    # The mark pulses: one frame lies between full strength and opacity .8.
    assert pixels_near(colours, STAR, 40) > 300, "the star"
    # Only the mark's antialiased edge may pass through the offline state's half strength.
    assert pixels_near(colours, half_over_background(MARK), 3) < 500, "not the offline mark"

    release.set()
    load = wait_loaded(h, f"{PANEL}/panel")
    assert load["history"] == 1, load

    harness.log("the panel may ask for the version")
    version = h.wait_for_report(lambda r: r["kind"] == "version")
    assert version["value"] == {"ok": True, "value": "2.5.0"}, version
    assert version["api"] == "2.5.0", version

    harness.log("going back stays on the panel")
    stayed = h.wait_for_report(lambda r: r["kind"] == "stayed", timeout=30)
    assert stayed["href"] == f"{PANEL}/panel", stayed
    assert len(h.requests("/panel", host=PANEL_HOST)) == 1, h.requests("/panel")
    assert len(loads(h)) == 1, loads(h)
    h.screenshot("panel.png", window=win)

    harness.log("the sign-in host is cancelled and the profile opens outside")
    h.key("g", window=win)
    after = h.wait_for_report(lambda r: r["kind"] == "after-signin", timeout=30)
    assert after["href"] == f"{PANEL}/panel", after
    wait_until(lambda: f"{PANEL}/profil" in h.opened_urls(), what="the profile page outside")
    assert h.opened_urls() == [f"{PANEL}/profil"], h.opened_urls()
    # The GTK backend asks the hook at the response (subframes are told apart only there), so
    # the request may go out; the page must never show.
    assert not [r for r in h.reports() if r.get("kind") == "signin-page"], h.reports()
    assert len(windows := app.windows()) == 1, windows


harness.run(test)
