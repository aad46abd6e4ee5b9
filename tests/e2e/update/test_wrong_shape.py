"""Signed release archives packed with a slightly wrong command: none holds a bundle that can
start the program, so neither installer (the program's own, then the updater's fallback) puts
anything in place. Each leaves the bundle exactly as it was and nothing beside it; the program
keeps running and the page gets the install failure."""

import base64
import hashlib
import os
import platform
import shutil
import stat
import subprocess
import tarfile
import time

import harness
from harness import DOWNLOAD_HOST
from update_server import ARCHIVE_PATH, Road, dumps, serve_archive, signing_key, working_folders

VERSION = "2.6.0"
REFUSED = ("Güncelleme kurulamadı: the update archive holds no runnable bundle "
           "(Contents/Info.plist, the executable Contents/MacOS/korvanta and the GTK backend "
           "Contents/MacOS/libkorvanta-gtk.so)")


def snapshot(bundle):
    """The bundle folder and every path below it: type, mode, and content or link target."""
    def entry(path):
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            body = os.readlink(path)
        elif stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                body = hashlib.sha256(f.read()).hexdigest()
        else:
            body = None
        return stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), body

    out = {".": entry(bundle)}
    for dirpath, dirnames, filenames in os.walk(bundle):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            out[os.path.relpath(path, bundle)] = entry(path)
    return out


def tar_czf(h, cwd, out, *members):
    """What a release manager types: tar -czf OUT MEMBERS, in `cwd`."""
    h.run(["tar", "-czf", out, *members], cwd=cwd)


def with_leading_slash(bundle, out):
    """Entries named /Korvanta.app/... (tar and tarfile both drop a leading "/" unless made
    to keep it)."""
    top = os.path.dirname(bundle)
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for dirpath, dirnames, filenames in os.walk(bundle):
            dirnames.sort()
            for path in [dirpath] + [os.path.join(dirpath, f) for f in sorted(filenames)]:
                info = tar.gettarinfo(path, arcname=os.path.relpath(path, top))
                info.name = "/" + info.name
                if info.isreg():
                    with open(path, "rb") as f:
                        tar.addfile(info, f)
                else:
                    tar.addfile(info)


def release_bundle(h):
    """A fresh copy of the program in a bundle of the new version; returns its folder."""
    exe = h.make_bundle(version=VERSION)
    return os.path.dirname(os.path.dirname(os.path.dirname(exe)))


def shapes(h, out):
    """(name, archive path) for each wrong shape."""
    made = []

    bundle = release_bundle(h)
    path = os.path.join(out, "dot-slash.tar.gz")
    tar_czf(h, os.path.dirname(bundle), path, "./Korvanta.app")
    made.append(("tar -czf x.tgz ./Korvanta.app", path))

    bundle = release_bundle(h)
    path = os.path.join(out, "slash.tar.gz")
    with_leading_slash(bundle, path)
    made.append(("entries starting with /Korvanta.app/", path))

    top = os.path.join(out, "readme-only")
    os.makedirs(os.path.join(top, "Korvanta.app"))
    with open(os.path.join(top, "Korvanta.app", "README.txt"), "w") as f:
        f.write("Korvanta 2.6.0\n")
    path = os.path.join(out, "readme-only.tar.gz")
    tar_czf(h, top, path, "Korvanta.app")
    made.append(("only Korvanta.app/README.txt", path))

    bundle = release_bundle(h)
    macos = os.path.join(bundle, "Contents", "MacOS")
    shutil.copy2(os.path.join(macos, "korvanta"), macos + ".file")
    shutil.rmtree(macos)
    os.rename(macos + ".file", macos)
    path = os.path.join(out, "macos-file.tar.gz")
    tar_czf(h, os.path.dirname(bundle), path, "Korvanta.app")
    made.append(("Contents/MacOS is a file", path))

    bundle = release_bundle(h)
    os.chmod(os.path.join(bundle, "Contents", "MacOS", "korvanta"), 0o644)
    path = os.path.join(out, "not-executable.tar.gz")
    tar_czf(h, os.path.dirname(bundle), path, "Korvanta.app")
    made.append(("the executable stored with mode 0644", path))
    return made


def signed_manifest(key, archive_path, url):
    sig_path = archive_path + ".minisig"
    trusted = (f"timestamp:{int(time.time())}\tfile:{os.path.basename(archive_path)}"
               f"\tversion:{VERSION}")
    subprocess.run(["minisign", "-S", "-s", key, "-m", archive_path, "-x", sig_path,
                    "-t", trusted], check=True, stdin=subprocess.DEVNULL, capture_output=True)
    with open(sig_path, "rb") as f:
        signature = base64.b64encode(f.read()).decode("ascii")
    return {"version": VERSION, "platforms": {
        f"linux-{platform.machine()}-app": {"url": url, "signature": signature}}}


def test(h):
    key = signing_key(h)
    out = os.path.join(h.root, "wrong-shapes")
    os.makedirs(out)
    road = Road(h)
    road.second(status=404)

    exe = h.make_bundle()
    bundle = os.path.dirname(os.path.dirname(os.path.dirname(exe)))
    before = snapshot(bundle)
    app = h.start_app(exe=exe)
    road.wait_loaded()

    for n, (name, path) in enumerate(shapes(h, out)):
        harness.log(f"{name}: refused by both installers")
        server_path = ARCHIVE_PATH + os.path.basename(path)
        with open(path, "rb") as f:
            serve_archive(h, server_path, f.read())
        road.first(dumps(signed_manifest(key, path, f"https://{DOWNLOAD_HOST}{server_path}")))
        road.allow(n)
        harness.wait_until(lambda: road.outcome(n) or not app.running(), timeout=90,
                           what=f"{name}: the reply")
        assert app.running(), f"{name}: the program ended: installed and restarted?"
        outcome = road.outcome(n)
        assert {k: outcome.get(k) for k in ("ok", "error")} == {"ok": False, "error": REFUSED}, \
            (name, outcome)
        assert h.requests(server_path, host=DOWNLOAD_HOST), f"{name}: never downloaded"
        assert snapshot(bundle) == before, f"{name}: the bundle changed"
        assert working_folders(exe) == [], (name, working_folders(exe))
        assert app.running(), (name, app.stderr())

    harness.log("the program never restarted")
    assert len(road.loaded()) == 1, "the program restarted"


harness.run(test)
