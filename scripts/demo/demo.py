#!/usr/bin/env python3
"""Shows korvanta-e2e against a local demo panel, in the end-to-end tests' sandbox (private
network, test CA, fake default URL handler, notification recorder).

    demo.py --app build/app/korvanta-e2e --artifacts build/demo

With a display (DISPLAY set and KORVANTA_DEMO_HEADLESS unset) the program opens there and the
demo runs until it is quit. Without one it runs on the sandbox's Xvfb, saves pictures of the
start page and the panel, prints their paths and ends.
"""

import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "startup"))

import harness  # noqa: E402
from harness import PANEL_HOST, wait_until  # noqa: E402
from harness import display as display_module  # noqa: E402
from harness import sandbox as sandbox_module  # noqa: E402
from harness.util import MS_BIND, MS_REC, mount  # noqa: E402
from startup_pages import MARK, TEXT, histogram, pixels_near  # noqa: E402

USER_DISPLAY = None if os.environ.get("KORVANTA_DEMO_HEADLESS") else os.environ.get("DISPLAY")


def read(name):
    with open(os.path.join(HERE, "panel", name), encoding="utf-8") as f:
        return f.read()


def use_the_users_display():
    """Makes the sandbox open the program on the user's X display instead of its own Xvfb."""
    cookie_path = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
    cookie = open(cookie_path, "rb").read() if os.path.isfile(cookie_path) else None
    private_tmp = sandbox_module.Sandbox._private_tmp

    def private_tmp_with_x_socket(self):
        old_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
        private_tmp(self)
        # The X server's socket lives in the host's /tmp, which the sandbox hides.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        mount(f"/proc/self/fd/{old_tmp}/.X11-unix", "/tmp/.X11-unix", None, MS_BIND | MS_REC)
        os.close(old_tmp)

    def start(self):
        self.name = USER_DISPLAY
        self._env["DISPLAY"] = USER_DISPLAY
        self._env["GDK_BACKEND"] = "x11"
        if cookie is not None:
            path = os.path.join(self._log_dir, "Xauthority")
            with open(path, "wb") as f:
                f.write(cookie)
            self._env["XAUTHORITY"] = path

    sandbox_module.Sandbox._private_tmp = private_tmp_with_x_socket
    display_module.Display.start = start
    display_module.Display.stop = lambda self: None


def serve(h, hold_first_panel):
    h.route("/panel", handler=hold_first_panel, host=PANEL_HOST)
    h.route("/gorevler", read("gorevler.html"), host=PANEL_HOST)
    h.route("/profil", "<h1>Profil</h1>", host=PANEL_HOST)
    h.route("/dosyalar/rapor.csv", "gorev;durum\nAjans raporu;acik\n", host=PANEL_HOST,
            content_type="text/csv; charset=utf-8",
            headers={"Content-Disposition": 'attachment; filename="rapor.csv"'})


def echo_outside_events(h, app):
    """Prints what the program hands to the desktop, as it happens."""
    seen_urls, seen_notes = 0, 0
    while app.running():
        urls, notes = h.opened_urls(), h.notifications()
        for url in urls[seen_urls:]:
            harness.log(f"opened outside (default handler): {url}")
        for note in notes[seen_notes:]:
            harness.log(f"notification: {note['summary']}: {note['body']}")
        seen_urls, seen_notes = len(urls), len(notes)
        threading.Event().wait(0.5)


def mark_painted(h, win):
    shot = h.screenshot("start-page.png", window=win)
    return shot if pixels_near(histogram(h, shot), MARK, 50) > 1500 else None


def panel_painted(h, win):
    # The demo panel's dark header bar, and the start page's mark gone.
    shot = h.screenshot("panel.png", window=win)
    colours = histogram(h, shot)
    return shot if pixels_near(colours, TEXT, 2) > 20000 and not pixels_near(colours, MARK, 2) else None


def demo(h):
    start_page_shown = threading.Event()
    first = [True]

    def panel(request):
        # Under Xvfb the first answer waits for the start page's picture.
        if first[0] and not USER_DISPLAY:
            first[0] = False
            start_page_shown.wait(30)
        return read("panel.html")

    serve(h, panel)
    app = h.start_app()
    win = app.window(timeout=60)
    if USER_DISPLAY:
        harness.log(f"Korvanta runs on display {USER_DISPLAY}; quit it (Ctrl+Q) to end the demo")
        echo_outside_events(h, app)
        return

    h.wait_for_request("/panel", host=PANEL_HOST, timeout=60)
    start_shot = wait_until(lambda: mark_painted(h, win), what="the start page to paint")
    start_page_shown.set()
    h.wait_for_report(lambda r: r.get("kind") == "loaded", timeout=60)
    panel_shot = wait_until(lambda: panel_painted(h, win), what="the panel to paint")
    print(f"start page: {start_shot}\npanel:      {panel_shot}", flush=True)


if USER_DISPLAY:
    use_the_users_display()
harness.run(demo)
