"""Pages the tests serve (report() and call() defined, then the test's own script), their load
reports, and the colour checks on pictures of windows."""

import subprocess

from .sandbox import PANEL_HOST
from .server import REPORT_JS, REPORT_PATH
from .util import wait_until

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


# Every test page that includes this says where it is once it has loaded.
LOADED = 'report({kind: "loaded", href: location.href, history: history.length});'


def _href(where):
    """A path ("/panel") is a panel page's; anything else is a whole href."""
    return f"https://{PANEL_HOST}{where}" if where.startswith("/") else where


def loads(h, where=None):
    """Load reports, oldest first; only those of `where` (a panel path or an href) when given."""
    out = [r for r in h.reports() if r.get("kind") == "loaded"]
    return out if where is None else [r for r in out if r["href"] == _href(where)]


def wait_loaded(h, where, timeout=60):
    """The first load report of `where` (a panel path or an href), waiting for it."""
    return wait_until(lambda: loads(h, where), timeout=timeout, what=f"{where} to load")[0]


def histogram(h, png):
    """{(r, g, b): pixel count} of a picture: a PNG file's path, or PNG bytes."""
    source, data = (png, None) if isinstance(png, str) else ("png:-", png)
    out = subprocess.run(["convert", source, "-alpha", "off", "-format", "%c", "histogram:info:-"],
                         input=data, env=h.env, capture_output=True, check=True,
                         timeout=60).stdout.decode()
    colours = {}
    for line in out.splitlines():
        count, _, rest = line.strip().partition(":")
        rgb = rest.strip().split(")")[0].lstrip("(").split(",")[:3]
        colours[tuple(int(float(c)) for c in rgb)] = int(count)
    return colours


def pixels_near(colours, rgb, tolerance=6):
    """How many pixels lie within `tolerance` of `rgb` in every channel."""
    return sum(n for c, n in colours.items()
               if all(abs(a - b) <= tolerance for a, b in zip(c, rgb)))


def box_of(h, png, rgb, fuzz=3):
    """The bounding box (x0, y0, x1, y1) of the pixels near `rgb` in a screenshot."""
    colour = "rgb(%d,%d,%d)" % rgb
    # Everything else turns white; the trim box of what is left is the box.
    out = subprocess.run(["convert", png, "-alpha", "off", "-fuzz", f"{fuzz}%", "-fill", "white",
                          "+opaque", colour, "-format", "%@", "info:"],
                         env=h.env, capture_output=True, text=True, check=True).stdout.strip()
    size, _, offset = out.partition("+")
    width, height = (int(v) for v in size.split("x"))
    x, y = (int(v) for v in offset.split("+"))
    return (x, y, x + width - 1, y + height - 1) if width > 1 and height > 1 else None


def shows_color(h, window, rgb):
    """Whether the window shows the colour `rgb`, (r, g, b), anywhere."""
    png = subprocess.run(["import", "-window", str(window), "png:-"], env=h.env,
                         capture_output=True, check=True, timeout=60).stdout
    return histogram(h, png).get(tuple(rgb), 0) > 0
