#!/usr/bin/env python3
"""Bridge benchmark: page -> native no-op -> page round trips, and process start -> first
frame of an embedded page, on the real GTK backend under a private Xvfb.

    bench/bridge/run.py --demo build-gtk/tests/e2e/shell/shell-demo [--runs 5]

Each run starts shell-demo on its bench page: 100 warm-up calls, then 1,000 sequential
calls. A round trip is the gap between two consecutive calls' arrivals on the native side
(the page's performance.now() is coarsened to 1 ms by WebKit; the page's own total over the
1,000 calls is printed beside it). First frame: from just before the process is spawned to
the page's first requestAnimationFrame callback reaching the native side."""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                             "-screen", "0", "1280x800x24"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, f":{number}"


def one_run(demo, env):
    spawned = time.monotonic() * 1000.0  # CLOCK_MONOTONIC, as the demo's own clock
    proc = subprocess.run([demo, "--page", "bench.html", "--exit-on-done"], env=env,
                          capture_output=True, text=True, timeout=120)
    reports = {}
    for line in proc.stdout.splitlines():
        if line.startswith("REPORT "):
            body = json.loads(line[len("REPORT "):])
            reports[body["name"]] = body
    if proc.returncode != 0 or "round-trip" not in reports or "first-frame" not in reports:
        sys.exit(f"shell-demo failed (exit {proc.returncode}):\n{proc.stdout}\n{proc.stderr[-2000:]}")
    frame, trip = reports["first-frame"], reports["round-trip"]
    return {
        "first_frame_ms": frame["monotonic_ms"] - spawned,
        "first_frame_in_process_ms": frame["since_start_ms"],
        "median_ms": trip["median_ms"],
        "p99_ms": trip["p99_ms"],
        "min_ms": trip["min_ms"],
        "max_ms": trip["max_ms"],
        "page_mean_ms": trip["page_mean_ms"],
        "samples": trip["samples"],
    }


def machine():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                            text=True).stdout.strip()
    return f"{cpu}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}, WebKitGTK {webkit}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--demo", required=True, help="the built shell-demo")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="korvanta-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    try:
        runs = [one_run(os.path.abspath(args.demo), env) for _ in range(args.runs)]
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)

    print(f"machine: {machine()}")
    print(f"{'run':>4} {'median ms':>10} {'p99 ms':>8} {'min ms':>8} {'max ms':>8} "
          f"{'page mean':>10} {'first frame ms':>15} {'(in process)':>13}")
    for i, r in enumerate(runs, 1):
        print(f"{i:>4} {r['median_ms']:>10.3f} {r['p99_ms']:>8.3f} {r['min_ms']:>8.3f} "
              f"{r['max_ms']:>8.3f} {r['page_mean_ms']:>10.3f} {r['first_frame_ms']:>15.0f} "
              f"{r['first_frame_in_process_ms']:>13.0f}")
    med = lambda key: statistics.median(r[key] for r in runs)
    print(f"{'all':>4} {med('median_ms'):>10.3f} {med('p99_ms'):>8.3f} {med('min_ms'):>8.3f} "
          f"{med('max_ms'):>8.3f} {med('page_mean_ms'):>10.3f} {med('first_frame_ms'):>15.0f} "
          f"{med('first_frame_in_process_ms'):>13.0f}")
    print(f"(1,000 round trips per run, {runs[0]['samples']} gaps; 'all' = median over "
          f"{len(runs)} runs; target: median < 1 ms)")


if __name__ == "__main__":
    main()
