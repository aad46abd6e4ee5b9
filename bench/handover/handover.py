#!/usr/bin/env python3
"""A second launch's hand-over against a cold start, in one run of the e2e harness's sandbox
(own namespaces, Xvfb + openbox, the HTTPS panel server with its test CA).

    /usr/bin/python3 bench/handover/handover.py --app <build>/app/korvanta-e2e [--rounds 10]
        [--handovers 4] [--variant NAME=EXE] [--artifacts DIR]

Each round, for the program and then each variant: a cold start on an empty profile (spawn to
its window managed by the window manager, and to the panel's load), then `--handovers` second
launches with a korvanta:// link, alternately with and without DISPLAY (spawn to exit, and to
the running copy's load of the link's page), then Quit. The first round warms the file cache
and is not counted. Figures are medians; the spread is the 10th to 90th percentile."""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
from harness import PANEL_HOST, REPORT_JS  # noqa: E402

_OPTIONS = "KORVANTA_HANDOVER_OPTIONS"
PAGES = ("/panel", "/takvim", "/gorevler", "/bildirimler", "/mesajlar")
LOADED = '<script>report({kind: "loaded", href: location.href});</script>'


class ClientList:
    """Follows the window manager's _NET_CLIENT_LIST (xprop -spy): when each window appeared
    in it, on this process's monotonic clock. X reuses window ids across clients, so a window
    counts each time it appears anew."""

    def __init__(self, h):
        self.h = h
        self.appeared = []  # (time, window id)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xprop", "-root", "-spy",
                                      "_NET_CLIENT_LIST"], env=h.env, stdout=subprocess.PIPE,
                                     text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        listed = set()
        for line in self.proc.stdout:
            now = time.monotonic()
            ids = {int(w.strip(), 16) for w in line.split("#", 1)[-1].split(",")
                   if w.strip().startswith("0x")}
            with self.lock:
                self.appeared += [(now, w) for w in ids - listed]
            listed = ids

    def window_of(self, pid, after):
        """When the first window of `pid` appeared, if one appeared after `after`."""
        with self.lock:
            seen = [(t, w) for t, w in self.appeared if t >= after]
        for t, w in seen:
            out = subprocess.run(["xprop", "-id", str(w), "_NET_WM_PID"], env=self.h.env,
                                 capture_output=True, text=True).stdout
            if out.strip().endswith(f" {pid}"):
                return t
        return None

    def stop(self):
        self.proc.kill()


def loads(h, path, after_index=0):
    """Arrival times of the panel's load reports for `path`, beyond the first `after_index`."""
    out = []
    for req in h.requests(harness.REPORT_PATH)[after_index:]:
        try:
            body = req.json()
        except ValueError:
            continue
        if body.get("kind") == "loaded" and body.get("href") == f"https://{PANEL_HOST}{path}":
            out.append(req.time)
    return out


def spawn(h, argv, env, name):
    log = open(os.path.join(h.artifacts, f"{name}.log"), "ab")
    return subprocess.Popen(argv, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                            cwd=env["HOME"], start_new_session=True)


def one_program(h, clients, name, exe, rnd, handovers):
    profile = os.path.join(h.root, "profiles", f"{name}-{rnd}")
    env = dict(h.env, **harness.fresh_profile_env(profile))
    result = {"program": name, "round": rnd, "handover": []}
    first_report = len(h.requests(harness.REPORT_PATH))
    t0_wall, t0 = time.time(), time.monotonic()
    app = spawn(h, [exe], env, f"{name}-{rnd}-first")
    try:
        shown = harness.wait_until(lambda: clients.window_of(app.pid, t0), timeout=60,
                                   what=f"{name}'s window")
        result["window_s"] = shown - t0
        loaded = harness.wait_until(lambda: loads(h, "/panel", first_report), timeout=60,
                                    what=f"{name} to load the panel")
        result["load_s"] = loaded[0] - t0_wall

        for n in range(handovers):
            page = PAGES[1 + n % (len(PAGES) - 1)]
            display = n % 2 == 0
            second_env = dict(env)
            if not display:
                second_env.pop("DISPLAY", None)
            before = len(h.requests(harness.REPORT_PATH))
            s_wall, s = time.time(), time.monotonic()
            second = spawn(h, [exe, f"korvanta:/{page}"], second_env, f"{name}-{rnd}-second-{n}")
            rc = second.wait(60)
            exit_s = time.monotonic() - s
            if rc != 0:
                # A build that cannot hand over this way (one that needs a display, say).
                result["handover"].append({"display": display, "exit_s": exit_s, "rc": rc})
                continue
            arrived = harness.wait_until(lambda: loads(h, page, before), timeout=60,
                                         what=f"{name} to load {page}")
            result["handover"].append({"display": display, "exit_s": exit_s,
                                       "link_load_s": arrived[0] - s_wall})
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(30)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        try:
            os.killpg(app.pid, signal.SIGKILL)  # WebKit's helpers, if any linger
        except ProcessLookupError:
            pass
        shutil.rmtree(profile, ignore_errors=True)
    return result


def _pct(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, max(0, round(q * (len(xs) - 1))))]


def _median(xs):
    return statistics.median(xs) if xs else None


def _fmt(xs):
    if not xs:
        return "-"
    return f"{statistics.median(xs) * 1000:.0f} ms ({_pct(xs, 0.1) * 1000:.0f}-{_pct(xs, 0.9) * 1000:.0f})"


