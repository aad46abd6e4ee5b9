#!/usr/bin/env python3
"""Korvanta against what users would run instead, on one local panel page, under the e2e
harness (own network, mount and PID namespaces; Xvfb + openbox; HTTPS panel server with a
trusted test CA). Normally started through bench/compare/run, which builds the program.

    /usr/bin/python3 bench/compare/compare.py --app <build>/app/korvanta-e2e [--build <build>]
        [--runs 10] [--bridge-runs 3] [--settle 5] [--programs ours,chromium,minibrowser,...]
        [--variant NAME=EXE[,ENV=VALUE...]] [--artifacts DIR]

Every round starts each program once, in the same order (ours, Chromium --app, MiniBrowser,
MiniBrowser with its sandbox on, then any variants): the machine is shared and its load
drifts, so interleaving spreads the drift over all of them. A first round warms the file
cache and is not counted. Each start gets an empty profile (HOME and XDG folders, or
Chromium's --user-data-dir), so each run is a first start of an installed program."""

import argparse
import array
import asyncio
import json
import os
import shutil
import signal
import socket
import ssl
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

PANEL = f"https://{PANEL_HOST}/panel"
CHROMIUM = "/usr/bin/chromium"
_OPTIONS = "KORVANTA_COMPARE_OPTIONS"

# The three programs' client areas are made this size, so that none pays for more pixels.
WINDOW_W, WINDOW_H = 1360, 900

CHROMIUM_FLAGS = [
    "--no-sandbox",  # as root it refuses to start otherwise
    "--disable-gpu", "--disable-quic", "--no-first-run",
    # Without these it reaches for outside hosts (component updates, variations, sync).
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    f"--window-size={WINDOW_W},{WINDOW_H}",
]


# The panel ---------------------------------------------------------------------------------

def _panel_js():
    """A stand-in for the panel's script bundle: ~150 KB of code that is parsed, a little of it
    run to fill a table. Deterministic, so every program gets the same bytes."""
    code = ["'use strict';\nconst M = {};\n"]
    for i in range(1500):
        code.append(f"M.f{i} = function (a, b) {{ const x = (a | 0) * {i % 97 + 1} + (b | 0);"
                     f" return x > {i} ? String(x).padStart(6, '0') : [a, b, {i}].join('-'); }};\n")
    code.append("""
function fill() {
  const rows = [];
  for (let i = 0; i < 300; i++) {
    rows.push('<tr><td>' + M['f' + (i % 1500)](i, 7) + '</td><td>Görev ' + i +
              '</td><td>Ajans ' + (i % 17) + '</td><td class="d">' + (i % 28 + 1) +
              '.12.2025</td></tr>');
  }
  document.getElementById('tablo').innerHTML = rows.join('');
}
document.addEventListener('DOMContentLoaded', fill);
""")
    return "".join(code)


PANEL_CSS = """
body { margin: 0; font: 14px/1.4 sans-serif; color: #1d1a2c; background: #faf7f3; }
header { display: flex; gap: 16px; align-items: center; padding: 12px 20px; background: #6a52e3;
         color: #fff; }
nav { float: left; width: 200px; padding: 12px; }
nav a { display: block; padding: 6px 8px; color: inherit; border-radius: 6px; }
nav a:hover { background: #ece8ff; }
main { margin-left: 224px; padding: 12px 20px; }
table { border-collapse: collapse; width: 100%; }
td { border-bottom: 1px solid #e4e0da; padding: 4px 8px; }
td.d { color: #777; text-align: right; }
.kart { display: inline-block; width: 180px; margin: 0 12px 12px 0; padding: 12px;
        border-radius: 12px; background: #fff; box-shadow: 0 1px 3px rgba(0, 0, 0, .15); }
"""

_NAV = "".join(f'<a href="/panel?b={i}">Bölüm {i}</a>' for i in range(1, 13))
_CARDS = "".join(f'<div class="kart"><b>{n}</b><br>{i * 7} kayıt</div>'
                 for i, n in enumerate(["Görevler", "Takvim", "Mesajlar", "Markalar"], 1))

# What every program reports once the page has loaded, and at the second animation frame after
# that (the first one drawn with the loaded page); "n" opens one more panel window (a key press
# counts as the user's gesture, so no program's pop-up blocker steps in).
_LOADED = """<script>
addEventListener("load", function () {
  report({kind: "loaded", href: location.href, ua: navigator.userAgent});
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { report({kind: "frame"}); });
  });
});
// A live chart, redrawn once a second, as a panel's dashboard has: what idle CPU is read with.
addEventListener("load", function () {
  const c = document.getElementById("grafik"), g = c.getContext("2d"), v = [];
  setInterval(function () {
    v.push(40 + 30 * Math.sin(v.length / 3));
    if (v.length > 60) v.shift();
    g.clearRect(0, 0, c.width, c.height);
    g.beginPath();
    v.forEach(function (y, i) { g.lineTo(i * 10, y); });
    g.strokeStyle = "#6a52e3";
    g.stroke();
  }, 1000);
});
addEventListener("keydown", function (e) {
  if (e.key === "n") window.open(location.origin + "/panel");
});
</script>"""

