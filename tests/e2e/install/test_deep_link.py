"""korvanta-e2e installed by cmake --install: its desktop entry makes it the korvanta:// handler,
and `gio open korvanta://gorevler` starts the installed program on the panel page /gorevler."""

import os
import signal
import subprocess
import time

import harness
from harness import PANEL_HOST, REPORT_JS, wait_until

BUILD = os.environ.get("KORVANTA_BUILD_DIR", "")
CMAKE = os.environ.get("KORVANTA_CMAKE", "cmake")
IDENTIFIER = "com.quendar.korvanta"
EXE_REL = "lib/korvanta/Korvanta.app/Contents/MacOS/korvanta"
REPORT = ("<h1>Görevler</h1><script>report({kind: 'loaded', href: location.href})</script>")


def panel_pages(h):
    return [r.target for r in h.requests(host=PANEL_HOST) if r.path != harness.REPORT_PATH]


def end(pid):
    """The program was started by gio, not by the harness: end it and reap it (we are PID 1)."""
    for sig, wait in ((signal.SIGTERM, 15), (signal.SIGKILL, 5)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    return
            except ChildProcessError:  # not ours to reap: gone once /proc forgets it
                if not os.path.exists(f"/proc/{pid}"):
                    return
            time.sleep(0.1)


def test(h):
    install_script = os.path.join(BUILD, "cmake_install.cmake")
    try:
        with open(install_script) as f:
            has_rules = "install-desktop-entry.cmake" in f.read()
    except OSError:
        has_rules = False
    if not has_rules:
        harness.skip(f"{install_script} has no bundle install rules: "
                     "include(cmake/packaging.cmake) is missing")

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
        assert panel_pages(h)[0] == "/gorevler", panel_pages(h)
        h.screenshot("gorevler.png", window=window)
    finally:
        end(pid)


harness.run(test)
