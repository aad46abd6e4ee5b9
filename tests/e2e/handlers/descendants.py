#!/usr/bin/env python3
"""Runs a program and names every process it left behind: as the child subreaper, this
process inherits each orphan of the program (a WebKit helper, say) and sees it end.

    descendants.py <program> [args...]

Prints one JSON line, {"rc": <the program's exit status>, "descendants": [<comm>...]}, after
the program and everything it started have ended (what still runs 10 s later is killed and
named too)."""

import ctypes
import json
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def children():
    me = str(os.getpid())
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if fields[1] == me:
                out.append(int(entry))
    return out


def main():
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"prctl: {os.strerror(ctypes.get_errno())}")
    program = os.fork()
    if program == 0:
        os.execv(sys.argv[1], sys.argv[1:])
    rc, names, deadline = None, [], None
    while True:
        try:
            info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            break
        if info is None:
            if deadline is not None and time.monotonic() > deadline:
                for pid in children():
                    os.kill(pid, signal.SIGKILL)  # named when it is reaped, below
                deadline = float("inf")
            time.sleep(0.01)
            continue
        name = comm(info.si_pid)  # a zombie still has its name
        _, status = os.waitpid(info.si_pid, 0)
        if info.si_pid == program:
            rc = os.waitstatus_to_exitcode(status)
            deadline = time.monotonic() + 10
        else:
            names.append(name)
    print(json.dumps({"rc": rc, "descendants": names}), flush=True)


if __name__ == "__main__":
    main()
