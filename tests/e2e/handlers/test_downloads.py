"""Downloads on korvanta-e2e: a file lands in the Downloads folder under a free name with its
bytes intact and a Turkish notification; one that breaks off leaves neither a notification
nor a file under its name."""

import os
import threading
import time

import harness
from harness import PANEL_HOST, Response, wait_until
from panel import LOADED, page, start_on_panel

BODY = bytes(range(256)) * 4096 + "rapor sonu: çğış\n".encode()


def clicking(href):
    """A panel page that starts the download behind `href` as soon as it loads."""
    return page(LOADED + f"""
const a = document.createElement("a");
a.href = "{href}";
a.textContent = "indir";
document.body.appendChild(a);
a.click();
""")


def attachment(name, body):
    return Response(body, content_type="application/pdf",
                    headers={"Content-Disposition": f'attachment; filename="{name}"'})


def test(h):
    broken_done = threading.Event()

    def broken(_req):
        def chunks():
            try:
                yield b"x" * 65536
                time.sleep(1.0)  # WebKit has its file open by now
                yield b"y" * 65536
                raise ConnectionAbortedError("the server goes away mid-download")
            finally:
                broken_done.set()

        return Response(chunks(), content_type="application/octet-stream",
                        headers={"Content-Disposition": 'attachment; filename="kirik.bin"'})

    h.route("/panel", clicking("/dosyalar/rapor.pdf"), host=PANEL_HOST)
    h.route("/dosyalar/rapor.pdf", handler=lambda r: attachment("rapor.pdf", BODY),
            host=PANEL_HOST)
    h.route("/dosyalar/kirik.bin", handler=broken, host=PANEL_HOST)
    with open(os.path.join(h.downloads, "rapor.pdf"), "wb") as f:
        f.write(b"the user's own report")

    harness.log("a download whose name is taken lands under the next free one")
    app, main = start_on_panel(h)
    saved = os.path.join(h.downloads, "rapor (1).pdf")
    note = wait_until(lambda: h.notifications(), timeout=60, what="the completion notification")[0]
    assert (note["summary"], note["body"]) == \
        ("İndirme tamamlandı", "rapor (1).pdf İndirilenler klasörüne kaydedildi."), note
    with open(saved, "rb") as f:
        assert f.read() == BODY, "the saved bytes differ from the served ones"
    with open(os.path.join(h.downloads, "rapor.pdf"), "rb") as f:
        assert f.read() == b"the user's own report", "an existing file was replaced"
    assert sorted(os.listdir(h.downloads)) == ["rapor (1).pdf", "rapor.pdf"], \
        os.listdir(h.downloads)

    harness.log("a download that breaks off: no notification, no file under its name")
    h.route("/panel", clicking("/dosyalar/kirik.bin"), host=PANEL_HOST)
    h.key("ctrl+r", window=main)
    h.wait_for_request("/dosyalar/kirik.bin", host=PANEL_HOST, timeout=60)
    assert broken_done.wait(60), "the broken download never ended"
    wait_until(lambda: not [n for n in os.listdir(h.downloads) if n.startswith("kirik")],
               timeout=30, what="no file of the broken download to be left")
    # A notification for it would have come by now; none may.
    try:
        wait_until(lambda: len(h.notifications()) > 1, timeout=5)
    except harness.WaitTimeout:
        pass
    assert len(h.notifications()) == 1, h.notifications()
    assert sorted(os.listdir(h.downloads)) == ["rapor (1).pdf", "rapor.pdf"], \
        os.listdir(h.downloads)
    assert app.running()


harness.run(test)
