"""Many downloads of one name at once on korvanta-e2e: eight attachments named rapor.pdf, in
iframes of one panel page, with slow bodies, plus one of the same name that breaks off. Over
several rounds every complete download ends as its own file with its own bytes, the user's own
rapor.pdf and earlier rounds' files stay as they were, each notification names a file that
is there, and nothing else is left in the folder. A program that quits mid-download leaves
nothing; one killed leaves no partial bytes under the final name."""

import os
import re
import signal
import threading
import time

import harness
from harness import PANEL_HOST, Response, wait_until
from panel import LOADED, start_on_panel

COUNT = 8
ROUNDS = 3
USERS_OWN = b"the user's own report"
NOTE = re.compile(r"^(.*) İndirilenler klasörüne kaydedildi\.$")
SAVED = re.compile(r"^rapor \(\d+\)\.pdf$")


def body(round_no, i):
    return f"tur {round_no} ek {i}: ".encode() + bytes([i + round_no * COUNT]) * 150_000


def attachment(chunks):
    return Response(chunks, content_type="application/pdf",
                    headers={"Content-Disposition": 'attachment; filename="rapor.pdf"'})


def frames(*srcs):
    """A panel page whose iframes all start their downloads as it loads."""
    tags = "".join(f'<iframe src="{src}"></iframe>' for src in srcs)
    return harness.page(LOADED, body=tags + "<h1>Panel</h1>")


def test(h):
    broken_ends = []

    def slow(request):
        i = int(request.path.rsplit("/", 1)[1])
        data = body(int(request.query["tur"][0]), i)

        def chunks():
            yield data[:20_000]
            time.sleep(1.5)  # every download has been named by now
            yield data[20_000:]

        return attachment(chunks())

    def broken(_request):
        done = threading.Event()
        broken_ends.append(done)

        def chunks():
            try:
                yield b"k" * 20_000
                time.sleep(1.0)
                raise ConnectionAbortedError("the server goes away mid-download")
            finally:
                done.set()

        return attachment(chunks())

    h.route("/ek/kirik", handler=broken, host=PANEL_HOST)
    h.route("/ek/", handler=slow, host=PANEL_HOST, prefix=True)
    with open(os.path.join(h.downloads, "rapor.pdf"), "wb") as f:
        f.write(USERS_OWN)

    app = main = None
    served = set()
    for round_no in range(1, ROUNDS + 1):
        harness.log(f"round {round_no}: {COUNT} downloads of rapor.pdf at once and one that breaks")
        h.route("/panel", frames(*[f"/ek/{i}?tur={round_no}" for i in range(COUNT)],
                                 f"/ek/kirik?tur={round_no}"), host=PANEL_HOST)
        if app is None:
            app, main = start_on_panel(h)
        else:
            h.key("ctrl+r", window=main)
        served |= {body(round_no, i) for i in range(COUNT)}
        notes = wait_until(lambda: len(h.notifications()) >= len(served) and h.notifications(),
                           timeout=90, what=f"{len(served)} completion notifications")
        wait_until(lambda: len(broken_ends) == round_no and broken_ends[-1].is_set(), timeout=60,
                   what="the broken download to end")

        names = [NOTE.match(n["body"]).group(1) for n in notes]
        assert len(names) == len(set(names)) == len(served), names
        listing = sorted(os.listdir(h.downloads))
        for name in names:
            assert name in listing, f"a notification names {name}, which is not there: {listing}"

        # Only the complete downloads and the user's file; no debris, nothing from the break.
        def settled():
            left = sorted(os.listdir(h.downloads))
            return left if left == sorted(names + ["rapor.pdf"]) else None

        try:
            listing = wait_until(settled, timeout=15)
        except harness.WaitTimeout:
            raise AssertionError(f"the folder holds {sorted(os.listdir(h.downloads))}, "
                                 f"notified {sorted(names)}")
        assert all(SAVED.match(n) for n in names), names
        with open(os.path.join(h.downloads, "rapor.pdf"), "rb") as f:
            assert f.read() == USERS_OWN, "the user's own rapor.pdf was replaced"
        contents = []
        for name in names:
            with open(os.path.join(h.downloads, name), "rb") as f:
                contents.append(f.read())
        assert sorted(contents) == sorted(served), "a file lost, mixed or cut its bytes"
    assert len(h.notifications()) == COUNT * ROUNDS, h.notifications()

    # The program ends mid-download: quitting gives the name back; a kill may leave it held
    # by the empty placeholder, but never with part of the bytes.
    stalls = []
    partial = b"p" * 50_000

    def stalling(_request):
        started = threading.Event()
        stalls.append(started)

        def chunks():
            yield partial
            started.set()
            time.sleep(60)
            yield b"never"

        return attachment(chunks())

    def written():
        hidden = [n for n in os.listdir(h.downloads) if n.startswith(".")]
        return sum(os.path.getsize(os.path.join(h.downloads, n)) for n in hidden) >= len(partial)

    h.route("/ek/durgun", handler=stalling, host=PANEL_HOST)
    before = set(os.listdir(h.downloads))
    for how in (signal.SIGTERM, signal.SIGKILL):
        harness.log(f"the program ends mid-download ({how.name})")
        h.route("/panel", frames("/ek/durgun"), host=PANEL_HOST)
        if app is None:
            app, main = start_on_panel(h)
        else:
            h.key("ctrl+r", window=main)
        wait_until(lambda: stalls and stalls[-1].wait(0), timeout=60, what="the stalled download")
        wait_until(written, timeout=30, what="the partial bytes to reach the disk")
        app.signal(how)
        app.wait()
        app = None
        left = set(os.listdir(h.downloads)) - before
        harness.log(f"left: {sorted(left)}")
        if how == signal.SIGTERM:
            assert not left, f"quitting mid-download left {sorted(left)}"
        for name in left:
            if not name.startswith("."):
                assert os.path.getsize(os.path.join(h.downloads, name)) == 0, \
                    f"{name} holds partial bytes after the kill"


harness.run(test)
