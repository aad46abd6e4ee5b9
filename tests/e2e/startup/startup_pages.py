"""Pages and picture checks shared by the start-up tests."""

import subprocess

from harness import PANEL_HOST, page, wait_until

PANEL = f"https://{PANEL_HOST}"

LOADED = 'report({kind: "loaded", href: location.href, history: history.length});'


def loads(h, href=None):
    out = [r for r in h.reports() if r.get("kind") == "loaded"]
    return [r for r in out if href is None or r["href"] == href]


def wait_loaded(h, href, timeout=60):
    return wait_until(lambda: loads(h, href), timeout=timeout, what=f"{href} to load")[0]


def histogram(h, png):
    """{(r, g, b): pixel count} of a screenshot."""
    out = subprocess.run(["convert", png, "-alpha", "off", "-format", "%c", "histogram:info:-"],
                         env=h.env, capture_output=True, text=True, check=True).stdout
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


# The start page's colours.
BACKGROUND = (0xFA, 0xF7, 0xF3)
TEXT = (0x1D, 0x1A, 0x2C)
BUTTON = (0x6A, 0x52, 0xE3)
MARK = (0xEB, 0x42, 0x13)
STAR = (0xD8, 0xF3, 0x82)


def half_over_background(rgb):
    """A colour at opacity .5 over the page background."""
    return tuple(round((a + b) / 2) for a, b in zip(rgb, BACKGROUND))
