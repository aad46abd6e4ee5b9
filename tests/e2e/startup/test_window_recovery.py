"""Extra windows share the main window's web process, and none of them is left blank when it
dies: after the process is killed, every window loads its own page again, and a window
opened afterwards joins a running process instead of starting one."""

import os
import signal

import harness
from harness import PANEL_HOST, wait_until
from startup_pages import LOADED, PANEL, loads, page, wait_loaded

FIRST = f"{PANEL}/birinci"
SECOND = f"{PANEL}/ikinci"
PAGES = [f"{PANEL}/panel", FIRST, SECOND]

MAIN_SCRIPT = LOADED + """
window.addEventListener("keydown", (e) => {
  if (e.key === "1") window.open("%(first)s");
  if (e.key === "2") window.open("%(second)s");
});
""" % {"first": FIRST, "second": SECOND}


def web_processes():
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if open(f"/proc/{pid}/comm").read().strip() == "WebKitWebProces":
                pids.append(int(pid))
        except OSError:
            pass
    return pids


def test(h):
    h.route("/panel", page(MAIN_SCRIPT), host=PANEL_HOST)
    for path in ("/birinci", "/ikinci"):
        h.route(path, page(LOADED, title=path), host=PANEL_HOST)

    app = h.start_app()
    main = app.window(timeout=60)
    wait_loaded(h, PAGES[0])
    [shared] = wait_until(lambda: web_processes() or None, what="the web process")

    h.key("1", window=main)
    wait_loaded(h, FIRST)
    h.key("2", window=main)
    wait_loaded(h, SECOND)
    wait_until(lambda: len(app.windows()) == 3, what="three windows")
    assert web_processes() == [shared], web_processes()

    harness.log("the shared web process dies: every window loads its page again")
    os.kill(shared, signal.SIGKILL)
    for label in ("main", "p-1", "p-2"):
        app.wait_for_output(f"the web process of window '{label}' ended (crashed)")
    for href in PAGES:
        wait_until(lambda: len(loads(h, href)) == 2, timeout=60, what=f"{href} to load again")
    assert len(app.windows()) == 3, app.windows()
    again = web_processes()
    harness.log(f"web processes after the reloads: {len(again)}")
    assert again and shared not in again, again

    harness.log("the reloaded windows still work: the main one opens another window")
    h.key("1", window=main)
    wait_until(lambda: len(loads(h, FIRST)) == 3, timeout=60, what="a window after the crash")
    wait_until(lambda: len(app.windows()) == 4, what="a fourth window")
    assert sorted(web_processes()) == sorted(again), (web_processes(), again)

    h.key("ctrl+q", window=main)
    assert app.wait(30) == 0, app.returncode


harness.run(test)
