"""The program under test as a child process, and its bundle layout."""

import os
import shutil
import signal
import subprocess

from .util import DEFAULT_TIMEOUT, log, spawn, stop_process, wait_until

_PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key><string>korvanta</string>
  <key>CFBundleIdentifier</key><string>test.korvanta.desktop</string>
  <key>CFBundleName</key><string>Korvanta</string>
  <key>CFBundlePackageType</key><string>APPL</string>
  <key>CFBundleShortVersionString</key><string>{version}</string>
  <key>CFBundleVersion</key><string>{version}</string>
</dict>
</plist>
"""


GTK_MODULE = "libkorvanta-gtk.so"


def make_bundle(exe, parent, version):
    n = 1
    while os.path.exists(os.path.join(parent, str(n))):
        n += 1
    contents = os.path.join(parent, str(n), "Korvanta.app", "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    target = os.path.join(contents, "MacOS", "korvanta")
    shutil.copy2(exe, target)
    # Our programs load their GTK backend from their own folder (other programs have none).
    module = os.path.join(os.path.dirname(exe), GTK_MODULE)
    if os.path.exists(module):
        shutil.copy2(module, os.path.join(contents, "MacOS", GTK_MODULE))
    with open(os.path.join(contents, "Info.plist"), "w") as f:
        f.write(_PLIST.format(version=version))
    return target


class AppProcess:
    """A started program. Output goes to <artifacts>/<name>.stdout/.stderr."""

    def __init__(self, sandbox, argv, env, name):
        self.sandbox = sandbox
        self.argv = argv
        self.name = name
        self.stdout_path = os.path.join(sandbox.artifacts, f"{name}.stdout")
        self.stderr_path = os.path.join(sandbox.artifacts, f"{name}.stderr")
        log(f"start {name}: {' '.join(argv)}")
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.proc = spawn(argv, env, stdout=out, stderr=err, cwd=sandbox.home,
                              start_new_session=True)
        self.pid = self.proc.pid

    @property
    def returncode(self):
        return self.proc.poll()

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to exit by itself; returns its exit code."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} still running after {timeout:.0f} s")

    def stop(self, timeout=15):
        """SIGTERM, then SIGKILL; returns the exit code (negative for a signal)."""
        if self.proc.poll() is None:
            log(f"stop {self.name}")
        rc = stop_process(self.proc, timeout)
        # Helpers the program started (WebKit's processes) go with it.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return rc

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait_for_output(self, text, timeout=DEFAULT_TIMEOUT, stream="stderr"):
        read = self.stderr if stream == "stderr" else self.stdout
        return wait_until(lambda: text in read(), timeout, what=f"{text!r} in {self.name}'s {stream}")

    def window(self, timeout=DEFAULT_TIMEOUT, name=None):
        """The program's first visible top-level window, once it has one."""
        return self.sandbox.display.wait_for_window(name=name, pid=self.pid, timeout=timeout)

    def windows(self):
        return self.sandbox.display.search_windows(pid=self.pid)
