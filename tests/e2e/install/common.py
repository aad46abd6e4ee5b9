"""What the install checks share: the build folder, commands, and readers for what they check."""

import configparser
import os
import signal
import struct
import subprocess
import sys
import time

SKIP = 77
BUILD = os.environ.get("KORVANTA_BUILD_DIR", "")
CMAKE = os.environ.get("KORVANTA_CMAKE", "cmake")
CPACK = os.environ.get("KORVANTA_CPACK", "cpack")
SOURCE = os.environ.get("KORVANTA_SOURCE_DIR",
                        os.path.normpath(os.path.join(os.path.dirname(__file__), "../../..")))
VERSION = os.environ.get("KORVANTA_VERSION", "2.5.0")

IDENTIFIER = "com.quendar.korvanta"
BUNDLE_REL = "lib/korvanta/Korvanta.app"
GTK_MODULE = "libkorvanta-gtk.so"  # the GTK backend, beside the program in Contents/MacOS
DESKTOP_REL = f"share/applications/{IDENTIFIER}.desktop"
ICON_SIZES = (32, 128, 256, 512)


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP)


def require_packaging():
    """Fails when the build has no bundle install rules (cmake/packaging.cmake)."""
    script = os.path.join(BUILD, "cmake_install.cmake")
    try:
        with open(script) as f:
            rules = f.read()
    except OSError:
        rules = ""
    check("install-desktop-entry.cmake" in rules, f"{script} has no bundle install rules")


def end(pid):
    """A process the harness did not start: end it and reap it if it is ours (the harness is
    PID 1 of its namespace)."""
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


def run(argv, env_extra=None, check=True, **kw):
    env = dict(os.environ, **(env_extra or {}))
    r = subprocess.run([str(a) for a in argv], env=env, capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise AssertionError(f"{argv} exited {r.returncode}:\n{r.stdout}\n{r.stderr}")
    return r


def read_desktop_entry(path):
    parser = configparser.RawConfigParser(strict=True, interpolation=None, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path}: not a PNG"
    return struct.unpack(">II", head[16:24])


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main(test):
    try:
        test()
    except AssertionError as e:
        print(f"FAIL: {e}", flush=True)
        sys.exit(1)
    print("PASS", flush=True)
