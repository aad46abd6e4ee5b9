"""Deep links on korvanta-e2e: given at the first launch, handed over by a second launch to a
copy on a panel page (navigated, or given to the page's hook), delivered to the start page
after its pause, and refused ones changing nothing."""

import harness
from harness import PANEL_HOST, wait_until
from panel import LOADED, loads, page, page_requests, serve_panel, start_on_panel, wait_loaded

PANEL = f"https://{PANEL_HOST}"

# A panel page with the hook: it only reports what it is given.
HOOK = LOADED + 'window.korvantaHedef = function (h) { report({kind: "hedef", h: h}); };'


def hook_calls(h):
    return [r["h"] for r in h.reports() if r.get("kind") == "hedef"]


def hand_over(h, link):
    """A second launch with `link`: it must hand over and exit 0."""
    second = h.start_app(args=[link], name=f"link-{len(h.requests())}")
    assert second.wait(timeout=30) == 0, second.stderr()


def quit_app(h, app, window):
    h.key("ctrl+q", window=window)
    assert app.wait() == 0, app.stderr()


def test(h):
    serve_panel(h, paths=("/panel", "/gorevler", "/takvim", "/gorev-takvimi"))

    harness.log("a deep link at the first launch: the start page goes straight to it")
    app, main = start_on_panel(h, args=["korvanta://gorevler"], path="/gorevler")
    assert page_requests(h)[0] == "/gorevler", page_requests(h)
    assert not loads(h, "/panel"), loads(h)
    quit_app(h, app, main)

    harness.log("a second launch hands a link to the copy on a panel page: it navigates")
    app, main = start_on_panel(h)
    hand_over(h, "korvanta://takvim?hafta=2")
    wait_loaded(h, "/takvim?hafta=2")

    harness.log("a panel page with the hook gets the target instead")
    h.route("/panel", page(HOOK), host=PANEL_HOST)
    h.key("ctrl+1", window=main)
    wait_until(lambda: len(loads(h, "/panel")) == 2, what="the panel page with the hook")
    hand_over(h, "korvanta://gorev-takvimi#hafta")
    wait_until(lambda: hook_calls(h), what="the hook to be called")
    assert hook_calls(h) == [f"{PANEL}/gorev-takvimi#hafta"], hook_calls(h)

    harness.log("refused links change nothing; a good one after them still arrives")
    before = page_requests(h)
    for link in ("korvanta://gorevler//5", "korvanta://surum..2", "korvanta://görevler",
                 "korvanta://gorevler?ara=it's", f"{PANEL}/gorevler"):
        hand_over(h, link)
    hand_over(h, "korvanta://bildirimler")
    wait_until(lambda: len(hook_calls(h)) == 2, what="the link after the refused ones")
    assert hook_calls(h)[1] == f"{PANEL}/bildirimler", hook_calls(h)
    assert page_requests(h) == before, page_requests(h)[len(before):]

    # The URL parser has removed ".." before the grammar sees the link: this one is
    # korvanta://gorevler/x by then, and accepted as such.
    hand_over(h, "korvanta://gorevler/../x")
    wait_until(lambda: len(hook_calls(h)) == 3, what="the normalised link")
    assert hook_calls(h)[2] == f"{PANEL}/gorevler/x", hook_calls(h)
    quit_app(h, app, main)

    harness.log("while the start page waits offline, a link reaches its hook after the pause")
    h.set_online(False)
    first_panel_request = len(page_requests(h))
    app = h.start_app()
    main = app.window(timeout=60)
    # The retry button shows once the page has asked for a target (none) and found no network.
    wait_until(lambda: harness.shows_color(h, main, (0x6A, 0x52, 0xE3)), what="the start page's retry button")
    hand_over(h, "korvanta://gorev-takvimi")
    # The hook takes the target as its panel address; the page opens it once online again.
    h.set_online(True)
    wait_loaded(h, "/gorev-takvimi")
    assert page_requests(h)[first_panel_request:][0] == "/gorev-takvimi", page_requests(h)
    quit_app(h, app, main)


harness.run(test)
