"""`guncelle` from a panel page of the program run from its bundle, for everything short of an
installation: the same version, no content, endpoint order, a failed check, a download that is
not there and an archive signed by another key. The bundle stays as it was."""

import hashlib
import os

import harness
from harness import DOWNLOAD_HOST
from update_server import (Road, dumps, make_release, other_key, serve_archive, signing_key,
                           working_folders)

FALSE = {"ok": True, "value": False}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def result(outcome):
    return {k: outcome[k] for k in ("ok", "value", "error") if k in outcome}


def test(h):
    key = signing_key(h)
    work = os.path.join(h.root, "releases")
    road = Road(h)

    newer, newer_path, newer_bytes = make_release(h, "2.6.0", key, os.path.join(work, "good"))
    serve_archive(h, newer_path, newer_bytes)

    exe = h.make_bundle()
    before = digest(exe)
    app = h.start_app(exe=exe)
    road.wait_loaded()
    n = 0

    harness.log("the first endpoint has the running version: false, the second is not asked")
    same = dict(newer, version="2.5.0")
    road.first(dumps(same))
    road.second(dumps(newer))
    assert result(road.guncelle(n)) == FALSE, road.outcome(n)
    assert len(road.asked("first")) == 1 and not road.asked("second")
    request = road.asked("first")[0]
    assert request.headers.get("Accept") == "application/json", request.headers
    assert request.headers.get("User-Agent"), request.headers
    n += 1

    harness.log("no content on the first endpoint: false, and the second is never asked")
    road.first(status=204)
    road.second(dumps(newer))
    assert result(road.guncelle(n)) == FALSE, road.outcome(n)
    assert len(road.asked("first")) == 2 and not road.asked("second")
    n += 1

    harness.log("the first endpoint is missing, the second has this version with a leading v")
    road.first(status=404)
    road.second(dumps(dict(newer, version="v2.5.0")))
    assert result(road.guncelle(n)) == FALSE, road.outcome(n)
    assert len(road.asked("second")) == 1
    n += 1

    harness.log("neither endpoint serves a manifest: the check fails")
    road.first(status=404)
    road.second(status=500)
    assert result(road.guncelle(n)) == {
        "ok": False,
        "error": "Güncelleme denetlenemedi: Could not fetch a valid release JSON from the remote",
    }, road.outcome(n)
    n += 1

    harness.log("the archive named by the manifest is not on the server")
    road.first(dumps({"version": "2.6.0", "platforms": {
        key_of(newer): {"url": f"https://{DOWNLOAD_HOST}/surumler/yok.tar.gz",
                        "signature": entry_of(newer)["signature"]}}}))
    assert result(road.guncelle(n)) == {
        "ok": False,
        "error": "Güncelleme indirilemedi: `Download request failed with status: 404 Not Found`",
    }, road.outcome(n)
    download = h.requests("/surumler/yok.tar.gz", host=DOWNLOAD_HOST)[0]
    assert download.headers.get("Accept") == "application/octet-stream", download.headers
    n += 1

    harness.log("an archive signed by a key the program does not trust")
    stranger = other_key(h, os.path.join(work, "other-key"))
    bad, bad_path, bad_bytes = make_release(h, "2.7.0", stranger, os.path.join(work, "bad"))
    serve_archive(h, bad_path, bad_bytes)
    road.first(status=404)
    road.second(dumps(bad))
    assert result(road.guncelle(n)) == {
        "ok": False,
        "error": "Güncelleme indirilemedi: The signature was created with a different key than "
                 "the one provided",
    }, road.outcome(n)
    assert h.requests(bad_path, host=DOWNLOAD_HOST), "the archive was never fetched"
    n += 1

    harness.log("nothing was installed: the same program, no working folders, still running")
    assert digest(exe) == before
    assert working_folders(exe) == [], working_folders(exe)
    assert app.running(), app.stderr()
    assert len(road.loaded()) == 1, "the program restarted"


def key_of(manifest):
    (key,) = manifest["platforms"].keys()
    return key


def entry_of(manifest):
    return manifest["platforms"][key_of(manifest)]


harness.run(test)
