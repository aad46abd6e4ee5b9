"""The update road's world: a panel page that calls `guncelle` when the test says so, the two
update endpoints, and releases made and signed as the release tooling makes them."""

import base64
import json
import os
import subprocess

import harness
from harness import DOWNLOAD_HOST, PANEL_HOST, REPORT_JS, SITE_HOST, wait_until

FIRST = "/guncelleme.json"          # on DOWNLOAD_HOST
SECOND = "/indir/guncelleme.json"   # on SITE_HOST
ARCHIVE_PATH = "/surumler/"         # archives live below this on DOWNLOAD_HOST

# The page asks /go?n=N until the test allows round N, then calls guncelle as many times at
# once as the answer says and reports each outcome. Each allowance is used once, so a page
# loaded again (after a restart) waits.
PANEL_JS = """<script>
(async function () {
  report({kind: "loaded", href: location.href});
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const one = async (n, i) => {
    try {
      const value = await window.__SHELL__.invoke("guncelle");
      report({kind: "guncelle", n, i, ok: true, value});
    } catch (e) {
      report({kind: "guncelle", n, i, ok: false,
              error: String(e && e.message !== undefined ? e.message : e)});
    }
  };
  for (let n = 0; ; n++) {
    let calls = 0;
    while (!calls) {
      try {
        const r = await fetch("/go?n=" + n, {cache: "no-store"});
        if (r.status === 200) calls = parseInt(await r.text(), 10) || 1;
      } catch (e) {}
      if (!calls) await pause(150);
    }
    report({kind: "asking", n, calls});
    const all = [];
    for (let i = 0; i < calls; i++) all.push(one(n, i));
    await Promise.all(all);
  }
})();
</script>"""


class Road:
    def __init__(self, h):
        self.h = h
        self._allowed = {}  # round -> calls
        h.route("/panel", "<!doctype html><meta charset=utf-8><title>Panel</title>" + REPORT_JS
                + PANEL_JS, host=PANEL_HOST)
        h.route("/go", handler=self._go, host=PANEL_HOST)

    def _go(self, request):
        n = int(request.query.get("n", ["-1"])[0])
        calls = self._allowed.pop(n, None)
        if calls:
            return (200, {"Cache-Control": "no-store"}, str(calls))
        return (204, {"Cache-Control": "no-store"}, b"")

    # The page -------------------------------------------------------------

    def loaded(self):
        return [r for r in self.h.reports() if r.get("kind") == "loaded"]

    def wait_loaded(self, count=1, timeout=90):
        return wait_until(lambda: len(self.loaded()) >= count, timeout=timeout,
                          what=f"the panel to load ({count})")

    def allow(self, n, calls=1):
        """Lets the page make round n: `calls` guncelle calls at once."""
        self._allowed[n] = calls

    def outcomes(self, n):
        return [r for r in self.h.reports() if r.get("kind") == "guncelle" and r.get("n") == n]

    def outcome(self, n):
        found = self.outcomes(n)
        return found[0] if found else None

    def guncelle(self, n, timeout=60):
        """Lets the page make one call in round n and returns its outcome: {ok, value} or
        {ok, error}."""
        self.allow(n)
        return wait_until(lambda: self.outcome(n), timeout=timeout, what=f"guncelle call {n}")

    # The server -------------------------------------------------------------

    def first(self, body=None, status=200):
        self.h.route(FIRST, body if body is not None else b"", status=status, host=DOWNLOAD_HOST,
                     content_type="application/json")

    def second(self, body=None, status=200):
        self.h.route(SECOND, body if body is not None else b"", status=status, host=SITE_HOST,
                     content_type="application/json")

    def asked(self, which):
        path, host = (FIRST, DOWNLOAD_HOST) if which == "first" else (SECOND, SITE_HOST)
        return self.h.requests(path, host=host)


def signing_key(h):
    key = os.environ.get("KORVANTA_E2E_UPDATER_KEY") or os.path.join(
        os.path.dirname(os.path.dirname(h.app)), "e2e", "updater.key")
    if not os.path.isfile(key):
        raise AssertionError(f"no updater signing key at {key}")
    return key


def make_update_script():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("KORVANTA_E2E_MAKE_UPDATE") or os.path.normpath(
        os.path.join(here, "..", "..", "..", "scripts", "make-update"))


def add_file(bundle_exe, rel, text):
    contents = os.path.dirname(os.path.dirname(bundle_exe))
    path = os.path.join(contents, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_release(h, version, key, out, extra_files=None):
    """A bundle of `version` around the program under test, packed, signed and described by
    scripts/make-update. Returns (manifest dict, archive path on the server, archive bytes)."""
    exe = h.make_bundle(version=version)
    for rel, text in (extra_files or {}).items():
        add_file(exe, rel, text)
    bundle = os.path.dirname(os.path.dirname(os.path.dirname(exe)))
    r = subprocess.run([make_update_script(), "--bundle", bundle, "--version", version,
                        "--url", f"https://{DOWNLOAD_HOST}{ARCHIVE_PATH}", "--key", key,
                        "--out", out], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise AssertionError(f"make-update failed:\n{r.stdout}\n{r.stderr}")
    with open(os.path.join(out, "guncelleme.json")) as f:
        manifest = json.load(f)
    (entry,) = manifest["platforms"].values()
    name = entry["url"].rsplit("/", 1)[1]
    with open(os.path.join(out, name), "rb") as f:
        archive = f.read()
    return manifest, ARCHIVE_PATH + name, archive


def serve_archive(h, path, data):
    h.route(path, data, content_type="application/gzip", host=DOWNLOAD_HOST)


def other_key(h, where):
    """A key pair the program does not trust."""
    os.makedirs(where, exist_ok=True)
    h.run(["minisign", "-G", "-W", "-p", os.path.join(where, "other.pub"), "-s",
           os.path.join(where, "other.key")])
    return os.path.join(where, "other.key")


def working_folders(bundle_exe):
    parent = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(bundle_exe))))
    return sorted(n for n in os.listdir(parent) if n != "Korvanta.app")


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False)
