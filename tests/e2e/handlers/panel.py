"""A panel page that runs page commands and reports their replies, and helpers to bring the
korvanta-e2e program up on it."""

import json

import harness
from harness import LOADED, PANEL_HOST, loads, page_requests, wait_loaded  # noqa: F401


def page(script="", title="Panel", head=""):
    """A panel page: its title as a heading, report() and call(), then `script` in an async
    function."""
    return harness.page(script, body=f"<h1>{title}</h1>", title=title, head=head)


def serve_panel(h, paths=("/panel",), script=""):
    """Answers the given panel paths (any query) with a page that reports its load."""
    for path in paths:
        h.route(path, page(LOADED + script), host=PANEL_HOST)


def start_on_panel(h, args=(), path="/panel"):
    """Starts the program and waits until its main window shows `path`."""
    app = h.start_app(args=args)
    wait_loaded(h, path)
    return app, app.window(timeout=60)


def dumps(obj):
    return json.dumps(obj, ensure_ascii=False)
