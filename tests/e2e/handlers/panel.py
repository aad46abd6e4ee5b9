"""A panel page that runs page commands and reports their replies, and helpers to bring the
korvanta-e2e program up on it."""

import json

import harness
from harness import PANEL_HOST, page_requests, wait_until


def page(script="", title="Panel", head=""):
    """A panel page: its title as a heading, report() and call(), then `script` in an async
    function."""
    return harness.page(script, body=f"<h1>{title}</h1>", title=title, head=head)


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


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False)
