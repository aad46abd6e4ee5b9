"""A release made by scripts/make-update, taken by the installed program: korvanta-e2e installed
with cmake --install, a 2.5.1 bundle signed with the build's test key, the page command `guncelle`;
the program downloads, verifies, swaps the installed bundle's Contents and restarts from it."""

import json
import os
import plistlib
import shutil

import harness
from common import BUILD, BUNDLE_REL, CMAKE, SOURCE, end, require_packaging
from harness import DOWNLOAD_HOST, PANEL_HOST, REPORT_JS, wait_until

SIGNING_KEY = os.environ.get("KORVANTA_TEST_SIGNING_KEY", "")
NEW_VERSION = "2.5.1"
MARKER = f"Resources/surum-{NEW_VERSION}.txt"

# The first load asks for the update and reports a failure; later loads (the restarted program)
# only say they are there.
PAGE = REPORT_JS + """<script>
report({kind: 'loaded', href: location.href, ask: %s});
if (%s) {
  window.__SHELL__.invoke('guncelle', {}).then(
    (value) => report({kind: 'guncelle', ok: true, value: value}),
    (e) => report({kind: 'guncelle', ok: false, error: String(e && e.message || e)}));
}
</script>"""


def bundle_version(bundle):
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        return plistlib.load(f).get("CFBundleShortVersionString")


def programs_running(exe):
    """PIDs whose executable is `exe` (a replaced file reads as "<path> (deleted)")."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == exe:
                    out.append(int(entry))
            except OSError:
                pass
    return out


def test(h):
    require_packaging()
    if not os.path.isfile(SIGNING_KEY):
        harness.skip("no test signing key (KORVANTA_TEST_SIGNING_KEY)")

    prefix = os.path.join(h.root, "prefix")
    h.run([CMAKE, "--install", BUILD, "--component", "e2e", "--prefix", prefix], timeout=120)
    installed = os.path.join(prefix, BUNDLE_REL)
    exe = os.path.join(installed, "Contents", "MacOS", "korvanta")
    assert bundle_version(installed) == "2.5.0", bundle_version(installed)

    # The next release: the same program in a bundle that says 2.5.1 and carries one more file.
    stage = os.path.join(h.root, "stage")
    new_bundle = os.path.join(stage, "Korvanta.app")
    shutil.copytree(installed, new_bundle, symlinks=True)
    plist_path = os.path.join(new_bundle, "Contents", "Info.plist")
    with open(plist_path, "rb") as f:
        info = plistlib.load(f)
    info["CFBundleShortVersionString"] = info["CFBundleVersion"] = NEW_VERSION
    with open(plist_path, "wb") as f:
        plistlib.dump(info, f)
    with open(os.path.join(new_bundle, "Contents", MARKER), "w") as f:
        f.write(NEW_VERSION + "\n")

    out = os.path.join(h.root, "release")
    pub = os.path.join(os.path.dirname(SIGNING_KEY), "updater.pub")
    h.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make-update"),
           "--bundle", new_bundle, "--version", NEW_VERSION,
           "--url", f"https://{DOWNLOAD_HOST}/surumler/", "--key", SIGNING_KEY,
           "--pubkey", pub, "--out", out, "--notes", "Deneme sürümü"], timeout=120)
    with open(os.path.join(out, "guncelleme.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    (platform, entry), = manifest["platforms"].items()
    archive_name = entry["url"].rsplit("/", 1)[1]
    with open(os.path.join(out, archive_name), "rb") as f:
        archive = f.read()
    h.route("/guncelleme.json", manifest, host=DOWNLOAD_HOST)
    h.route(f"/surumler/{archive_name}", archive, content_type="application/gzip",
            host=DOWNLOAD_HOST)

    loads = []

    def panel_page(request):
        loads.append(request)
        first = len(loads) == 1
        return PAGE % (json.dumps(first), json.dumps(first))

    h.route("/", handler=panel_page, host=PANEL_HOST, prefix=True)

    app = h.start_app(exe=exe)
    h.wait_for_request("/guncelleme.json", host=DOWNLOAD_HOST, timeout=60)

    def answered_or_restarted():
        failed = [r for r in h.reports() if r.get("kind") == "guncelle"]
        if failed:
            raise AssertionError(f"guncelle answered instead of restarting: {failed[0]}")
        return len(loads) >= 2

    wait_until(answered_or_restarted, timeout=90, what="the program to restart after the update")
    assert h.requests(f"/surumler/{archive_name}", host=DOWNLOAD_HOST), "archive not fetched"
    assert bundle_version(installed) == NEW_VERSION, bundle_version(installed)
    assert os.path.isfile(os.path.join(installed, "Contents", MARKER)), "the new file is missing"
    assert os.access(exe, os.X_OK), "the new program is not executable"
    leftovers = [n for n in os.listdir(os.path.dirname(installed)) if n != "Korvanta.app"]
    assert not leftovers, f"left beside the bundle: {leftovers}"

    # The old process is gone; the one now running is the new bundle's program.
    assert app.wait(timeout=30) == 0, app.stderr()
    new_pids = wait_until(lambda: programs_running(exe), timeout=30,
                          what="the restarted program")
    try:
        window = h.wait_for_window(pid=new_pids[0], timeout=60)
        h.screenshot("after-update.png", window=window)
    finally:
        for pid in new_pids:
            end(pid)


harness.run(test)