# The bridge measurement: 100 calls to warm up, then 1,000 timed one at a time. The page is
# cross-origin isolated (COOP + COEP below), which is what lets WebKit give performance.now()
# 20 us steps instead of whole milliseconds.
_BRIDGE = """<script>
addEventListener("load", async function () {
  const call = () => window.__SHELL__.invoke("magaza", {});
  for (let i = 0; i < 100; i++) await call();
  const n = 1000, samples = new Array(n);
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    const v = await call();
    samples[i] = performance.now() - t;
    if (v !== false) throw new Error("magaza answered " + v);
  }
  const total = performance.now() - start;
  report({kind: "bridge", samples: samples, total_ms: total, isolated: self.crossOriginIsolated});
});
</script>"""
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin",
            "Cross-Origin-Embedder-Policy": "require-corp"}


def panel_page(script):
    return ('<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Panel</title>'
            '<meta name="viewport" content="width=device-width">'
            '<link rel="stylesheet" href="/static/panel.css">'
            '<script src="/static/panel.js" defer></script></head><body>'
            '<header><b>Korvanta</b><span>Genel Bakış</span></header>'
            f'<nav>{_NAV}</nav><main>{_CARDS}<canvas id="grafik" width="600" height="80"></canvas>'
            '<table id="tablo"></table></main>'
            f'{REPORT_JS}{script}</body></html>')


class Panel:
    """Serves the panel page; `mode` picks what it runs ("load" or "bridge")."""

    def __init__(self, h):
        self.mode = "load"
        load, bridge = panel_page(_LOADED), panel_page(_BRIDGE)
        h.route("/panel", host=PANEL_HOST, handler=lambda req: (
            harness.Response(bridge, headers=ISOLATED) if self.mode == "bridge" else load))
        # As a panel's build output would be served; each start has an empty cache anyway.
        cached = {"Cache-Control": "max-age=86400"}
        h.route("/static/panel.js", _panel_js(), host=PANEL_HOST,
                content_type="text/javascript; charset=utf-8", headers=cached)
        h.route("/static/panel.css", PANEL_CSS, host=PANEL_HOST, content_type="text/css",
                headers=cached)


# A slow link --------------------------------------------------------------------------------

RELAY_ADDR = "127.0.0.3"


class DelayRelay:
    """A TCP relay that holds every chunk `delay` seconds in each direction, in front of the
    test server, so that the panel host is one round trip of 2 x `delay` away (this kernel has
    no netem). The kernel completes the client's TCP handshake at once, so the relay charges
    that round trip to the client's first bytes instead: they reach the server no earlier than
    3 x `delay` after the connect, as on a link with that delay."""

    def __init__(self, listen, target, delay):
        self.listen, self.target, self.delay = listen, target, delay
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        threading.Thread(target=self._serve, args=(ready,), name="delay-relay",
                         daemon=True).start()
        ready.wait(10)

    def _serve(self, ready):
        asyncio.set_event_loop(self.loop)
        self.loop.run_until_complete(asyncio.start_server(self._accept, *self.listen,
                                                          reuse_address=True))
        ready.set()
        self.loop.run_forever()

    async def _pipe(self, reader, writer, not_before):
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                wait = due - self.loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()

        task = asyncio.ensure_future(deliver())
        try:
            while True:
                data = await reader.read(65536)
                queue.put_nowait((max(self.loop.time(), not_before) + self.delay, data))
                if not data:
                    break
            await task
        except (ConnectionError, OSError):
            task.cancel()

    async def _accept(self, client_r, client_w):
        accepted = self.loop.time()
        try:
            server_r, server_w = await asyncio.open_connection(*self.target)
        except OSError:
            client_w.close()
            return
        await asyncio.gather(self._pipe(client_r, server_w, accepted + 2 * self.delay),
                             self._pipe(server_r, client_w, 0), return_exceptions=True)
        for w in (client_w, server_w):
            w.close()


def _hosts_via_relay(h):
    """The panel host now resolves to the relay only (both families' lines lose it)."""
    path = os.path.join(h.root, "etc", "hosts")
    with open(path) as f:
        lines = [" ".join(w for w in line.split() if w != PANEL_HOST) for line in f]
    with open(path, "w") as f:  # in place: /etc/hosts is this file, bind-mounted
        f.write("\n".join(l for l in lines if l) + f"\n{RELAY_ADDR} {PANEL_HOST}\n")


def _probe_link(h, addr):
    """Seconds for a TCP connect, a TLS handshake after it, and an HTTPS GET of the
    stylesheet on a fresh connection, to `addr`."""
    ctx = ssl.create_default_context(cafile=h.ca_pem)
    t0 = time.monotonic()
    sock = socket.create_connection((addr, 443))
    t1 = time.monotonic()
    tls = ctx.wrap_socket(sock, server_hostname=PANEL_HOST)
    t2 = time.monotonic()
    tls.sendall(f"GET /static/panel.css HTTP/1.1\r\nHost: {PANEL_HOST}\r\n"
                "Connection: close\r\n\r\n".encode())
    tls.recv(1)
    t3 = time.monotonic()
    tls.close()
    return {"connect_s": t1 - t0, "tls_s": t2 - t0, "first_byte_s": t3 - t0}


def start_relay(h, delay):
    """The panel host behind a DelayRelay; returns what a connect costs without and with it."""
    h.relay = DelayRelay((RELAY_ADDR, 443), ("127.0.0.1", 443), delay)
    _hosts_via_relay(h)
    direct = [_probe_link(h, "127.0.0.1") for _ in range(5)]
    relayed = [_probe_link(h, RELAY_ADDR) for _ in range(5)]
    probe = {k: {"direct": _med([d[k] for d in direct]), "relay": _med([r[k] for r in relayed])}
             for k in direct[0]}
    harness.log("link through the relay (median of 5, ms): " + ", ".join(
        f"{k} {v['direct'] * 1000:.1f} direct / {v['relay'] * 1000:.1f} relayed"
        for k, v in probe.items()))
    if probe["tls_s"]["relay"] < 4 * delay:
        raise AssertionError(f"the relay's TLS handshake took {probe['tls_s']['relay']:.3f} s")
    return probe


