"""The start page's colours, and the helpers the start-up tests take from the harness."""

from harness import (LOADED, PANEL_HOST, box_of, histogram, loads, page,  # noqa: F401
                     pixels_near, wait_loaded)

PANEL = f"https://{PANEL_HOST}"

# The start page's colours.
BACKGROUND = (0xFA, 0xF7, 0xF3)
TEXT = (0x1D, 0x1A, 0x2C)
BUTTON = (0x6A, 0x52, 0xE3)
MARK = (0xEB, 0x42, 0x13)
STAR = (0xD8, 0xF3, 0x82)


def half_over_background(rgb):
    """A colour at opacity .5 over the page background."""
    return tuple(round((a + b) / 2) for a, b in zip(rgb, BACKGROUND))
