"""An embedded page (the local scheme) calls a native command through the bridge and gets the
reply; the window carries the desktop-entry id as its X11 class."""

import demo
import harness

EXPECTED = {"echo": {"text": "merhaba dünya"}}


def test(h):
    app = demo.start(h)
    report = h.wait_for_report(lambda r: r["kind"] == "embedded", what="the embedded page's report")
    assert report["error"] is None, report
    assert report["reply"] == EXPECTED, report

    calls = demo.invocations(app)
    assert len(calls) == 1, calls
    assert calls[0] == {"window": "main", "page": "app://localhost/index.html",
                        "args": {"text": "merhaba dünya"}}, calls

    win = demo.view_ready(h, app)
    wm_class = h.window_property(win, "WM_CLASS")
    assert '"com.quendar.korvanta"' in wm_class, wm_class
    h.screenshot("embedded.png", window=win)
    assert app.running()


harness.run(test)