# Processes and memory ----------------------------------------------------------------------

def _processes():
    """{pid: (ppid, comm, state)} of every process in this PID namespace."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        out[int(name)] = (int(fields[1]), comm, fields[0])
    return out


def program_pids(baseline):
    """The processes a program started: everything new whose new ancestors lead to PID 1 (the
    program itself, its helpers, and helpers that left their parent, such as Chromium's crash
    handler). A new process under an old one (dconf-service under the session bus) belongs to
    the desktop, not to the program."""
    procs = _processes()
    mine = []
    for pid, (ppid, _, state) in procs.items():
        if pid in baseline or state == "Z":
            continue
        p, ok = ppid, True
        while p != 1:
            if p in baseline or p not in procs:
                ok = False
                break
            p = procs[p][0]
        if ok:
            mine.append(pid)
    return sorted(mine), procs


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _helper_name(pid, comm):
    """A short name for a helper: Chromium's --type, else the command name."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
    except OSError:
        return comm
    for a in argv:
        if a.startswith(b"--type="):
            name = a[7:].decode()
            for b in argv:
                if b.startswith(b"--utility-sub-type="):
                    name += ":" + b[19:].decode().rsplit(".", 1)[-1]
            return name
    return comm


_PRESENT = 1 << 63
_PFN = (1 << 55) - 1


def _resident_ranges(pid):
    """(start, end) of the mappings that hold any resident page."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if not head.endswith(":"):
                lo, hi = head.split("-")
                current = (int(lo, 16), int(hi, 16))
            elif head == "Rss:" and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def footprint_kib(pids):
    """Distinct resident pages of a set of processes, each counted once however many of them map
    it (page frame numbers from /proc/<pid>/pagemap, readable by root). Unlike PSS this does not
    move when unrelated processes on the machine map the same libraries."""
    frames = set()
    for pid in pids:
        try:
            ranges = _resident_ranges(pid)
            with open(f"/proc/{pid}/pagemap", "rb") as pm:
                for lo, hi in ranges:
                    pm.seek(lo // 4096 * 8)
                    entries = array.array("Q", pm.read((hi - lo) // 4096 * 8))
                    frames.update(e & _PFN for e in entries if e & _PRESENT)
        except (OSError, ValueError):
            continue
    frames.discard(0)
    return len(frames) * 4


def cpu_s(pid):
    """User + system CPU seconds of a process and of its children it has waited for."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return sum(int(x) for x in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def tree_pss(baseline):
    """Total PSS (KiB) of a program's processes, {helper name: [PSS...]}, the footprint (KiB)
    and the CPU seconds they have used so far."""
    pids, procs = program_pids(baseline)
    total, by_helper, live = 0, {}, []
    for pid in pids:
        kib = pss_kib(pid)
        if kib == 0:
            continue
        total += kib
        live.append(pid)
        by_helper.setdefault(_helper_name(pid, procs[pid][1]), []).append(kib)
    return total, by_helper, footprint_kib(live), sum(cpu_s(p) for p in live)


# Where a mapping's pages come from, for the per-process breakdown: first match wins.
_MAP_KINDS = [
    ("LLVM", ("libLLVM",)),
    ("Mesa", ("_dri.so", "libgallium", "libglapi", "libEGL_mesa", "libGLX_mesa")),
    ("WebKit", ("libwebkit2gtk", "libjavascriptcoregtk", "WebKitWebProcess",
                "WebKitNetworkProcess")),
    ("flite (speech synthesis, linked by WebKit)", ("libflite",)),
    ("libcurl and libraries only it brings", ("libcurl", "libssl.so", "libcrypto.so", "libldap",
                                              "liblber", "libsasl2", "libssh2", "librtmp")),
    ("fonts", (".ttf", ".otf", ".ttc", ".pcf", "fontconfig")),
    ("GTK and GLib", ("libgtk-", "libgdk-", "libglib-", "libgio-", "libgobject-")),
    ("shared memory", ("/memfd:", "/dev/shm", "SYSV")),
    ("heap", ("[heap]",)),
    ("anonymous", ("[anon]",)),
    ("stacks", ("[stack",)),
]


def _map_kind(name):
    for kind, marks in _MAP_KINDS:
        if any(m in name for m in marks):
            return kind
    return "other libraries and files" if name.startswith("/") else "other"


def _rollup(pid):
    out = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2 and fields[0].endswith(":") and fields[1].isdigit():
                out[fields[0][:-1]] = int(fields[1])
    return out


