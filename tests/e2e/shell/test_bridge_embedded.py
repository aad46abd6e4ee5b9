"""An embedded page (the local scheme) calls a native command through the bridge and gets the
reply; the window carries the desktop-entry id as its X11 class; the web process is sandboxed;
the configured content security policy reaches embedded pages."""

import os
import signal
import time

import demo
import harness
from harness import wait_until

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

    # Remote content: the web process runs inside WebKit's bubblewrap sandbox.
    comms = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            comms.append(open(f"/proc/{pid}/comm").read().strip())
        except OSError:
            pass
    assert "bwrap" in comms and "WebKitWebProces" in comms, comms

    harness.log("a web process that dies is reported and the page loaded again")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if open(f"/proc/{pid}/comm").read().strip() == "WebKitWebProces":
                os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass
    app.wait_for_output("the web process of window 'main' ended (crashed)")
    wait_until(lambda: len(demo.invocations(app)) == 2, what="the reloaded page's call")
    app.stop()

    harness.log("the configured content security policy reaches the page; the bridge still works")
    reported = len([r for r in h.reports() if r.get("kind") == "embedded"])
    strict = demo.start(h, "--csp", "default-src 'self'; script-src 'self' 'unsafe-inline'; "
                        "connect-src 'none'")
    demo.wait_for_line(strict, "INVOKE", what="the call under the strict policy")
    demo.view_ready(h, strict)
    time.sleep(1.0)  # the page reports right after its reply; give a refused fetch time to show
    # connect-src 'none' stopped the page's report to the panel.
    assert len([r for r in h.reports() if r.get("kind") == "embedded"]) == reported, h.reports()


harness.run(test)
