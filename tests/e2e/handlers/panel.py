"""A panel page that runs page commands and reports their replies, and helpers to bring the
korvanta-e2e program up on it."""

import json

import harness
from harness import PANEL_HOST, REPORT_JS, wait_until

# call(cmd, args) answers {ok, value} or {ok: false, error}, never throws.
CALL_JS = """<script>
window.call = async function (cmd, args) {
  try {
    return {ok: true, value: await window.__SHELL__.invoke(cmd, args)};
  } catch (e) {
    return {ok: false, error: String(e && e.message !== undefined ? e.message : e)};
  }
};
</script>"""


def page(script="", title="Panel", head=""):
    """A panel page: report() and call() defined, then `script` in an async function."""
    return (f'<!doctype html><html><head><meta charset="utf-8"><title>{title}</title>{head}'
            f"</head><body><h1>{title}</h1>{REPORT_JS}{CALL_JS}"
            f"<script>(async function () {{ {script} }})();</script></body></html>")


# Every panel page says where it is once it has loaded.
LOADED = 'report({kind: "loaded", href: location.href});'


def serve_panel(h, paths=("/panel",), script=""):
    """Answers the given panel paths (any query) with a page that reports its load."""
    for path in paths:
        h.route(path, page(LOADED + script), host=PANEL_HOST)


def loaded(h, path=None):
    """Load reports, oldest first; only those for `path` when given."""
    out = [r for r in h.reports() if r.get("kind") == "loaded"]
    if path is not None:
        out = [r for r in out if r["href"] == f"https://{PANEL_HOST}{path}"]
    return out


def wait_loaded(h, path, timeout=60):
    return wait_until(lambda: loaded(h, path), timeout=timeout, what=f"{path} to load")


def start_on_panel(h, args=(), path="/panel"):
    """Starts the program and waits until its main window shows `path`."""
    app = h.start_app(args=args)
    wait_loaded(h, path)
    return app, app.window(timeout=60)


def page_requests(h, host=PANEL_HOST):
    """Paths with query of page loads on the panel host (reports left out)."""
    return [r.target for r in h.requests(host=host) if r.path != harness.REPORT_PATH]


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False)