def dump_maps(baseline, path):
    """Where each of a program's processes holds its memory: smaps_rollup's split (anonymous,
    file, shared memory), PSS by kind of mapping, and the largest mappings by PSS with their
    resident and private sizes (KiB)."""
    pids, procs = program_pids(baseline)
    with open(path, "w") as out:
        for pid in pids:
            merged, name = {}, None
            try:
                rollup = _rollup(pid)
                with open(f"/proc/{pid}/smaps") as f:
                    for line in f:
                        head = line.split()
                        if not head:
                            continue
                        if not head[0].endswith(":") or "-" in head[0]:
                            name = head[5] if len(head) > 5 else "[anon]"
                            merged.setdefault(name, {"Pss": 0, "Rss": 0, "Private": 0})
                        elif head[0] == "Pss:":
                            merged[name]["Pss"] += int(head[1])
                        elif head[0] == "Rss:":
                            merged[name]["Rss"] += int(head[1])
                        elif head[0] in ("Private_Clean:", "Private_Dirty:"):
                            merged[name]["Private"] += int(head[1])
            except OSError:
                continue
            kinds = {}
            for n, m in merged.items():
                kinds[_map_kind(n)] = kinds.get(_map_kind(n), 0) + m["Pss"]
            out.write(f"{pid} {_helper_name(pid, procs[pid][1])} PSS {rollup.get('Pss', 0)} KiB "
                      f"(anonymous {rollup.get('Pss_Anon', 0)}, file {rollup.get('Pss_File', 0)}, "
                      f"shared memory {rollup.get('Pss_Shmem', 0)}), RSS {rollup.get('Rss', 0)}, "
                      f"threads {_threads(pid)}\n")
            out.write("    by kind: " + ", ".join(
                f"{k} {v}" for k, v in sorted(kinds.items(), key=lambda kv: -kv[1]) if v) + "\n")
            top = sorted(merged.items(), key=lambda kv: -kv[1]["Pss"])[:20]
            for n, m in top:
                out.write(f"    {m['Pss']:8d} PSS {m['Rss']:8d} RSS {m['Private']:8d} private"
                          f"  {n}\n")
        kinds = footprint_by_kind(pids)
        out.write("footprint by kind, all processes, KiB (file or shared pages + own written "
                  f"pages): {sum(f + o for f, o in kinds.values())}\n")
        for kind, (f, o) in sorted(kinds.items(), key=lambda kv: -sum(kv[1])):
            out.write(f"    {f + o:8d} = {f:8d} + {o:8d}  {kind}\n")


_FILE_PAGE = 1 << 61


