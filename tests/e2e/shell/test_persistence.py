"""Users stay signed in to the panel: cookies persist across launches in the application's
own data folder ($XDG_DATA_HOME/<identifier>), and the cache lives under $XDG_CACHE_HOME."""

import os

import demo
import harness
from harness import PANEL_HOST, REPORT_JS, Response

IDENTIFIER = "com.quendar.korvanta"
PAGE = REPORT_JS + "<title>panel</title><script>report({kind: location.pathname})</script>"


def test(h):
    h.route("/login", handler=lambda r: Response(
        PAGE, headers={"Set-Cookie": "oturum=acik-42; Max-Age=86400; Path=/; Secure; HttpOnly"}),
        host=PANEL_HOST)
    h.route("/panel", PAGE, host=PANEL_HOST)

    first = demo.start(h, "--url", f"https://{PANEL_HOST}/login")
    h.wait_for_report(lambda r: r["kind"] == "/login")
    assert first.stop() == 0

    data_dir = os.path.join(h.data_home, IDENTIFIER)
    assert os.path.isfile(os.path.join(data_dir, "cookies.sqlite")), os.listdir(data_dir)
    assert os.path.isdir(os.path.join(h.cache_home, IDENTIFIER))

    second = demo.start(h, "--url", f"https://{PANEL_HOST}/panel")
    h.wait_for_report(lambda r: r["kind"] == "/panel")
    [request] = h.requests("/panel", host=PANEL_HOST)
    assert "oturum=acik-42" in request.headers.get("Cookie", ""), request.headers
    second.stop()


harness.run(test)
