"""korvanta-e2e installed by cmake --install: its desktop entry makes it the korvanta:// handler,
and `gio open korvanta://gorevler` starts the installed program on the panel page /gorevler."""

import os
import subprocess

import harness
from common import BUILD, BUNDLE_REL, CMAKE, IDENTIFIER, end, require_packaging
from harness import PANEL_HOST, REPORT_JS, page_requests, wait_until

EXE_REL = f"{BUNDLE_REL}/Contents/MacOS/korvanta"
REPORT = ("<h1>Görevler</h1><script>report({kind: 'loaded', href: location.href})</script>")


def test(h):
    require_packaging()

    prefix = os.path.join(h.root, "prefix")
    h.run([CMAKE, "--install", BUILD, "--component", "e2e", "--prefix", prefix], timeout=120)
    exe = os.path.join(prefix, EXE_REL)
    share = os.path.join(prefix, "share")
    h.run(["update-desktop-database", os.path.join(share, "applications")])
    env = {"XDG_DATA_DIRS": f"{share}:{h.env['XDG_DATA_DIRS']}"}

    handler = h.run(["gio", "mime", "x-scheme-handler/korvanta"], env_extra=env).stdout
    assert f"{IDENTIFIER}.desktop" in handler, handler

    h.route("/", REPORT_JS + REPORT, host=PANEL_HOST, prefix=True)
    # The program keeps gio's output: files, not pipes, or waiting for gio waits for it too.
    log = os.path.join(h.artifacts, "gio-open.log")
    with open(log, "ab") as out:
        rc = subprocess.run(["gio", "open", "korvanta://gorevler"], env=dict(h.env, **env),
                            stdin=subprocess.DEVNULL, stdout=out, stderr=out, cwd=h.home,
                            timeout=60).returncode
    assert rc == 0, f"gio open exited {rc}; see {log}"

    window = h.wait_for_window(class_name=IDENTIFIER, timeout=60)
    pid = h.window_pid(window)
    assert pid, "the window has no _NET_WM_PID"
    try:
        assert os.readlink(f"/proc/{pid}/exe") == exe, \
            f"the window belongs to {os.readlink(f'/proc/{pid}/exe')}, not the installed {exe}"
        h.wait_for_request("/gorevler", host=PANEL_HOST, timeout=60)
        wait_until(lambda: any(r.get("href") == f"https://{PANEL_HOST}/gorevler"
                               for r in h.reports()), timeout=60, what="/gorevler to load")
        assert page_requests(h)[0] == "/gorevler", page_requests(h)
        h.screenshot("gorevler.png", window=window)
    finally:
        end(pid)


harness.run(test)
