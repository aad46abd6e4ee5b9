"""Started without a network: the start page shows the waiting screen, "Tekrar dene" while
still offline changes nothing, and the panel opens by itself once the network is back."""

import harness
from harness import PANEL_HOST, WaitTimeout, wait_until
from startup_pages import (BACKGROUND, BUTTON, LOADED, MARK, PANEL, STAR, box_of,
                           half_over_background, histogram, page, pixels_near, wait_loaded)


def offline_screen(h, win):
    """The screenshot's path once the waiting screen is painted, else None."""
    shot = h.screenshot("offline.png", window=win)
    return shot if pixels_near(histogram(h, shot), BUTTON) > 500 else None


def test(h):
    h.route("/panel", page(LOADED), host=PANEL_HOST)
    h.set_online(False)
    app = h.start_app()
    win = app.window(timeout=60)

    harness.log("the waiting screen shows")
    shot = wait_until(lambda: offline_screen(h, win), timeout=60, what="the waiting screen")
    colours = histogram(h, shot)
    # Standing still at half strength: the mark's colours over the background, never full.
    assert pixels_near(colours, half_over_background(MARK), 3) > 200, "a half-strength mark"
    assert pixels_near(colours, half_over_background(STAR), 3) > 50, "a half-strength star"
    assert pixels_near(colours, MARK, 3) == 0, "the mark does not show at full strength"
    assert pixels_near(colours, BACKGROUND) > 100000, "the page background"
    assert not h.requests("/panel"), h.requests("/panel")

    harness.log("Tekrar dene while still offline leaves the waiting screen")
    x0, y0, x1, y1 = box_of(h, shot, BUTTON)
    assert 100 < x1 - x0 < 300 and 30 < y1 - y0 < 80, (x0, y0, x1, y1)
    h.activate_window(win)
    h.click(1, (x0 + x1) // 2, (y0 + y1) // 2, window=win)
    try:
        wait_until(lambda: h.requests("/panel"), timeout=5, what="no request")
        raise AssertionError("the panel was asked for while offline")
    except WaitTimeout:
        pass
    assert offline_screen(h, win), "the waiting screen stays"

    harness.log("the network comes back: the panel opens without a click")
    h.set_online(True)
    load = wait_loaded(h, f"{PANEL}/panel", timeout=60)
    assert load["history"] == 1, load
    assert len(h.requests("/panel", host=PANEL_HOST)) == 1
    h.screenshot("online-again.png", window=win)


harness.run(test)
