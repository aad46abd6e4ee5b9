"""Xvfb + openbox, and xdotool/xprop/import wrappers."""

import os
import subprocess

from .util import DEFAULT_TIMEOUT, spawn, stop_process, wait_until

WIDTH, HEIGHT = 1920, 1080


class Display:
    def __init__(self, env, log_dir, artifacts):
        self._env = env
        self._log_dir = log_dir
        self._artifacts = artifacts
        self._procs = []
        self.name = None

    def start(self):
        read_fd, write_fd = os.pipe()
        xlog = open(os.path.join(self._log_dir, "xvfb.log"), "ab")
        # -displayfd: the server picks a free display number itself and tells us.
        xvfb = spawn(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
                      "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-dpi", "96"],
                     self._env, stdout=xlog, stderr=subprocess.STDOUT, pass_fds=(write_fd,))
        os.close(write_fd)
        self._procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError(f"Xvfb did not start (exit {xvfb.poll()}); see xvfb.log")
        self.name = f":{number}"
        self._env["DISPLAY"] = self.name

        wm_env = dict(self._env, XDG_CONFIG_DIRS="/etc/xdg")
        wm_log = open(os.path.join(self._log_dir, "openbox.log"), "ab")
        self._procs.append(spawn(["openbox", "--sm-disable"], wm_env, stdout=wm_log,
                                 stderr=subprocess.STDOUT))
        # Without a window manager full screen and focus requests do nothing.
        wait_until(lambda: "window id" in self._run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                    check=False),
                   what="openbox to manage the screen")

    def stop(self):
        for p in reversed(self._procs):
            stop_process(p, timeout=5)
        self._procs.clear()

    def _run(self, argv, check=True):
        r = subprocess.run(argv, env=self._env, capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
        return r.stdout

    def xdotool(self, *args, check=True):
        return self._run(["xdotool", *map(str, args)], check=check)

    # Pictures -----------------------------------------------------------------

    def screenshot(self, path, window=None):
        """Saves the screen (or one window) as PNG; a relative path lands in the
        test's artifacts folder. Returns the absolute path."""
        if not os.path.isabs(path):
            path = os.path.join(self._artifacts, path)
        self._run(["import", "-window", str(window) if window else "root", path])
        return path

    def count_colors(self, window=None, crop=None):
        """How many distinct colours the screen (or a window) shows, optionally
        within crop=(x, y, width, height); 1 means blank."""
        png = subprocess.run(["import", "-window", str(window) if window else "root", "png:-"],
                             env=self._env, capture_output=True, check=True, timeout=60).stdout
        args = ["convert", "png:-"]
        if crop:
            x, y, w, h = crop
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        out = subprocess.run(args + ["-format", "%k", "info:"], input=png, env=self._env,
                             capture_output=True, check=True, timeout=60).stdout
        return int(out.decode().strip())

    # Windows ------------------------------------------------------------------

    def search_windows(self, name=None, pid=None, class_name=None, only_visible=True):
        """Window ids matching all given criteria (name and class are regexes)."""
        args = ["search"]
        if only_visible:
            args.append("--onlyvisible")
        if name is None and pid is None and class_name is None:
            name = "."
        if pid is not None:
            args += ["--pid", pid]
        if class_name is not None:
            args += ["--class", class_name]
        if name is not None:
            args += ["--name", name]
        if len(args) > 3:
            args.insert(1, "--all")
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def wait_for_window(self, name=None, pid=None, class_name=None, timeout=DEFAULT_TIMEOUT):
        """The first visible window matching; waits until there is one."""
        return wait_until(lambda: (self.search_windows(name, pid, class_name) or [None])[0], timeout,
                          what=f"a window (name={name!r} pid={pid} class={class_name!r})")

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False).strip()
        return int(out) if out else None

    def window_name(self, window):
        return self.xdotool("getwindowname", window).rstrip("\n")

    def window_pid(self, window):
        out = self.xdotool("getwindowpid", window, check=False).strip()
        return int(out) if out else None

    def window_geometry(self, window):
        """(x, y, width, height) of a window's contents on the screen."""
        fields = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", window).split())
        return tuple(int(fields[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def window_state(self, window):
        """The window's _NET_WM_STATE atoms, e.g. {'_NET_WM_STATE_FULLSCREEN'}."""
        out = self._run(["xprop", "-id", str(window), "_NET_WM_STATE"], check=False)
        if "=" not in out:
            return set()
        return {a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()}

    def is_fullscreen(self, window):
        return "_NET_WM_STATE_FULLSCREEN" in self.window_state(window)

    def window_property(self, window, prop):
        """Raw xprop output for one property (e.g. 'WM_CLASS', '_NET_WM_PID')."""
        return self._run(["xprop", "-id", str(window), prop], check=False).strip()

    def activate_window(self, window):
        self.xdotool("windowactivate", "--sync", window)

    def close_window(self, window):
        """Closes a window the way a person would: openbox's Alt+F4 sends it
        WM_DELETE_WINDOW (xdotool's windowclose would destroy it outright)."""
        self.activate_window(window)
        self.xdotool("key", "--clearmodifiers", "alt+F4")

    # Input ----------------------------------------------------------------------

    def key(self, *keys, window=None):
        """Presses key combinations (xdotool names, e.g. 'ctrl+q', 'F11') in the
        focused window, after focusing `window` when given."""
        if window is not None:
            self.activate_window(window)
        self.xdotool("key", "--clearmodifiers", "--delay", "50", *keys)

    def type_text(self, text, window=None):
        if window is not None:
            self.activate_window(window)
        self.xdotool("type", "--clearmodifiers", "--delay", "20", text)

    def mousemove(self, x, y, window=None):
        """Moves the pointer to screen (or window-relative) coordinates."""
        if window is not None:
            self.xdotool("mousemove", "--sync", "--window", window, x, y)
        else:
            self.xdotool("mousemove", "--sync", x, y)

    def click(self, button=1, x=None, y=None, window=None, repeat=1):
        if x is not None:
            self.mousemove(x, y, window)
        self.xdotool("click", "--repeat", repeat, button)
