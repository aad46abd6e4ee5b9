"""Small helpers shared by the harness modules."""

import ctypes
import os
import signal
import subprocess
import sys
import time

DEFAULT_TIMEOUT = 30.0

_libc = ctypes.CDLL(None, use_errno=True)


def fresh_profile_env(root):
    """HOME and XDG folders under `root`, made, for a program's first start."""
    env = {"HOME": root,
           "XDG_CONFIG_HOME": os.path.join(root, ".config"),
           "XDG_DATA_HOME": os.path.join(root, ".local", "share"),
           "XDG_STATE_HOME": os.path.join(root, ".local", "state"),
           "XDG_CACHE_HOME": os.path.join(root, ".cache")}
    for d in env.values():
        os.makedirs(d, exist_ok=True)
    return env


class WaitTimeout(AssertionError):
    pass


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.1, what=None):
    """Polls predicate until it returns something truthy and returns that value.

    Raises WaitTimeout (an AssertionError, so tests fail rather than error)
    naming `what` when the deadline passes.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for {what or predicate}")
        time.sleep(interval)


def spawn(argv, env, stdout=None, stderr=None, cwd=None, stdin=subprocess.DEVNULL, **kw):
    """Starts a child. No death signal is needed: the harness is PID 1 of its
    namespace, and the kernel kills every process there when it exits."""
    return subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr, cwd=cwd, stdin=stdin, **kw)


def stop_process(proc, timeout=10.0, sig=signal.SIGTERM):
    """Asks a child to end, then kills it; returns its exit code."""
    if proc.poll() is not None:
        return proc.returncode
    try:
        proc.send_signal(sig)
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


MS_RDONLY = 1
MS_NOSUID = 2
MS_NODEV = 4
MS_BIND = 4096
MS_REC = 16384


def mount(source, target, fstype=None, flags=0, data=None):
    # mount(8) canonicalizes /proc/self/fd/N paths, which would defeat the
    # trick used to reach the hidden /tmp; the syscall does not.
    enc = lambda s: None if s is None else os.fsencode(s)
    if _libc.mount(enc(source), enc(target), enc(fstype), ctypes.c_ulong(flags), enc(data)) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"mount {source} on {target}: {os.strerror(err)}")


def log(msg):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {msg}", file=sys.stdout, flush=True)
