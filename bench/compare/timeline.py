#!/usr/bin/env python3
"""One start of korvanta-e2e on the comparison's panel page, as a timeline: process starts
(the kernel's exec events), a few library and program functions (uprobes: GTK's display
open, the web context, the first widget mapped, each load-changed, each bridge call), the
network process's connects, and the server's request log (the panel's request, its assets,
the page's load and frame reports). Needs root, perf and tracefs.

    /usr/bin/python3 bench/compare/timeline.py --app <build>/app/korvanta-e2e [--runs 3]
        [--artifacts DIR] [--delay-ms 20]

The probes are placed for the run and removed after it. perf follows the program and every
process it starts; its events are put on the wall clock, to line up with the server's."""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import compare  # noqa: E402

_OPTIONS = "KORVANTA_TIMELINE_OPTIONS"
LIBS = "/usr/lib/x86_64-linux-gnu"
LOAD_EVENTS = {0: "started", 1: "redirected", 2: "committed", 3: "finished"}


def _symbol(exe, pattern):
    out = subprocess.run(["nm", "-C", exe], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        addr, kind, name = line.split(" ", 2)
        if kind in "tT" and re.fullmatch(pattern, name) and not name.endswith("[clone .cold]"):
            return int(addr, 16)
    raise AssertionError(f"no symbol {pattern} in {exe}")


def add_probes(app):
    """(perf event names). The program's own functions are found by address (they are static)."""
    subprocess.run(["perf", "probe", "-q", "-d", "korv:*"], capture_output=True)
    probe_defs = [
        (app, f"korv:k_main={_symbol(app, 'main'):#x}"),
        (app, "korv:k_loadchanged=" + hex(_symbol(
            app, r"shell::gtk::\(anonymous namespace\)::on_load_changed\(.*\)")) + " ev=%si:u32"),
        (app, "korv:k_bridge=" + hex(_symbol(
            app, r"shell::gtk::\(anonymous namespace\)::on_message\(.*\)"))),
    ]
    # Steps of the program's start, entered in this order.
    for label, prefix in [("attach", "shell::gtk::GtkBackend::attach("),
                          ("single_instance", "shell::plugins::SingleInstance::initialize("),
                          ("deep_link", "shell::plugins::DeepLink::initialize("),
                          ("window_state", "shell::plugins::WindowState::initialize("),
                          ("opener", "shell::plugins::Opener::initialize("),
                          ("notifications", "shell::plugins::Notifications::initialize("),
                          ("updater", "shell::updater::UpdaterPlugin::initialize("),
                          ("setup_app", "korvanta::setup_app("),
                          ("set_menu", "shell::gtk::GtkBackend::set_menu("),
                          ("create_window", "shell::gtk::GtkBackend::create_window(")]:
        probe_defs.append((app, f"korv:k_{label}={_symbol(app, re.escape(prefix) + '.*'):#x}"))
    probe_defs += [
        (f"{LIBS}/libgtk-3.so.0", "korv:k_display=gtk_init_check%return"),
        (f"{LIBS}/libwebkit2gtk-4.1.so.0", "korv:k_context=webkit_web_context_new_with_website_data_manager"),
        (f"{LIBS}/libwebkit2gtk-4.1.so.0",
         "korv:k_context=webkit_web_context_new_with_website_data_manager%return"),
        (f"{LIBS}/libwebkit2gtk-4.1.so.0",
         "korv:k_cookies=webkit_cookie_manager_set_persistent_storage"),
        (f"{LIBS}/libwebkit2gtk-4.1.so.0",
         "korv:k_sandbox=webkit_web_context_set_sandbox_enabled"),
        (f"{LIBS}/libwebkit2gtk-4.1.so.0", "korv:k_scheme=webkit_web_context_register_uri_scheme"),
        (f"{LIBS}/libwebkit2gtk-4.1.so.0",
         "korv:k_scheme=webkit_web_context_register_uri_scheme%return"),
        (f"{LIBS}/libwebkit2gtk-4.1.so.0", "korv:k_load_uri=webkit_web_view_load_uri"),
        (f"{LIBS}/libgtk-3.so.0", "korv:k_map=gtk_widget_map"),
    ]
    names = []
    for exe, definition in probe_defs:
        r = subprocess.run(["perf", "probe", "-q", "-x", exe, "-a", definition], capture_output=True,
                           text=True)
        if r.returncode != 0:
            harness.log(f"probe {definition} not placed: {r.stderr.strip()}")
            continue
        names.append(definition.split("=", 1)[0] + ("__return" if definition.endswith("%return") else ""))
    return names


def remove_probes():
    subprocess.run(["perf", "probe", "-q", "-d", "korv:*"], capture_output=True)


def parse(script_out):
    """[(time, comm, pid, event, detail)] from `perf script`."""
    rows = []
    line_re = re.compile(r"^\s*(\S.*?)\s+(\d+)\s+\[\d+\]\s+(\d+\.\d+):\s+(\S+):\s*(.*)$")
    for line in script_out.splitlines():
        m = line_re.match(line)
        if m:
            comm, pid, t, event, rest = m.groups()
            rows.append((float(t), comm.strip(), int(pid), event, rest.strip()))
    return rows


def one(h, app, n):
    profile = os.path.join(h.root, "profiles", f"timeline-{n}")
    os.makedirs(profile)
    prog = compare.Program("ours", "korvanta-e2e", app)
    args, env = prog.argv_env(h, profile)
    env.update(h.timeline_env)
    data = os.path.join(h.root, f"perf-{n}.data")
    events = ["sched:sched_process_exec", "syscalls:sys_enter_connect"] + h.timeline_probes
    argv = ["record", "-q", "-k", "CLOCK_MONOTONIC", "-o", data]
    if os.environ.get("TIMELINE_STACKS"):
        events = ["cpu-clock", "sched:sched_switch"]
        argv += ["--no-inherit", "--call-graph", "dwarf,16384", "-F", "1000"]
    for e in events:
        argv += ["-e", e]
    before = len(h.requests())
    started = time.time()
    proc = h.start_app(exe="/usr/bin/perf", args=argv + ["--", app] + args, env_extra=env,
                       name=f"timeline-{n}")
    try:
        harness.wait_until(lambda: [r for r in h.requests(harness.REPORT_PATH)[0:]
                                    if r.time > started and b'"frame"' in r.body],
                           timeout=60, what="the first frame")
        time.sleep(1)
    finally:
        proc.stop()
    if os.environ.get("TIMELINE_STACKS"):
        subprocess.run(["cp", data, h.artifacts])
    out = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,cpu,time,event,trace"],
                         capture_output=True, text=True).stdout
    # perf's clock is the monotonic one; the server's, the wall clock.
    shift = time.time() - time.monotonic()
    rows = [(t + shift, *rest) for t, *rest in parse(out)]
    server = [r for r in h.requests()[before:] if r.time > started]
    return started, rows, server


