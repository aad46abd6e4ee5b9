"""A complete download is never thrown away on korvanta-e2e, also when the name chosen for it
is not free when it is reserved, or is no longer held for it when the bytes are complete: a
dangling link at the name, the empty placeholder deleted on a file system without rename flags
(bindfs, a FUSE mount), the placeholder replaced by the user's own file. Each time the bytes
are saved whole under a free name, the notification names that file, what was there stays as
it was, and no hidden file is left."""

import ctypes
import errno
import os
import shutil
import stat
import threading
from dataclasses import dataclass
from typing import Callable

import harness
from harness import LOADED, PANEL_HOST, Response, loads, wait_until

BODY = bytes(range(256)) * 1200
FIRST = 64 * 1024  # sent at once; the rest waits until the row has done its part
USERS_OWN = b"the user's own, saved by an editor"
NOTE = "{} İndirilenler klasörüne kaydedildi."
AT_FDCWD, RENAME_NOREPLACE = -100, 1


@dataclass
class Row:
    what: str
    name: str  # the attachment's name
    saved: str  # where its bytes must end
    before: Callable = lambda h: None
    meanwhile: Callable = lambda path: None  # given the placeholder's path
    left: Callable = lambda h: None  # what must be there besides the saved file, checked


def dangling_link(h):
    os.symlink("/media/usb/fatura.pdf", os.path.join(h.downloads, "fatura.pdf"))


def link_untouched(h):
    assert os.readlink(os.path.join(h.downloads, "fatura.pdf")) == "/media/usb/fatura.pdf"
    return {"fatura.pdf"}


def without_rename_flags(h):
    """Downloads on bindfs over a folder of its own, where renameat2 flags give EINVAL."""
    under = "/tmp/e2e-downloads-under"
    os.makedirs(under)
    h.run(["bindfs", under, h.downloads])
    probe = os.path.join(h.downloads, "probe")
    open(probe, "wb").close()
    libc = ctypes.CDLL(None, use_errno=True)
    refused = libc.renameat2(AT_FDCWD, probe.encode(), AT_FDCWD, (probe + "2").encode(),
                             RENAME_NOREPLACE) != 0 and ctypes.get_errno() == errno.EINVAL
    os.unlink(probe)
    assert refused, "bindfs takes rename flags here: this row would not test their absence"


def replaced_by_users_file(path):
    """As an editor saves: a new file renamed over the name."""
    fresh = os.path.join(os.path.dirname(path), "kayit.tmp")
    with open(fresh, "wb") as f:
        f.write(USERS_OWN)
    os.rename(fresh, path)


def users_file_untouched(h):
    with open(os.path.join(h.downloads, "rapor.pdf"), "rb") as f:
        assert f.read() == USERS_OWN, "the user's file was replaced"
    return {"rapor.pdf"}


ROWS = [
    Row("a dangling link at the name", "fatura.pdf", "fatura (1).pdf",
        before=dangling_link, left=link_untouched),
    Row("the placeholder replaced by the user's own file", "rapor.pdf", "rapor (1).pdf",
        meanwhile=replaced_by_users_file, left=users_file_untouched),
    # Last: the mount stays.
    Row("no rename flags, the placeholder deleted mid-download", "ozet.pdf", "ozet.pdf",
        before=without_rename_flags, meanwhile=os.unlink),
]


def regular_size(path):
    """The size of a regular file at `path`, None for anything else or nothing."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return st.st_size if stat.S_ISREG(st.st_mode) else None


def test(h):
    if not shutil.which("bindfs"):
        raise AssertionError("bindfs is not installed (scripts/install-deps.sh installs it)")
    gates = {row.name: threading.Event() for row in ROWS}

    def slow(request):
        name = request.path.rsplit("/", 1)[1]

        def chunks():
            yield BODY[:FIRST]
            gates[name].wait(60)
            yield BODY[FIRST:]

        return Response(chunks(), content_type="application/pdf",
                        headers={"Content-Disposition": f'attachment; filename="{name}"'})

    h.route("/ek/", handler=slow, host=PANEL_HOST, prefix=True)

    def under_way():
        """The placeholder's path once the first bytes are on disk in a hidden file."""
        sizes = {n: regular_size(os.path.join(h.downloads, n)) for n in os.listdir(h.downloads)}
        if sum(size or 0 for n, size in sizes.items() if n.startswith(".")) < FIRST:
            return None
        empty = [n for n, size in sizes.items() if not n.startswith(".") and size == 0]
        return os.path.join(h.downloads, empty[0]) if len(empty) == 1 else None

    for number, row in enumerate(ROWS, 1):
        harness.log(row.what)
        for entry in os.listdir(h.downloads):
            os.unlink(os.path.join(h.downloads, entry))
        row.before(h)
        h.route("/panel", harness.page(LOADED, body=f'<iframe src="/ek/{row.name}"></iframe>'),
                host=PANEL_HOST)
        seen = len(loads(h, "/panel"))
        app = h.start_app()
        wait_until(lambda: len(loads(h, "/panel")) > seen, timeout=60, what="the panel to load")
        placeholder = wait_until(under_way, timeout=60, what=f"{row.what}: the download under way")
        row.meanwhile(placeholder)
        gates[row.name].set()
        notes = wait_until(lambda: len(h.notifications()) >= number and h.notifications(),
                           timeout=60, what=f"{row.what}: the completion notification")
        assert notes[-1]["body"] == NOTE.format(row.saved), (row.what, notes[-1])
        expected = {row.saved} | (row.left(h) or set())

        def settled():
            return set(os.listdir(h.downloads)) == expected

        try:
            wait_until(settled, timeout=15)
        except harness.WaitTimeout:
            raise AssertionError(f"{row.what}: the folder holds {sorted(os.listdir(h.downloads))}, "
                                 f"expected {sorted(expected)}")
        with open(os.path.join(h.downloads, row.saved), "rb") as f:
            assert f.read() == BODY, f"{row.what}: the saved bytes differ from the served ones"
        app.stop()


harness.run(test)
