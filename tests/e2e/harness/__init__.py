"""End-to-end test harness: each test runs in namespaces of its own with a
virtual display, a session bus, a trusted test CA and a local web server.

    import harness

    def test(h):
        h.route("/", "<h1>hi</h1>")
        app = h.start_app()
        h.wait_for_request("/")

    harness.run(test)
"""

from .sandbox import (DOWNLOAD_HOST, HANDLED_SCHEMES, OTHER_HOST, PANEL_HOST, PANEL_URL, SIGNIN_HOST,
                      SITE_HOST, SITE_URL, SUB_PANEL_HOST, SUPPORT_EMAIL, TEST_HOSTS, Sandbox, Skip,
                      run, skip)
from .pages import (CALL_JS, LOADED, box_of, histogram, loads, page, page_requests, pixels_near,
                    shows_color, wait_loaded)
from .server import REPORT_JS, REPORT_PATH, Request, Response
from .util import DEFAULT_TIMEOUT, WaitTimeout, fresh_profile_env, log, wait_until

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