def library_floor(h):
    """Spawn to exit of WebKitGTK's MiniBrowser without a display: it loads and binds the same
    GTK and WebKit libraries, then stops at gtk_init. What any program linked to them pays."""
    env = dict(h.env)
    env.pop("DISPLAY", None)
    t = time.monotonic()
    subprocess.run([harness.MINIBROWSER], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return time.monotonic() - t


def summarise(results, names):
    lines = ["| program | cold start: window | cold start: panel load | hand-over: exit, display "
             "| hand-over: exit, no DISPLAY | hand-over: link's page loaded | exit / window |",
             "| --- | --- | --- | --- | --- | --- | --- |"]
    table = {}
    for name in names:
        rs = [r for r in results if r["program"] == name]
        window = [r["window_s"] for r in rs]
        load = [r["load_s"] for r in rs]
        done = [x for r in rs for x in r["handover"] if "rc" not in x]
        failed = [x for r in rs for x in r["handover"] if "rc" in x]
        hd = [x["exit_s"] for x in done if x["display"]]
        hn = [x["exit_s"] for x in done if not x["display"]]
        link = [x["link_load_s"] for x in done]
        exits = hd + hn
        ratio = statistics.median(exits) / statistics.median(window) if exits else float("nan")
        table[name] = {"window_s": _median(window), "load_s": _median(load),
                       "exit_display_s": _median(hd), "exit_no_display_s": _median(hn),
                       "link_load_s": _median(link), "ratio": ratio,
                       "starts": len(rs), "handovers": len(exits),
                       "failed": sorted({x["rc"] for x in failed}), "failed_count": len(failed)}
        no_display = _fmt(hn) if hn else "-"
        if failed:
            no_display += f" ({len(failed)} failed: exit {sorted({x['rc'] for x in failed})})"
        lines.append(f"| {name} | {_fmt(window)} | {_fmt(load)} | {_fmt(hd)} | {no_display} | "
                     f"{_fmt(link)} | {ratio:.3f} |")
    floor = [x for r in results for x in r.get("floor", [])]
    if floor:
        table["library_floor_s"] = _median(floor)
        lines.append(f"\nLoading WebKitGTK's libraries alone (MiniBrowser without a display, "
                     f"spawn to exit): {_fmt(floor)}")
    return "\n".join(lines), table


def _loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench(h):
    opts = json.loads(os.environ[_OPTIONS])
    load_at_start = _loadavg()
    for page in PAGES:
        h.route(page, f"<!doctype html><title>Panel</title><h1>{page}</h1>{REPORT_JS}{LOADED}",
                host=PANEL_HOST)
    programs = [("korvanta-e2e", h.app)] + [tuple(v.split("=", 1)) for v in opts["variants"]]
    clients = ClientList(h)
    results = []
    try:
        for rnd in range(opts["rounds"] + 1):
            for name, exe in programs:
                r = one_program(h, clients, name, exe, rnd, opts["handovers"])
                exits = " ".join(f"{x['exit_s'] * 1000:.0f}{'' if x['display'] else '*'}"
                                 f"{'(exit %d)' % x['rc'] if 'rc' in x else ''}"
                                 for x in r["handover"])
                harness.log(f"round {rnd}{' (warm-up)' if rnd == 0 else ''} {name}: window "
                            f"{r['window_s'] * 1000:.0f} ms, panel {r['load_s'] * 1000:.0f} ms; "
                            f"hand-overs {exits} ms (* without DISPLAY)")
                if name == programs[0][0]:
                    r["floor"] = [library_floor(h) for _ in range(2)]
                if rnd > 0:
                    results.append(r)
    finally:
        clients.stop()
    with open(os.path.join(h.artifacts, "results.json"), "w") as f:
        json.dump({"options": opts, "runs": results}, f, indent=1)
    text, table = summarise(results, [name for name, _ in programs])
    out = (f"{opts['rounds']} rounds, {opts['handovers']} hand-overs each; medians "
           f"(10th-90th percentile); load average {load_at_start} at the start, {_loadavg()} at "
           f"the end\n\n{text}\n")
    print(out, flush=True)
    with open(os.path.join(h.artifacts, "summary.txt"), "w") as f:
        f.write(out)
    with open(os.path.join(h.artifacts, "results.json"), "w") as f:
        json.dump({"options": opts, "runs": results, "table": table}, f, indent=1)


def main():
    if os.environ.get("KORVANTA_E2E_INSIDE_SANDBOX") == "1":
        return harness.run(bench)
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", required=True, help="korvanta-e2e")
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--handovers", type=int, default=4)
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=EXE: another build of korvanta-e2e, in the same rounds")
    ap.add_argument("--artifacts", help="logs, summary.txt and results.json")
    args = ap.parse_args()
    os.environ[_OPTIONS] = json.dumps({"rounds": args.rounds, "handovers": args.handovers,
                                       "variants": args.variant})
    artifacts = os.path.abspath(args.artifacts or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(args.app))), "handover-artifacts"))
    exes = []
    for v in args.variant:
        exes += ["--exe", v]
    sys.argv = [sys.argv[0], "--app", os.path.abspath(args.app), *exes, "--artifacts", artifacts]
    harness.run(bench)


if __name__ == "__main__":
    main()
