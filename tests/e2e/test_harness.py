"""Proves the harness itself, with WebKitGTK's MiniBrowser standing in for the
app: names, CA trust and TLS, display and input, session-bus recorders, the
default URL handler and online/offline switching."""

import json
import os
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import MINIBROWSER, PANEL_HOST, PANEL_URL, REPORT_JS, wait_until  # noqa: E402

PAGE = REPORT_JS + """<title>e2e page</title><h1>Korvanta e2e</h1>
<script>
report({event: 'load', url: location.href, online: navigator.onLine});
addEventListener('online', () => report({event: 'online', online: navigator.onLine}));
addEventListener('offline', () => report({event: 'offline', online: navigator.onLine}));
</script>"""

# Asks GIO, as the app will, whether the network is up.
NETWORK_AVAILABLE = ("from gi.repository import Gio;"
                     "print(Gio.NetworkMonitor.get_default().get_network_available())")

# Fetches a URL with OpenSSL's default trust (what curl and Python use).
FETCH = """import sys, urllib.request
try:
    print(urllib.request.urlopen(sys.argv[1], timeout=20).read().decode())
except Exception as e:
    print("ERROR", e)
"""


def step(name):
    harness.log(f"-- {name}")


def server_routing(h):
    """The server answers what a test registered, and only for the host asked."""
    h.route("/latest.json", {"version": "9.9.9"}, host=harness.DOWNLOAD_HOST)
    h.route("/latest.json", "panel", content_type="text/plain", host=PANEL_HOST)
    h.route("/files/", prefix=True, host=harness.DOWNLOAD_HOST,
            handler=lambda req: harness.Response((b"part%d" % i for i in range(3)),
                                                 content_type="application/octet-stream"))
    h.route("/echo", method="POST",
            handler=lambda req: (201, {"X-Seen": req.host, "Content-Type": "text/plain"}, req.body))

    def get(url, data=None, headers=None):
        r = urllib.request.Request(url, data=data, headers=headers or {})
        try:
            with urllib.request.urlopen(r, timeout=20) as resp:
                return resp.status, dict(resp.headers), resp.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    dl = f"https://{harness.DOWNLOAD_HOST}"
    assert json.loads(get(dl + "/latest.json")[2]) == {"version": "9.9.9"}
    assert get(f"https://{PANEL_HOST}/latest.json")[2] == b"panel"
    assert get(f"https://{harness.OTHER_HOST}/latest.json")[0] == 404
    status, headers, body = get(dl + "/files/korvanta-9.9.9.tar.gz")
    assert (status, body, headers.get("Transfer-Encoding")) == (200, b"part0part1part2", "chunked")
    # A chunked upload, as fetch() with a stream body sends it.
    status, headers, body = get(f"https://{harness.SITE_HOST}/echo", data=iter([b"ab", b"cd"]),
                                headers={"Transfer-Encoding": "chunked"})
    assert (status, headers["X-Seen"], body) == (201, harness.SITE_HOST, b"abcd"), (status, headers, body)
    seen = h.requests("/files/korvanta-9.9.9.tar.gz", host=harness.DOWNLOAD_HOST)
    assert len(seen) == 1 and seen[0].scheme == "https" and seen[0].sni == harness.DOWNLOAD_HOST, seen