def timeline(started, rows, server):
    """[(seconds after the program's exec, what)] in order."""
    out = []
    seen = set()
    t0 = None
    for t, comm, pid, event, rest in rows:
        if event == "sched:sched_process_exec":
            name = re.search(r"filename=(\S+)", rest)
            name = os.path.basename(name.group(1)) if name else comm
            if t0 is None and name.startswith("korvanta"):
                t0 = t
            out.append((t, f"exec {name} (pid {pid})"))
        elif event == "syscalls:sys_enter_connect":
            if comm.startswith("WebKitNetwork") or "Network" in comm:
                out.append((t, f"connect by {comm}"))
            elif "korvanta" in comm and "display-connect" not in seen:
                seen.add("display-connect")
                out.append((t, "first connect by the UI process (display or bus)"))
        elif event == "korv:k_loadchanged":
            ev = re.search(r"ev=(\d+)", rest)
            out.append((t, f"load-changed {LOAD_EVENTS.get(int(ev.group(1)), '?') if ev else '?'}"))
        elif event == "korv:k_bridge":
            out.append((t, "bridge call received"))
        elif event == "korv:k_map":
            if "map" not in seen:
                seen.add("map")
                out.append((t, "first widget mapped (the window)"))
        else:
            out.append((t, event.split(":", 1)[1].removeprefix("k_")))
    for r in server:
        what = r.path
        if r.path == harness.REPORT_PATH:
            try:
                what = "report " + r.json().get("kind", "?")
            except ValueError:
                pass
        out.append((r.time, f"server: {r.method} {r.host}{what if what.startswith('report') else r.path}"))
    out.sort()
    base = t0 or started
    return [(t - base, what) for t, what in out], (base - started)


def bench(h):
    opts = json.loads(os.environ[_OPTIONS])
    compare.Panel(h)
    h.compare_spki = ""
    if opts.get("delay_ms"):
        compare.start_relay(h, opts["delay_ms"] / 1000)
    h.timeline_probes = add_probes(h.app)
    h.timeline_env = dict(e.split("=", 1) for e in opts.get("env", []))
    try:
        lines = []
        for n in range(opts["runs"] + 1):
            started, rows, server = one(h, h.app, n)
            if n == 0:
                continue  # file cache
            events, lag = timeline(started, rows, server)
            lines.append(f"start {n} (perf started {lag * 1000:.0f} ms before the program's exec):")
            for t, what in events:
                lines.append(f"  {t * 1000:7.0f} ms  {what}")
            lines.append("")
    finally:
        remove_probes()
    text = "\n".join(lines)
    print(text, flush=True)
    with open(os.path.join(h.artifacts, "timeline.txt"), "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--delay-ms", type=float, default=0)
    ap.add_argument("--artifacts")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program")
    if os.environ.get("KORVANTA_E2E_INSIDE_SANDBOX") == "1":
        return harness.run(bench)
    args = ap.parse_args()
    os.environ[_OPTIONS] = json.dumps({"runs": args.runs, "delay_ms": args.delay_ms,
                                            "env": args.env})
    artifacts = os.path.abspath(args.artifacts or os.path.join(
        ROOT, "build-compare", "timeline-artifacts"))
    sys.argv = [sys.argv[0], "--app", os.path.abspath(args.app), "--artifacts", artifacts]
    harness.run(bench)


if __name__ == "__main__":
    main()
