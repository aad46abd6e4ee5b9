"""New-window requests reach the window's new-window hook and open nothing: a Ctrl-click and
a middle click on a plain link (browsers open those in a new window), a target=_blank link,
and window.open(). A plain click is a navigation and goes to the navigation hook instead."""

import json

import demo
import harness
from harness import PANEL_HOST, REPORT_JS, wait_until

PAGE = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>links</title>
<style>
  body { margin: 0; font: 24px sans-serif; }
  a { display: block; width: 500px; height: 140px; margin: 0 0 20px 0; background: #cde; }
</style>
<a id="plain" href="https://PANEL/plain-target">plain link</a>
<a id="blank" href="https://PANEL/blank-target" target="_blank">target=_blank link</a>
<script>
const popup = window.open("https://PANEL/opened-by-script", "_blank", "left=40,top=30,width=320,height=240");
report({kind: "loaded"});
// The page sees a window that closes at once, never one that loads anything.
const started = Date.now();
const watch = setInterval(() => {
  if (!popup || popup.closed || Date.now() - started > 5000) {
    clearInterval(watch);
    report({kind: "popup", returned: !!popup, closed: !popup || popup.closed});
  }
}, 50);
</script>""".replace("PANEL", PANEL_HOST)


def test(h):
    h.route("/links", PAGE, host=PANEL_HOST)
    h.route("/plain-target", REPORT_JS + "<script>report({kind: 'plain-target'})</script>",
            host=PANEL_HOST)
    app = demo.start(h, "--url", f"https://{PANEL_HOST}/links")
    h.wait_for_report(lambda r: r["kind"] == "loaded")
    win = demo.view_ready(h, app)
    windows_before = app.windows()

    # window.open() at load: the "create" request, with the geometry it asked for.
    demo.wait_for_line(app, "NEW_WINDOW", f"https://{PANEL_HOST}/opened-by-script")
    [features] = [json.loads(f) for f in demo.lines(app, "NEW_WINDOW_FEATURES")]
    assert features == {"url": f"https://{PANEL_HOST}/opened-by-script", "x": 40, "y": 30,
                        "width": 320, "height": 240, "opener": True}, features
    popup = h.wait_for_report(lambda r: r["kind"] == "popup")
    assert popup["closed"], popup

    # The menu bar sits above the view; the first link covers view y 0-140.
    plain = (120, 90)
    blank = (120, 250)

    h.xdotool("mousemove", "--window", win, *plain, "keydown", "ctrl", "click", "1",
              "keyup", "ctrl")
    demo.wait_for_line(app, "NEW_WINDOW", f"https://{PANEL_HOST}/plain-target",
                       what="the Ctrl-click's new-window request")

    h.xdotool("mousemove", "--window", win, *plain, "click", "2")
    demo.wait_for_line(app, "NEW_WINDOW", f"https://{PANEL_HOST}/plain-target", count=2,
                       what="the middle click's new-window request")

    h.xdotool("mousemove", "--window", win, *blank, "click", "1")
    demo.wait_for_line(app, "NEW_WINDOW", f"https://{PANEL_HOST}/blank-target",
                       what="the target=_blank link's request")

    # None of them navigated the window or opened one.
    assert f"https://{PANEL_HOST}/plain-target" not in demo.lines(app, "NAVIGATE"), app.stdout()
    assert not h.requests("/plain-target") and not h.requests("/blank-target")
    assert not h.requests("/opened-by-script")
    assert app.windows() == windows_before, (app.windows(), windows_before)
    h.screenshot("links.png", window=win)

    # A plain click is a navigation, asked of the navigation hook.
    h.xdotool("mousemove", "--window", win, *plain, "click", "1")
    h.wait_for_report(lambda r: r["kind"] == "plain-target", what="the plain click to navigate")
    assert f"https://{PANEL_HOST}/plain-target" in demo.lines(app, "NAVIGATE"), app.stdout()
    assert len(demo.lines(app, "NEW_WINDOW")) == 4, demo.lines(app, "NEW_WINDOW")


harness.run(test)