def test(h):
    t0 = time.monotonic()
    h.route("/", PAGE)
    h.route("/other-port", PAGE, port=8443)

    step("isolation")
    links = h.run(["ip", "-o", "link"]).stdout.splitlines()
    assert [line.split(":")[1].strip() for line in links] == ["lo"], links
    assert PANEL_HOST in open("/etc/hosts").read()

    step("MiniBrowser loads the panel over HTTPS, trusting only the test CA")
    browser = h.start_app(MINIBROWSER, ["--enable-sandbox", PANEL_URL])
    req = h.wait_for_request("/", host=PANEL_HOST)
    assert (req.scheme, req.port, req.sni) == ("https", 443, PANEL_HOST), req.to_dict()
    load = h.wait_for_report(lambda r: r["event"] == "load")
    assert load == {"event": "load", "url": PANEL_URL, "online": True}, load
    harness.log(f"page loaded and reported after {time.monotonic() - t0:.1f} s")

    step("WebKit's bubblewrap sandbox runs as root in the namespace")
    comms = [open(f"/proc/{p}/comm").read().strip() for p in os.listdir("/proc") if p.isdigit()]
    assert "bwrap" in comms and "WebKitWebProces" in comms, comms

    step("window, screenshot")
    win = browser.window()
    x, y, w, hgt = h.window_geometry(win)
    assert w > 200 and hgt > 200, (x, y, w, hgt)
    wait_until(lambda: h.active_window() == win, what="the browser window to have focus")
    # The page area (below MiniBrowser's toolbar) is blank until WebKit paints the heading.
    wait_until(lambda: h.count_colors(win, (0, 60, w, 100)) > 2, what="the page to be painted")
    shot = h.screenshot("browser.png", window=win)
    assert os.path.getsize(shot) > 1000
    h.screenshot("screen.png")

    step("typing: the same host on port 8443")
    h.key("ctrl+l", window=win)
    h.type_text(f"https://{PANEL_HOST}:8443/other-port")
    h.key("Return")
    req = h.wait_for_request("/other-port")
    assert (req.scheme, req.port) == ("https", 8443)
    h.wait_for_report(lambda r: r["url"] == f"https://{PANEL_HOST}:8443/other-port")

    step("offline and back, as GIO and the page (still on port 8443) see it")
    available = lambda: h.run(["/usr/bin/python3", "-c", NETWORK_AVAILABLE]).stdout.strip()
    assert available() == "True"
    h.set_online(False)
    assert available() == "False"
    t = time.monotonic()
    h.wait_for_report(lambda r: r["event"] == "offline" and r["online"] is False)
    harness.log(f"page saw offline after {time.monotonic() - t:.1f} s")
    h.set_online(True)
    assert available() == "True"
    t = time.monotonic()
    h.wait_for_report(lambda r: r["event"] == "online" and r["online"] is True)
    harness.log(f"page saw online after {time.monotonic() - t:.1f} s")

    step("a certificate from another CA is refused (WebKit and OpenSSL)")
    h.server.listen(9443, cert=(h.untrusted_cert_pem, h.untrusted_key_pem))
    h.route("/untrusted", PAGE)
    h.key("ctrl+l", window=win)
    h.type_text(f"https://{PANEL_HOST}:9443/untrusted")
    h.key("Return")
    wait_until(lambda: [f for f in h.server.tls_failures() if f["port"] == 9443],
               what="WebKit to reject the untrusted certificate")
    fetch = lambda url: h.run(["/usr/bin/python3", "-c", FETCH, url]).stdout.strip()
    assert fetch(f"https://{PANEL_HOST}:9443/untrusted").startswith("ERROR")
    assert "Korvanta e2e" in fetch(f"https://{PANEL_HOST}/"), "OpenSSL does not trust the test CA"
    assert "Korvanta e2e" in fetch(f"http://{PANEL_HOST}/"), "plain HTTP on port 80"
    assert "Korvanta e2e" in fetch(f"https://{PANEL_HOST}:8443/other-port")
    assert "Korvanta e2e" in fetch("https://[::1]/"), "IPv6 listener or IP SAN"
    assert not h.requests("/untrusted"), "a request got through an untrusted handshake"
    assert h.server.errors() == []

    step("server routing by host, port and path")
    server_routing(h)

    step("notifications")
    out = h.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                 "--object-path", "/org/freedesktop/Notifications",
                 "--method", "org.freedesktop.Notifications.Notify",
                 "korvanta", "0", "", "Yeni mesaj", "Merhaba", "['default', 'Aç']",
                 "{'desktop-entry': <'korvanta'>, 'urgency': <byte 1>}", "5000"]).stdout
    nid = int(out.strip().strip("(),").split()[-1])
    notes = wait_until(h.notifications, what="the Notify call to be recorded")
    n = notes[-1]
    assert (n["id"], n["app_name"], n["summary"], n["body"]) == (nid, "korvanta", "Yeni mesaj", "Merhaba"), n
    assert n["hints"]["desktop-entry"] == "korvanta" and n["hint_signatures"]["urgency"] == "y", n
    assert n["actions"] == ["default", "Aç"]
    monitor = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", "org.freedesktop.Notifications"],
                               env=h.env, stdout=subprocess.PIPE, text=True)
    seen = []
    threading.Thread(target=lambda: seen.extend(monitor.stdout), daemon=True).start()
    try:
        # The monitor subscribes asynchronously; repeat until it sees a signal.
        def action_seen():
            h.invoke_notification_action(nid, "default")
            return any("ActionInvoked" in line and f"uint32 {nid}, 'default'" in line for line in seen)
        wait_until(action_seen, interval=0.5, what="ActionInvoked from the notification server")
    finally:
        monitor.kill()
        monitor.wait()

    step("badge count signal")
    h.run(["gdbus", "emit", "--session", "--object-path", "/com/canonical/unity/launcherentry/1",
           "--signal", "com.canonical.Unity.LauncherEntry.Update", "application://korvanta.desktop",
           "{'count': <int64 3>, 'count-visible': <true>}"])
    b = wait_until(h.badge_updates, what="the badge update to be recorded")[-1]
    assert b["app_uri"] == "application://korvanta.desktop", b
    assert b["properties"] == {"count": 3, "count-visible": True}, b
    assert b["signatures"] == {"count": "x", "count-visible": "b"}, b

    step("default URL handler")
    for url in ("https://x.korvanta.test/a?b=c", "mailto:destek@korvanta.test", "tel:+905550000000"):
        h.run(["gio", "open", url])
        wait_until(lambda: url in h.opened_urls(), what=f"{url} to reach the fake handler")
    assert h.opened_urls() == ["https://x.korvanta.test/a?b=c", "mailto:destek@korvanta.test",
                               "tel:+905550000000"], h.opened_urls()

    step("bundle layout around a copy of an executable")
    exe = h.make_bundle(MINIBROWSER, version="9.8.7")
    assert exe.endswith("/Korvanta.app/Contents/MacOS/korvanta") and os.access(exe, os.X_OK), exe
    plist = open(os.path.join(os.path.dirname(os.path.dirname(exe)), "Info.plist")).read()
    assert "<string>9.8.7</string>" in plist and "<string>korvanta</string>" in plist
    assert h.make_bundle(MINIBROWSER) != exe, "each bundle must be a fresh copy"

    step("closing the window ends the browser")
    h.close_window(win)
    assert browser.wait() == 0
    harness.log(f"self-test body took {time.monotonic() - t0:.1f} s")


harness.run(test)