def footprint_by_kind(pids):
    """{kind: (file or shared pages KiB, written pages KiB)}: the distinct resident pages of a set
    of processes by kind of mapping, each counted once. Written pages are a process's own: heap
    and anonymous memory, and the pages of a library that relocation made private copies of."""
    pages = {}
    for pid in pids:
        try:
            vmas, current = [], None
            with open(f"/proc/{pid}/smaps") as f:
                for line in f:
                    head = line.split()
                    if head and not head[0].endswith(":"):
                        lo, hi = (int(x, 16) for x in head[0].split("-"))
                        current = (lo, hi, _map_kind(head[5] if len(head) > 5 else "[anon]"))
                    elif head[0] == "Rss:" and current and int(head[1]) > 0:
                        vmas.append(current)
            with open(f"/proc/{pid}/pagemap", "rb") as pm:
                for lo, hi, kind in vmas:
                    pm.seek(lo // 4096 * 8)
                    entries = array.array("Q", pm.read((hi - lo) // 4096 * 8))
                    file_pages, own = pages.setdefault(kind, (set(), set()))
                    for e in entries:
                        if e & _PRESENT and e & _PFN:
                            (file_pages if e & _FILE_PAGE else own).add(e & _PFN)
        except (OSError, ValueError):
            continue
    return {k: (len(f) * 4, len(o) * 4) for k, (f, o) in pages.items()}


def _threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def mapped_libraries(baseline):
    """Shared objects the program's processes have mapped, loaded at start or later (dlopen)."""
    libs = set()
    for pid in program_pids(baseline)[0]:
        try:
            with open(f"/proc/{pid}/maps") as f:
                for line in f:
                    fields = line.split(None, 5)
                    if len(fields) == 6 and ".so" in fields[5]:
                        path = fields[5].strip()
                        if os.path.isfile(path):
                            libs.add(os.path.realpath(path))
        except OSError:
            continue
    return sorted(libs)


def kill_program(app, baseline):
    app.stop()
    # Whatever it left behind in other sessions (crash handlers, sandbox helpers) goes too.
    def left():
        return program_pids(baseline)[0]
    for pid in left():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    harness.wait_until(lambda: not left(), timeout=30, what="the program's processes to end")


# Programs ----------------------------------------------------------------------------------

class Program:
    """How to start one contestant and how to give it two more windows."""

    def __init__(self, name, label, exe, args=(), env=None, more_windows="key"):
        self.name, self.label, self.exe = name, label, exe
        self.args, self.env, self.more_windows = list(args), dict(env or {}), more_windows

    def argv_env(self, h, profile):
        env = harness.fresh_profile_env(profile)
        env.update(self.env)
        args = list(self.args)
        if self.name == "chromium":
            args = CHROMIUM_FLAGS + [f"--user-data-dir={os.path.join(profile, 'chromium')}",
                                     f"--ignore-certificate-errors-spki-list={h.compare_spki}",
                                     f"--app={PANEL}"]
        return args, env


def chromium_spki(h):
    """Chromium reads no system CA file; it is told the test server's key instead."""
    cmd = (f"openssl x509 -in {h.cert_pem} -pubkey -noout | openssl pkey -pubin -outform der"
           " | openssl dgst -sha256 -binary | base64")
    return subprocess.run(cmd, shell=True, check=True, capture_output=True, text=True).stdout.strip()


def loaded_reports(h, after):
    """(request, body) of "loaded" reports beyond the first `after` report requests."""
    out = []
    for req in h.requests(harness.REPORT_PATH)[after:]:
        try:
            body = req.json()
        except ValueError:
            continue
        if isinstance(body, dict) and body.get("kind") == "loaded":
            out.append((req, body))
    return out


def wait_loads(h, after, count, timeout=90, what="the panel to load"):
    return harness.wait_until(lambda: (lambda r: r if len(r) >= count else None)(
        loaded_reports(h, after)), timeout=timeout, what=what)


def size_windows(h, pid):
    for w in h.search_windows(pid=pid):
        h.xdotool("windowsize", "--sync", w, WINDOW_W, WINDOW_H, check=False)


def one_run(h, prog, n, settle, dump=False, more=True):
    profile = os.path.join(h.root, "profiles", f"{prog.name}-{n}")
    os.makedirs(profile)
    args, env = prog.argv_env(h, profile)
    baseline = set(_processes())
    before = len(h.requests(harness.REPORT_PATH))
    started = time.time()
    app = h.start_app(exe=prog.exe, args=args, env_extra=env, name=f"{prog.name}-{n}")
    try:
        (req, body), = wait_loads(h, before, 1)[:1]
        start_s = req.time - started
        asked = [r.time for r in h.requests("/panel", host=PANEL_HOST) if r.time >= started]
        request_s = asked[0] - started if asked else float("nan")
        frame = harness.wait_until(lambda: [r for r in h.requests(harness.REPORT_PATH)[before:]
                                            if b'"frame"' in r.body], timeout=60,
                                   what="the first frame after the load")[0]
        frame_s = frame.time - started
        if not body["href"].startswith(PANEL):
            raise AssertionError(f"{prog.name} loaded {body['href']}")
        win = app.window(timeout=30)
        size_windows(h, app.pid)
        # Idle CPU over the second half of the settling time: the first holds the load's own
        # after-work (compiling, caching, the resize above).
        time.sleep(settle / 2)
        pids = program_pids(baseline)[0]
        cpu_before, idle_from = sum(cpu_s(p) for p in pids), time.monotonic()
        time.sleep(settle / 2)
        idle_cpu = (sum(cpu_s(p) for p in pids) - cpu_before) / (time.monotonic() - idle_from)
        pss1, helpers1, foot1, cpu1 = tree_pss(baseline)

        opened = []  # from asking for one more window to its page's load report, s
        if not more:
            pss3, helpers3, foot3 = float("nan"), {}, float("nan")
        elif prog.more_windows == "relaunch":
            for i in range(2):
                asked_at = time.time()
                relaunch = h.start_app(exe=prog.exe, args=args, env_extra=env,
                                       name=f"{prog.name}-{n}-more{i}")
                relaunch.wait(60)  # it hands the URL to the running browser and leaves
                loads = wait_loads(h, before, 2 + i, what="one more window to load")
                opened.append(loads[1 + i][0].time - asked_at)
        else:
            for i in range(2):
                asked_at = time.time()
                h.key("n", window=win)
                loads = wait_loads(h, before, 2 + i, what="one more window to load")
                opened.append(loads[1 + i][0].time - asked_at)
        if more:
            harness.wait_until(lambda: len(h.search_windows(pid=app.pid)) >= 3, timeout=30,
                               what="three windows")
            size_windows(h, app.pid)
            time.sleep(settle)
            pss3, helpers3, foot3, _ = tree_pss(baseline)
        libs = mapped_libraries(baseline) if dump else []
        if dump:
            dump_maps(baseline, os.path.join(h.artifacts, f"maps-{prog.name}.txt"))
    finally:
        kill_program(app, baseline)
        shutil.rmtree(profile, ignore_errors=True)
    return {"program": prog.name, "run": n, "start_s": start_s, "request_s": request_s,
            "frame_s": frame_s, "paint_s": frame_s - start_s,
            "pss1_kib": pss1,
            "pss3_kib": pss3, "foot1_kib": foot1, "foot3_kib": foot3, "cpu1_s": cpu1,
            "more_pss_kib": (pss3 - pss1) / 2, "more_foot_kib": (foot3 - foot1) / 2,
            "open_s": _med(opened),
            "idle_pct": idle_cpu * 100,
            "libs": libs, "procs1": helpers1,
            "procs3": helpers3}


def bridge_run(h, prog, n, panel):
    profile = os.path.join(h.root, "profiles", f"bridge-{n}")
    os.makedirs(profile)
    args, env = prog.argv_env(h, profile)
    baseline = set(_processes())
    before = len(h.requests(harness.REPORT_PATH))
    panel.mode = "bridge"
    app = h.start_app(exe=prog.exe, args=args, env_extra=env, name=f"bridge-{n}")
    try:
        def found():
            for req in h.requests(harness.REPORT_PATH)[before:]:
                body = req.json()
                if body.get("kind") == "bridge":
                    return body
            return None
        body = harness.wait_until(found, timeout=180, what="the bridge figures")
    finally:
        panel.mode = "load"
        kill_program(app, baseline)
        shutil.rmtree(profile, ignore_errors=True)
    if not body.get("isolated"):
        raise AssertionError("the bridge page was not cross-origin isolated: coarse timer")
    return body


# Installed size ----------------------------------------------------------------------------

def _ldd(exe):
    out = subprocess.run(["ldd", exe], capture_output=True, text=True, check=True).stdout
    libs = set()
    for line in out.splitlines():
        if "=>" in line:
            path = line.split("=>", 1)[1].split("(")[0].strip()
            if path.startswith("/"):
                libs.add(os.path.realpath(path))
    return libs


def _package_of(path):
    r = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
    if r.returncode != 0:
        # dpkg knows the path through /usr-merge's /lib link, or not at all.
        alt = path.replace("/usr/lib/", "/lib/", 1)
        r = subprocess.run(["dpkg-query", "-S", alt], capture_output=True, text=True)
    return r.stdout.split(":", 1)[0].strip() if r.returncode == 0 else "?"


def _installed_kib(packages):
    sizes = {}
    for p in packages:
        r = subprocess.run(["dpkg-query", "-Wf", "${Installed-Size}", p], capture_output=True,
                           text=True)
        sizes[p] = int(r.stdout) if r.returncode == 0 and r.stdout.strip() else None
    return sizes


def _lib_rows(paths):
    return [{"path": p, "bytes": os.path.getsize(p), "package": _package_of(p)} for p in paths]


def installed_sizes(app, build, work, results=()):
    """Bytes of our installed files (the e2e component's layout, executable stripped), the
    libraries we load that MiniBrowser does not, and package sizes for context."""
    ours = {"layout": "cmake --install (e2e component)"}
    prefix = os.path.join(work, "install")
    exe = os.path.join(prefix, "lib", "korvanta", "Korvanta.app", "Contents", "MacOS", "korvanta")
    if build and os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--install", build, "--component", "e2e", "--prefix", prefix],
                       check=True, capture_output=True)
    if not os.path.isfile(exe):  # a tree from before the install rules: the executable alone
        ours["layout"] = "executable only"
        os.makedirs(prefix, exist_ok=True)
        exe = os.path.join(prefix, "korvanta")
        shutil.copy2(app, exe)
    ours["executable_unstripped"] = os.path.getsize(exe)
    subprocess.run(["strip", "--strip-unneeded", exe], check=True)
    ours["executable"] = os.path.getsize(exe)
    # The GTK backend's module beside it: stripped like the package strips it.
    module = os.path.join(os.path.dirname(exe), "libkorvanta-gtk.so")
    if os.path.isfile(module):
        subprocess.run(["strip", "--strip-unneeded", module], check=True)
    total = 0
    for d, _, files in os.walk(prefix):
        for f in files:
            p = os.path.join(d, f)
            if not os.path.islink(p):
                total += os.path.getsize(p)
    ours["all_files"] = total

    linked = _ldd(app)
    beside = os.path.join(os.path.dirname(app), "libkorvanta-gtk.so")
    if os.path.isfile(beside):  # what the program loads with its GTK backend
        linked |= _ldd(beside)
    libs = _lib_rows(sorted(linked - _ldd(harness.MINIBROWSER)))
    # What the running programs mapped (the last round's), which also counts what WebKit loads
    # later, such as glib-networking's GnuTLS module.
    mapped = {}
    for r in results:
        if r.get("libs"):
            mapped[r["program"]] = set(r["libs"])
    runtime_extra = None
    if "ours" in mapped and "minibrowser" in mapped:
        runtime_extra = _lib_rows(sorted(mapped["ours"] - mapped["minibrowser"]))
    runtime = _installed_kib(["libwebkit2gtk-4.1-0", "libjavascriptcoregtk-4.1-0"])
    chromium = _installed_kib(["chromium", "chromium-common"])
    return {"ours": ours, "extra_libs": libs, "runtime_extra_libs": runtime_extra,
            "webkit_kib": runtime, "chromium_kib": chromium}


# Report ------------------------------------------------------------------------------------

def describe(by_helper):
    """'name count x MiB, ...' of a PSS breakdown."""
    return ", ".join(f"{k} {len(v)}x{sum(v) / 1024:.0f}" for k, v in sorted(by_helper.items()))


def _med(xs):
    return statistics.median(xs) if xs else float("nan")


def _pct(xs, q):
    xs = sorted(xs)
    if not xs:
        return float("nan")
    k = min(len(xs) - 1, max(0, int(round(q * (len(xs) - 1)))))
    return xs[k]


METRICS = [("start_s", "start s", 1, "{:.2f}"), ("frame_s", "frame s", 1, "{:.2f}"),
           ("paint_s", "load>frame", 1, "{:.3f}"),
           ("pss1_kib", "PSS 1 win", 1024, "{:.0f}"),
           ("pss3_kib", "PSS 3 win", 1024, "{:.0f}"), ("foot1_kib", "foot 1 win", 1024, "{:.0f}"),
           ("foot3_kib", "foot 3 win", 1024, "{:.0f}"), ("cpu1_s", "CPU s", 1, "{:.2f}"),
           ("idle_pct", "idle CPU %", 1, "{:.1f}"), ("request_s", "asked s", 1, "{:.2f}"),
           ("more_pss_kib", "+PSS/win", 1024, "{:.0f}"),
           ("more_foot_kib", "+foot/win", 1024, "{:.0f}"), ("open_s", "win open s", 1, "{:.2f}")]


def summarise(results, programs, bridge, sizes, settle, rounds):
    lines = []
    labels = {p.name: p.label for p in programs}
    table = {}
    for p in programs:
        rs = [r for r in results if r["program"] == p.name]
        if rs:
            table[p.name] = {key: _med([r[key] for r in rs]) / div for key, _, div, _ in METRICS}
            table[p.name]["start_range"] = (min(r["start_s"] for r in rs),
                                            max(r["start_s"] for r in rs))
            table[p.name]["request_s"] = _med([r["request_s"] for r in rs])
            table[p.name]["n"] = len(rs)
    width = max(len(l) for l in labels.values()) + 2
    head = "".join(f"{title:>12}" for _, title, _, _ in METRICS)
    lines.append(f"{'':{width}}{head}   start min-max   (MiB; medians)")
    for name, t in table.items():
        cells = "".join(f"{fmt.format(t[key]):>12}" for key, _, _, fmt in METRICS)
        lo, hi = t["start_range"]
        lines.append(f"{labels[name]:{width}}{cells}   {lo:.2f}-{hi:.2f}")
    ours = table.get("ours")
    if ours:
        lines.append("")
        lines.append(f"{'ours / ...':{width}}{head}")
        for name, t in table.items():
            if name != "ours":
                cells = "".join(f"{ours[key] / t[key]:>12.2f}" for key, _, _, _ in METRICS)
                lines.append(f"{labels[name]:{width}}{cells}")
    lines.append("")
    lines.append(f"{rounds} interleaved rounds (one start of each program per round, same order), "
                 f"medians; start: process start to the page's load report, frame: to its "
                 f"report from the second animation frame after the load; memory read "
                 f"{settle:g} s after the last load. PSS: summed over every "
                 "process of the program. foot: distinct resident pages of those processes, "
                 "each counted once (not moved by other programs mapping the same libraries). "
                 "CPU s: user + system time of those processes from start to the 1-window "
                 "reading.")
    for name in table:
        rs = [r for r in results if r["program"] == name]
        for key in ("procs1", "procs3"):
            lines.append(f"  {labels[name]} {key[-1]} win (last run, PSS MiB): "
                         f"{describe(rs[-1][key])}")

    if bridge:
        samples = [s for b in bridge for s in b["samples"]]
        per_run = [_med(b["samples"]) for b in bridge]
        lines.append("")
        lines.append(f"bridge (ours, magaza, {len(bridge)} runs x 1,000 calls, page "
                     "performance.now() at 20 us steps):")
        lines.append(f"  median {_med(samples) * 1000:.0f} us, p99 {_pct(samples, .99) * 1000:.0f} us, "
                     f"max {max(samples) * 1000:.0f} us; per-run medians "
                     + ", ".join(f"{m * 1000:.0f}" for m in per_run)
                     + f" us; mean per call {_med([b['total_ms'] for b in bridge]):.0f} us")
    if sizes:
        o = sizes["ours"]
        lines.append("")
        lines.append(f"installed: ours {o['all_files'] / 1048576:.1f} MiB ({o['layout']}; "
                     f"executable stripped {o['executable'] / 1048576:.1f} MiB, unstripped "
                     f"{o['executable_unstripped'] / 1048576:.1f} MiB)")
        extra = sum(l["bytes"] for l in sizes["extra_libs"])
        lines.append(f"  linked libraries (ldd) beyond MiniBrowser's: {extra / 1048576:.1f} MiB in "
                     f"{len(sizes['extra_libs'])} files: "
                     + ", ".join(f"{os.path.basename(l['path'])} ({l['package']}, "
                                 f"{l['bytes'] / 1024:.0f} KiB)" for l in sizes["extra_libs"]))
        rt = sizes.get("runtime_extra_libs")
        if rt is not None:
            extra = sum(l["bytes"] for l in rt)
            lines.append(f"  libraries mapped at run time beyond MiniBrowser's: "
                         f"{extra / 1048576:.1f} MiB in {len(rt)} files: "
                         + ", ".join(f"{os.path.basename(l['path'])} ({l['package']}, "
                                     f"{l['bytes'] / 1024:.0f} KiB)" for l in rt))
        wk = sizes["webkit_kib"]
        ch = sizes["chromium_kib"]
        lines.append("  WebKitGTK runtime (shared with MiniBrowser; context): "
                     + ", ".join(f"{k} {v / 1024:.0f} MiB" for k, v in wk.items() if v))
        lines.append("  chromium packages: "
                     + ", ".join(f"{k} {v / 1024:.0f} MiB" for k, v in ch.items() if v)
                     + f" = {sum(v for v in ch.values() if v) / 1024:.0f} MiB")
        ours_total = o["all_files"] + extra
        ch_kib = sum(v for v in ch.values() if v)
        lines.append(f"  ratio ours (+ the libraries above) / chromium: {ours_total / 1024 / ch_kib:.3f}; "
                     f"with the two WebKitGTK packages as well: "
                     f"{(ours_total / 1024 + sum(v for v in wk.values() if v)) / ch_kib:.2f}")
    return "\n".join(lines), table


# Main ----------------------------------------------------------------------------------------

def make_programs(opts, app):
    progs = {
        "ours": Program("ours", "korvanta-e2e", app),
        "chromium": Program("chromium", "chromium --app", CHROMIUM, more_windows="relaunch"),
        "minibrowser": Program("minibrowser", "MiniBrowser", harness.MINIBROWSER, [PANEL]),
        "minibrowser-sandbox": Program("minibrowser-sandbox", "MiniBrowser --enable-sandbox",
                                       harness.MINIBROWSER, ["--enable-sandbox", PANEL]),
        # The engine's own floor as Korvanta runs it here: no compositing, paint on the CPU.
        "minibrowser-cpu": Program("minibrowser-cpu", "MiniBrowser, CPU painting",
                                   harness.MINIBROWSER, ["--enable-sandbox", PANEL],
                                   env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
    }
    chosen = [progs[n] for n in opts["programs"]]
    for arg in opts["variants"]:
        name, rest = arg.split("=", 1)
        exe, *envs = rest.split(",")
        env = dict(e.split("=", 1) for e in envs)
        chosen.append(Program(name, name, os.path.abspath(exe) if exe else app, env=env))
    return chosen


def _loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench(h):
    opts = json.loads(os.environ[_OPTIONS])
    opts["load_at_start"] = _loadavg()
    h.compare_spki = chromium_spki(h)
    panel = Panel(h)
    link = start_relay(h, opts["delay_ms"] / 1000) if opts.get("delay_ms") else None
    programs = make_programs(opts, h.app)
    for p in programs:
        if not os.access(p.exe, os.X_OK):
            raise AssertionError(f"{p.exe} is not there (chromium: apt-get install -y chromium)")

    results = []
    rounds = opts["runs"]
    for rnd in range(rounds + 1):
        for p in programs:
            r = one_run(h, p, rnd, opts["settle"], dump=rnd == rounds,
                        more=opts.get("windows", 3) > 1)
            harness.log(f"round {rnd}{' (warm-up)' if rnd == 0 else ''} {p.name}: "
                        f"start {r['start_s']:.2f} s (panel asked at {r['request_s']:.2f}, "
                        f"frame {r['frame_s']:.2f}), "
                        f"PSS {r['pss1_kib'] / 1024:.0f} / {r['pss3_kib'] / 1024:.0f} MiB, "
                        f"foot {r['foot1_kib'] / 1024:.0f} / {r['foot3_kib'] / 1024:.0f} MiB, "
                        f"more windows open in {r['open_s']:.2f} s; "
                        f"{describe(r['procs1'])} | {describe(r['procs3'])}")
            if rnd > 0:
                results.append(r)
    bridge = []
    ours = [p for p in programs if p.name == "ours"]
    for n in range(opts["bridge_runs"] if ours else 0):
        b = bridge_run(h, ours[0], n, panel)
        bridge.append(b)
        harness.log(f"bridge run {n}: median {_med(b['samples']) * 1000:.0f} us")
    sizes = installed_sizes(h.app, opts.get("build"), os.path.join(h.root, "sizes"), results)

    text, table = summarise(results, programs, bridge, sizes, opts["settle"], rounds)
    machine = _machine(opts["load_at_start"])
    if link:
        text += ("\n\npanel host behind a relay holding each chunk "
                 f"{opts['delay_ms']:g} ms each way (median of 5 probes, ms, direct / relayed): "
                 + ", ".join(f"{k[:-2]} {v['direct'] * 1000:.1f} / {v['relay'] * 1000:.1f}"
                             for k, v in link.items()))
    out = f"machine: {machine}\n\n{text}\n"
    print(out, flush=True)
    with open(os.path.join(h.artifacts, "summary.txt"), "w") as f:
        f.write(out)
    raw = {"machine": machine, "options": opts, "link": link, "runs": results, "table": table,
           "bridge": [{k: v for k, v in b.items()} for b in bridge], "sizes": sizes}
    with open(os.path.join(h.artifacts, "results.json"), "w") as f:
        json.dump(raw, f, indent=1)


def _machine(load_at_start):
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) / 1048576
    wk = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                        text=True).stdout.strip()
    ch = subprocess.run([CHROMIUM, "--version"], capture_output=True, text=True).stdout.strip()
    return (f"{os.cpu_count()} CPUs ({cpu}), {mem:.0f} GiB, Linux {os.uname().release}, "
            f"WebKitGTK {wk}, {ch}; load average {load_at_start} at the start, {_loadavg()} "
            "at the end")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", required=True, help="korvanta-e2e")
    ap.add_argument("--build", help="its build tree, for the installed size")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--bridge-runs", type=int, default=3)
    ap.add_argument("--settle", type=float, default=5.0)
    ap.add_argument("--programs", default="ours,chromium,minibrowser,minibrowser-sandbox")
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=EXE[,ENV=VALUE...]: one more build (or environment) of ours")
    ap.add_argument("--artifacts", help="logs, summary.txt and results.json")
    ap.add_argument("--delay-ms", type=float, default=0,
                    help="put the panel host behind a relay holding each chunk this long "
                         "each way (a round trip of twice this)")
    ap.add_argument("--windows", type=int, choices=(1, 3), default=3,
                    help="1: only the first window (start-up and idle figures)")
    if os.environ.get("KORVANTA_E2E_INSIDE_SANDBOX") == "1":
        return harness.run(bench)
    args = ap.parse_args()
    opts = {"runs": args.runs, "bridge_runs": args.bridge_runs, "settle": args.settle,
            "programs": [p for p in args.programs.split(",") if p], "variants": args.variant,
            "delay_ms": args.delay_ms, "windows": args.windows,
            "build": os.path.abspath(args.build) if args.build else None}
    os.environ[_OPTIONS] = json.dumps(opts)
    artifacts = os.path.abspath(args.artifacts or os.path.join(
        ROOT, "build-compare", "compare-artifacts"))
    sys.argv = [sys.argv[0], "--app", os.path.abspath(args.app), "--artifacts", artifacts]
    harness.run(bench)


if __name__ == "__main__":
    main()
