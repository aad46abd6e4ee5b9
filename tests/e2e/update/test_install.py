"""A good update, end to end: the first endpoint is missing, the second announces 2.6.0, the
program run from its bundle downloads the archive made and signed by scripts/make-update,
installs its Contents, and restarts into it without answering the page. The page asks twice at
once: the installations take turns, and one successful installation means one restart. The new
copy is the running copy: a later launch hands over to it and exits 0."""

import os
import plistlib

import harness
from harness import DOWNLOAD_HOST, PANEL_HOST, SITE_HOST, wait_until
from update_server import (Road, dumps, make_release, serve_archive, signing_key,
                           working_folders)

MARKER = "Resources/surum-2.6.0"


def processes_running(exe):
    """Pids whose executable is the file now at `exe` (not a deleted or moved one)."""
    st = os.stat(exe)
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            link = os.readlink(f"/proc/{name}/exe")
            pst = os.stat(f"/proc/{name}/exe")
        except OSError:
            continue
        if link == exe and (pst.st_dev, pst.st_ino) == (st.st_dev, st.st_ino):
            out.append(int(name))
    return out


def test(h):
    key = signing_key(h)
    road = Road(h)
    manifest, archive_path, archive = make_release(
        h, "2.6.0", key, os.path.join(h.root, "release"), {MARKER: "2.6.0\n"})
    serve_archive(h, archive_path, archive)
    road.first(status=404)
    road.second(dumps(manifest))

    exe = h.make_bundle()
    contents = os.path.dirname(os.path.dirname(exe))
    app = h.start_app(exe=exe)
    road.wait_loaded()
    assert not os.path.exists(os.path.join(contents, MARKER))

    harness.log("guncelle twice at once: both check and download, one installs, restart")
    road.allow(0, calls=2)
    assert app.wait(timeout=120) == 0, app.stderr()
    assert not road.outcomes(0), f"the page got a reply: {road.outcomes(0)}"
    asked = [(r.host, r.path) for r in h.requests() if r.host != PANEL_HOST]
    first_seen = [asked.index(x) if x in asked else None for x in (
        (DOWNLOAD_HOST, "/guncelleme.json"), (SITE_HOST, "/indir/guncelleme.json"),
        (DOWNLOAD_HOST, archive_path))]
    assert None not in first_seen and first_seen == sorted(first_seen), asked
    download = h.requests(archive_path, host=DOWNLOAD_HOST)[0]
    assert download.headers.get("Accept") == "application/octet-stream", download.headers

    harness.log("the bundle holds the new Contents, and nothing is left beside it")
    with open(os.path.join(contents, MARKER)) as f:
        assert f.read() == "2.6.0\n"
    with open(os.path.join(contents, "Info.plist"), "rb") as f:
        assert plistlib.load(f)["CFBundleShortVersionString"] == "2.6.0"
    assert os.access(exe, os.X_OK)
    assert working_folders(exe) == [], working_folders(exe)

    harness.log("the new executable runs and shows the panel again")
    pids = wait_until(lambda: processes_running(exe), timeout=60,
                      what="the new executable to be running")
    assert len(pids) == 1 and app.pid not in pids, pids
    pid = pids[0]
    road.wait_loaded(count=2, timeout=120)

    harness.log("it is the running copy: a second launch hands over and exits 0")
    second = h.start_app(exe=exe)
    assert second.wait(timeout=60) == 0, second.stderr()
    assert os.path.exists(f"/proc/{pid}"), "the relaunched copy is gone"
    assert not road.outcomes(0)
    assert "restart:" not in app.stderr(), app.stderr()


harness.run(test)
