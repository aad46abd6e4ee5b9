"""Pages the tests serve: report() and call() defined, then the test's own script."""

from .sandbox import PANEL_HOST
from .server import REPORT_JS, REPORT_PATH

# call(cmd, args) answers {ok, value} or {ok: false, error}; it never throws.
CALL_JS = """<script>
window.call = async function (cmd, args) {
  try {
    return {ok: true, value: await window.__SHELL__.invoke(cmd, args)};
  } catch (e) {
    return {ok: false, error: String(e && e.message !== undefined ? e.message : e)};
  }
};
</script>"""


def page(script="", body="", title="Panel", head=""):
    """A page with report() and call(); `script` runs in an async function after `body`."""
    return (f'<!doctype html><html><head><meta charset="utf-8"><title>{title}</title>{head}'
            f"</head><body>{body}{REPORT_JS}{CALL_JS}"
            f"<script>(async function () {{ {script} }})();</script></body></html>")


def page_requests(h, host=PANEL_HOST):
    """Paths with query of page loads on `host` (reports left out), oldest first."""
    return [r.target for r in h.requests(host=host) if r.path != REPORT_PATH]
