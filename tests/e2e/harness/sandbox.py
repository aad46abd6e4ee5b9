"""One isolated world per test process.

The test script re-executes itself under unshare(1): new network, mount and
PID namespaces. Inside, as PID 1, it puts a tmpfs on /tmp, binds its own
/etc/hosts, /etc/resolv.conf and /etc/ssl/certs, and starts Xvfb + openbox,
a session bus with recorders, and the web server. When PID 1 exits the kernel
kills everything left in the namespace, so nothing leaks between tests.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

from . import certs
from .display import Display
from .server import WebServer
from .util import (DEFAULT_TIMEOUT, MS_BIND, MS_REC, log, mount, spawn, stop_process,
                   wait_until)


def _test_settings():
    """The hosts compiled into korvanta-e2e, as the build wrote them to <build>/e2e/settings.json:
    named by KORVANTA_E2E_SETTINGS (ctest sets it), else found beside the --app program
    (<build>/app/korvanta-e2e)."""
    path = os.environ.get("KORVANTA_E2E_SETTINGS")
    if not path:
        argv = sys.argv[1:]
        app = next((a.split("=", 1)[1] for a in argv if a.startswith("--app=")), None)
        if app is None and "--app" in argv[:-1]:
            app = argv[argv.index("--app") + 1]
        if app is None:
            raise SystemExit("the test settings are unknown: run through ctest, or give --app")
        path = os.path.join(os.path.dirname(os.path.realpath(app)), "..", "e2e", "settings.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


_SETTINGS = _test_settings()
PANEL_HOST = _SETTINGS["HOST"]
SIGNIN_HOST = _SETTINGS["SIGNIN_HOST"]
SITE_HOST = _SETTINGS["SITE_HOST"]
SITE_URL = _SETTINGS["SITE_URL"]
SUPPORT_EMAIL = _SETTINGS["SUPPORT_EMAIL"]
DOWNLOAD_HOST = _SETTINGS["DOWNLOAD_HOST"]
# Hosts of the tests' own, beside the program's.
OTHER_HOST = "other." + PANEL_HOST.partition(".")[2]
SUB_PANEL_HOST = "sub." + PANEL_HOST
PANEL_URL = f"https://{PANEL_HOST}/"
TEST_HOSTS = [PANEL_HOST, SIGNIN_HOST, SITE_HOST, DOWNLOAD_HOST, OTHER_HOST, SUB_PANEL_HOST,
              "localhost"]

SKIP = 77
_INSIDE = "KORVANTA_E2E_INSIDE_SANDBOX"
_HERE = os.path.dirname(os.path.abspath(__file__))
_WORK = "/tmp/e2e-work"
_UNSHARE = ["unshare", "--net", "--mount", "--propagation", "private",
            "--pid", "--fork", "--kill-child", "--mount-proc"]
_SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Only these session services may be started on demand: dconf keeps GSettings
# writable; everything else (a11y bus, portals...) would only add noise.
_BUS_SERVICES = ["ca.desrt.dconf.service"]
# The URL recorder claims these; GIO must choose it over anything installed.
HANDLED_SCHEMES = ["http", "https", "mailto", "tel"]


class Skip(Exception):
    pass


def _parse_args(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", help="the korvanta-e2e executable")
    ap.add_argument("--exe", action="append", default=[], metavar="NAME=PATH",
                    help="another built executable the test needs")
    ap.add_argument("--artifacts", help="where logs and screenshots are kept")
    ap.add_argument("--keep", action="store_true", help="copy the whole work dir to artifacts")
    return ap.parse_args(argv)


def run(test):
    """Entry point of a test script: runs test(sandbox) isolated and exits
    0 (pass), 1 (fail) or 77 (skipped: no root or no namespaces)."""
    args = _parse_args(sys.argv[1:])
    if os.environ.get(_INSIDE) != "1":
        _reexec(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # PID 1 ignores it otherwise
    started = time.monotonic()
    for path in [args.app] + [e.split("=", 1)[-1] for e in args.exe]:
        if path and not os.access(path, os.X_OK):
            log(f"FAIL: {path} is not built (cmake --build first)")
            os._exit(1)
    sb = Sandbox(args)
    rc = 1
    try:
        sb._setup()
        log(f"sandbox ready in {time.monotonic() - started:.1f} s (display {sb.display.name})")
        test(sb)
        rc = 0
    except Skip as e:
        log(f"SKIP: {e}")
        rc = SKIP
    except BaseException:
        traceback.print_exc(file=sys.stdout)
    finally:
        sb._teardown(failed=rc == 1)
    log(f"{'PASS' if rc == 0 else 'SKIP' if rc == SKIP else 'FAIL'} after "
        f"{time.monotonic() - started:.1f} s; artifacts in {sb.artifacts_outside}")
    sys.stdout.flush()
    os._exit(rc)


def skip(reason):
    raise Skip(reason)


def _reexec(args):
    if os.geteuid() != 0:
        print("SKIP: end-to-end tests need root (for namespaces and mounts)", flush=True)
        sys.exit(SKIP)
    if shutil.which("unshare") is None or subprocess.run(
            [*_UNSHARE, "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP: cannot create namespaces with unshare", flush=True)
        sys.exit(SKIP)
    script = os.path.abspath(sys.argv[0])
    artifacts = os.path.abspath(args.artifacts or os.path.join(
        "/tmp", "korvanta-e2e", f"{os.path.splitext(os.path.basename(script))[0]}-{os.getpid()}"))
    if os.path.isdir(artifacts):
        shutil.rmtree(artifacts)
    os.makedirs(artifacts)
    rest = [a for a in sys.argv[1:]]
    if not args.artifacts:
        rest += ["--artifacts", artifacts]
    env = dict(os.environ, **{_INSIDE: "1"})
    sys.stdout.flush()
    os.execvpe(_UNSHARE[0], [*_UNSHARE, "--", sys.executable, script, *rest], env)


class Sandbox:
    """What a test gets: the isolated environment and everything running in it."""

    def __init__(self, args):
        self.args = args
        self.app = os.path.abspath(args.app) if args.app else None
        self.exes = dict(e.split("=", 1) for e in args.exe)
        self.artifacts_outside = os.path.abspath(args.artifacts)
        self.artifacts = self.artifacts_outside
        self.root = _WORK
        self.home = os.path.join(self.root, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.config_home = os.path.join(self.home, ".config")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.state_home = os.path.join(self.home, ".local", "state")
        self.cache_home = os.path.join(self.home, ".cache")
        self.runtime_dir = os.path.join(self.root, "run")
        self.env = {}
        self.display = None
        self.server = None
        self._procs = []
        self._apps = []
        self._online = None
        self._bus_address = None

    # Setup ------------------------------------------------------------------

    def _setup(self):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # glibc's AI_ADDRCONFIG does not count 127.0.0.1 and ::1, so GLib's
        # per-family lookups (which WebKit uses) find nothing without one more
        # address of each family; these stay on lo in this namespace.
        subprocess.run(["ip", "-4", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
        subprocess.run(["ip", "-6", "addr", "add", "fd6b:6f72:7661::1/128", "dev", "lo", "nodad"],
                       check=True)
        self._private_tmp()
        for d in (self.home, self.downloads, self.config_home, self.data_home, self.state_home,
                  self.cache_home, os.path.join(self.home, "Desktop")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700)
        os.chmod(self.runtime_dir, 0o700)
        self._etc()
        self._make_env()
        self.set_online(True)
        self._url_handler()
        self.display = Display(self.env, self.artifacts, self.artifacts)
        self.display.start()
        self._session_bus()
        self._recorders()
        self.server = WebServer(self.cert_pem, self.key_pem,
                                log_path=os.path.join(self.artifacts, "requests.jsonl"))
        for port, tls in ((443, True), (8443, True), (80, False)):
            self.server.listen(port, tls)

    def _private_tmp(self):
        """A fresh tmpfs on /tmp, with any paths the test was given under the
        old /tmp (a build folder, the artifacts folder) bound back in place."""
        keep = [os.path.abspath(sys.argv[0]), _HERE, os.getcwd(), self.artifacts_outside]
        if self.app:
            keep.append(self.app)
        keep += self.exes.values()
        tops = sorted({os.path.abspath(p).split("/")[2] for p in keep
                       if os.path.abspath(p).startswith("/tmp/")})
        old_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777")
        for top in tops:
            if "/tmp/" + top == _WORK:
                raise RuntimeError(f"{_WORK} is taken by a path the test needs")
            src = f"/proc/self/fd/{old_tmp}/{top}"
            if os.path.isdir(src):
                os.mkdir("/tmp/" + top)
            else:
                open("/tmp/" + top, "w").close()
            mount(src, "/tmp/" + top, None, MS_BIND | MS_REC)
        os.close(old_tmp)
        os.makedirs(self.root)

    def _etc(self):
        etc = os.path.join(self.root, "etc")
        os.makedirs(etc)
        hostname = socket.gethostname()
        with open(os.path.join(etc, "hosts"), "w") as f:
            names = " ".join(TEST_HOSTS)
            f.write(f"127.0.0.1 {names} {hostname}\n::1 {names} ip6-localhost ip6-loopback\n")
        # Any name not in hosts fails at once instead of timing out on a
        # nameserver that this namespace cannot reach.
        with open(os.path.join(etc, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")

        cert_dir = os.path.join(self.root, "certs")
        names = [h for h in TEST_HOSTS]
        self.ca_pem, self.cert_pem, self.key_pem = certs.make_ca(
            cert_dir, "trusted", names, ["127.0.0.1", "::1"])
        # Another CA nobody trusts, for tests that want a certificate refused.
        _, self.untrusted_cert_pem, self.untrusted_key_pem = certs.make_ca(
            cert_dir, "untrusted", names, ["127.0.0.1", "::1"])
        # Only the test CA is trusted: a bundle file (GnuTLS, curl's CAfile)
        # and a hashed directory (OpenSSL's CApath) both say so.
        trust = os.path.join(self.root, "ssl-certs")
        os.makedirs(trust)
        shutil.copy(self.ca_pem, os.path.join(trust, "ca-certificates.crt"))
        shutil.copy(self.ca_pem, os.path.join(trust, "korvanta-e2e-ca.pem"))
        os.symlink("korvanta-e2e-ca.pem", os.path.join(trust, certs.subject_hash(self.ca_pem) + ".0"))

        mount(os.path.join(etc, "hosts"), "/etc/hosts", None, MS_BIND)
        if os.path.exists("/etc/resolv.conf"):
            mount(os.path.join(etc, "resolv.conf"), os.path.realpath("/etc/resolv.conf"), None, MS_BIND)
        mount(trust, "/etc/ssl/certs", None, MS_BIND)

    def _make_env(self):
        share = os.path.join(self.root, "share")
        os.makedirs(share)
        # System data minus installed applications, so GIO can pick no real
        # browser, and minus D-Bus service files.
        for entry in os.listdir("/usr/share"):
            if entry not in ("applications", "dbus-1"):
                os.symlink(os.path.join("/usr/share", entry), os.path.join(share, entry))
        xdg_config_dirs = os.path.join(self.root, "xdg")
        os.makedirs(xdg_config_dirs)
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.env.update({
            "PATH": _SYSTEM_PATH,
            "HOME": self.home,
            "USER": "root",
            "LOGNAME": "root",
            "SHELL": "/bin/sh",
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_STATE_HOME": self.state_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_DIRS": share,
            "XDG_CONFIG_DIRS": xdg_config_dirs,
            "XDG_SESSION_TYPE": "x11",
            # No accessibility bus runs here; GTK would warn about it on every start.
            "NO_AT_BRIDGE": "1",
            # Keeps programs off the host's system bus.
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.runtime_dir}/no-system-bus",
            "PYTHONDONTWRITEBYTECODE": "1",
        })

    def _url_handler(self):
        apps = os.path.join(self.data_home, "applications")
        os.makedirs(apps)
        self._opened_log = os.path.join(self.artifacts, "opened-urls.jsonl")
        script = os.path.join(self.root, "open-url")
        with open(script, "w") as f:
            f.write("import json, sys, time\n"
                    f"with open({self._opened_log!r}, 'a') as f:\n"
                    "    f.write(json.dumps({'argv': sys.argv[1:], 'time': time.time()}) + '\\n')\n")
        mime = "".join(f"x-scheme-handler/{s};" for s in HANDLED_SCHEMES)
        with open(os.path.join(apps, "korvanta-e2e-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Korvanta e2e URL recorder\n"
                    f"Exec=/usr/bin/python3 -I -S {script} %u\nNoDisplay=true\nTerminal=false\n"
                    f"MimeType={mime}\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in HANDLED_SCHEMES:
                f.write(f"x-scheme-handler/{s}=korvanta-e2e-opener.desktop\n")
        subprocess.run(["update-desktop-database", apps], check=True, env=self.env)

    def _session_bus(self):
        services = os.path.join(self.root, "dbus-services")
        os.makedirs(services)
        for s in _BUS_SERVICES:
            if os.path.exists(f"/usr/share/dbus-1/services/{s}"):
                os.symlink(f"/usr/share/dbus-1/services/{s}", os.path.join(services, s))
        address = f"unix:path={self.runtime_dir}/bus"
        conf = os.path.join(self.root, "session-bus.conf")
        with open(conf, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        bus_log = open(os.path.join(self.artifacts, "dbus.log"), "ab")
        proc = spawn(["dbus-daemon", f"--config-file={conf}", "--nofork", "--print-address=1"],
                     self.env, stdout=subprocess.PIPE, stderr=bus_log)
        self._procs.append(proc)
        line = proc.stdout.readline().decode().strip()
        if not line:
            raise RuntimeError("dbus-daemon did not start; see dbus.log")
        self._bus_address = line
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line

    def _recorders(self):
        self._notify_log = os.path.join(self.artifacts, "notifications.jsonl")
        self._badge_log = os.path.join(self.artifacts, "badges.jsonl")
        err = open(os.path.join(self.artifacts, "recorders.log"), "ab")
        proc = spawn(["/usr/bin/python3", os.path.join(_HERE, "recorders.py"),
                      "--notifications", self._notify_log, "--badges", self._badge_log],
                     self.env, stdout=subprocess.PIPE, stderr=err)
        self._procs.append(proc)
        if proc.stdout.readline().decode().strip() != "ready":
            raise RuntimeError("bus recorders did not start; see recorders.log")

    # Teardown ---------------------------------------------------------------

    def _teardown(self, failed):
        if failed and self.display and self.display.name:
            try:
                self.screenshot("at-failure.png")
            except Exception as e:
                log(f"no screenshot at failure: {e}")
        for app in reversed(self._apps):
            app.stop()
        if self.server:
            self.server.stop()
        for p in reversed(self._procs):
            stop_process(p, timeout=5)
        if self.display:
            self.display.stop()
        if failed or self.args.keep:
            self._keep_work_dir()

    def _keep_work_dir(self):
        # Only what a person debugging needs: the app's files, not the system links.
        for sub in ("home",):
            src = os.path.join(self.root, sub)
            try:
                shutil.copytree(src, os.path.join(self.artifacts, "work-" + sub), symlinks=True,
                                ignore_dangling_symlinks=True,
                                ignore=shutil.ignore_patterns("*.sock", "bus"))
            except (OSError, shutil.Error) as e:
                log(f"could not keep {src}: {e}")

    # Network ----------------------------------------------------------------

    def set_online(self, online):
        """Adds or removes the default routes (on lo). GNetworkMonitor, and so
        WebKit's navigator.onLine, follow a few seconds later: poll."""
        for family in ("-4", "-6"):
            if online:
                subprocess.run(["ip", family, "route", "replace", "default", "dev", "lo"], check=True)
            else:
                subprocess.run(["ip", family, "route", "del", "default"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._online = online

    @property
    def online(self):
        return self._online

    # Programs ---------------------------------------------------------------

    def run(self, argv, check=True, timeout=60, env_extra=None, **kw):
        """Runs a command to completion with the sandbox environment."""
        env = dict(self.env, **(env_extra or {}))
        r = subprocess.run([str(a) for a in argv], env=env, capture_output=True, text=True,
                           timeout=timeout, cwd=kw.pop("cwd", self.home), **kw)
        if check and r.returncode != 0:
            raise AssertionError(f"{argv} exited {r.returncode}:\n{r.stdout}\n{r.stderr}")
        return r

    def exe(self, target):
        """Path of a built executable the test was registered to need."""
        if target not in self.exes:
            raise AssertionError(f"no --exe {target}=...: add it to the test's NEEDS")
        return self.exes[target]

    def start_app(self, exe=None, args=(), env_extra=None, name=None):
        """Starts a program (default: the app under test) in the sandbox with
        output captured in the artifacts folder. Returns an AppProcess."""
        from .app import AppProcess
        exe = exe or self.app
        if not exe:
            raise AssertionError("no --app given: the korvanta-e2e target is not built")
        name = name or f"{os.path.basename(exe)}-{len(self._apps) + 1}"
        env = dict(self.env, **(env_extra or {}))
        app = AppProcess(self, [exe, *map(str, args)], env, name)
        self._apps.append(app)
        return app

    def make_bundle(self, exe=None, version="2.5.0"):
        """Lays out Korvanta.app/Contents/{MacOS/korvanta, Info.plist} around a
        copy of exe; returns the copied executable's path."""
        from .app import make_bundle
        return make_bundle(exe or self.app, os.path.join(self.root, "bundles"), version)

    # Recorders --------------------------------------------------------------

    def notification_calls(self):
        """Every call on the notification server, as recorded dicts."""
        return _read_jsonl(self._notify_log)

    def notifications(self):
        """Each Notify call: app_name, summary, body, actions, hints
        (hints['desktop-entry']...), hint_signatures, id, expire_timeout."""
        return [c for c in self.notification_calls() if c["method"] == "Notify"]

    def invoke_notification_action(self, nid, action="default"):
        """Emits ActionInvoked as the notification server, as if clicked."""
        self._recorder_control("InvokeAction", str(int(nid)), action)

    def close_notification(self, nid, reason=2):
        """Emits NotificationClosed (reason 2: dismissed by the user)."""
        self._recorder_control("Close", str(int(nid)), str(int(reason)))

    def set_notification_capabilities(self, capabilities):
        """What the notification server answers to GetCapabilities from now on (at start:
        actions, body)."""
        self._recorder_control("SetCapabilities", "[" + ", ".join(
            "'" + c + "'" for c in capabilities) + "]")

    def _recorder_control(self, method, *args):
        self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                  "--object-path", "/org/freedesktop/Notifications",
                  "--method", f"org.korvanta.e2e.Recorder.{method}", *args])

    def badge_updates(self):
        """Each com.canonical.Unity.LauncherEntry.Update seen: app_uri,
        properties (count, count-visible...), signatures ('x' for int64...)."""
        return _read_jsonl(self._badge_log)

    def opened_urls(self):
        """URLs given to the default URL handler, oldest first."""
        return [r["argv"][0] if r["argv"] else "" for r in _read_jsonl(self._opened_log)]

    # Display shortcuts ------------------------------------------------------

    def screenshot(self, path, window=None):
        return self.display.screenshot(path, window)

    def __getattr__(self, name):
        # key, type_text, mousemove, click, search_windows, wait_for_window,
        # active_window, window_geometry, window_state, is_fullscreen, ...
        display = self.__dict__.get("display")
        if display is not None and not name.startswith("_") and hasattr(display, name):
            return getattr(display, name)
        raise AttributeError(name)

    # Web server shortcuts ---------------------------------------------------

    def route(self, *args, **kw):
        return self.server.route(*args, **kw)

    def requests(self, *args, **kw):
        return self.server.requests(*args, **kw)

    def wait_for_request(self, *args, **kw):
        return self.server.wait_for_request(*args, **kw)

    def reports(self):
        return self.server.reports()

    def wait_for_report(self, *args, **kw):
        return self.server.wait_for_report(*args, **kw)


def _read_jsonl(path):
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    out = []
    for line in lines:
        try:
            out.append(json.loads(line))
        except ValueError:
            pass  # a line still being written
    return out
