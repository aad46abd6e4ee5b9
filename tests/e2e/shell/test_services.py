"""Platform services and the application's life on the GTK backend: notifications and the
launcher badge over the session bus, idle time and the Downloads folder; closing the last
window ends the program, and so does SIGTERM (an exit request, status 0)."""

import json
import os
import signal

import demo
import harness
from harness import wait_until


def reports(app, name):
    return [r for r in (json.loads(p) for p in demo.lines(app, "REPORT")) if r.get("name") == name]


def test(h):
    app = demo.start(h, "--page", "services.html")
    [report] = wait_until(lambda: reports(app, "services"), what="the services page's report")
    assert "error" not in report, report
    assert report["services"]["downloads_dir"] == h.downloads, report
    # No input has reached the display since it started: the idle time is real, not 0.
    assert report["services"]["idle_seconds"] > 0, report

    notes = wait_until(lambda: len(h.notifications()) >= 2 and h.notifications(),
                       what="two notifications")
    first, second = notes[0], notes[1]
    assert (first["app_name"], first["summary"], first["body"]) == ("Korvanta", "Yeni sipariş", "Masa 4")
    assert (second["summary"], second["body"]) == ("Gövdesiz", ""), second
    assert first["hints"]["desktop-entry"] == "com.quendar.korvanta", first
    assert first["replaces_id"] == 0 and first["app_icon"] == "", first
    assert first["actions"] == [] and first["expire_timeout"] == -1, first

    updates = wait_until(lambda: len(h.badge_updates()) >= 2 and h.badge_updates(),
                         what="two badge updates")
    shown, cleared = updates[0], updates[1]
    assert shown["app_uri"] == "application://com.quendar.korvanta.desktop", shown
    assert shown["properties"] == {"count": 7, "count-visible": True}, shown
    assert shown["signatures"]["count"] == "x", shown
    assert shown["path"].startswith("/com/canonical/unity/launcherentry/"), shown
    assert cleared["properties"]["count-visible"] is False, cleared

    win = demo.view_ready(h, app)
    harness.log("closing the last window ends the program")
    h.close_window(win)
    assert app.wait() == 0, app.stderr()

    harness.log("SIGTERM is an exit request")
    again = demo.start(h, "--page", "services.html")
    wait_until(lambda: reports(again, "services"), what="the second run's report")
    again.signal(signal.SIGTERM)
    assert again.wait() == 0, again.stderr()


harness.run(test)
