"""Names of downloads on korvanta-e2e, one download at a time: a plain navigation to a file the
view cannot show is saved; names too long for the file system are shortened (also when
numbered); names WebKit cannot use fall back to the application's "indirme"; and a name with
markup characters is shown as written by a notification server that reads markup."""

import os
import urllib.parse

import harness
from harness import PANEL_HOST, Response, wait_until
from panel import LOADED, page, start_on_panel

SUFFIX = " İndirilenler klasörüne kaydedildi."
LONG_ASCII = "r" * 296 + ".pdf"  # 300 bytes
LONG_UTF8 = "ü" * 150  # 300 bytes; WebKit adds ".pdf" for the type


def attachment(name, data):
    if name.isascii():
        disposition = f'attachment; filename="{name}"'
    else:
        disposition = "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")
    return Response(data, content_type="application/pdf",
                    headers={"Content-Disposition": disposition})


def test(h):
    served = {}  # path -> (Content-Disposition name or None, bytes)

    def serve(request):
        name, data = served[request.path]
        if name is None:  # no Content-Disposition, a type the view cannot show
            return Response(data, content_type="application/octet-stream")
        return attachment(name, data)

    h.route("/f/", handler=serve, host=PANEL_HOST, prefix=True)
    h.route("/panel", page(LOADED), host=PANEL_HOST)
    app, main = start_on_panel(h)

    def download(path, name, data, how="click"):
        """Starts one download from a fresh panel page; returns the name its notification
        shows once it is there."""
        served[path] = (name, data)
        count = len(h.notifications())
        start = (f"location.assign({path!r});" if how == "navigate" else
                 f"const a = document.createElement('a'); a.href = {path!r};"
                 "document.body.appendChild(a); a.click();")
        h.route("/panel", page(LOADED + start), host=PANEL_HOST)
        h.key("ctrl+r", window=main)
        note = wait_until(lambda: h.notifications()[count:], timeout=60,
                          what=f"the notification for {path}")[0]
        assert note["summary"] == "İndirme tamamlandı", note
        assert note["body"].endswith(SUFFIX), note
        return note["body"][:-len(SUFFIX)]

    def saved(shown, data):
        with open(os.path.join(h.downloads, shown), "rb") as f:
            assert f.read() == data, f"{shown} holds other bytes"

    harness.log("a navigation to a file served as application/octet-stream")
    data = b"\x1f\x8b" + os.urandom(40_000)
    shown = download("/f/veri.tar.gz", None, data, how="navigate")
    assert shown == "veri.tar.gz", shown
    saved(shown, data)

    harness.log("names longer than the file system takes, twice each")
    cases = [  # (served name, first saved name, second saved name)
        (LONG_ASCII, "r" * 245 + ".pdf", "r" * 245 + " (1).pdf"),
        (LONG_UTF8, "ü" * 122 + ".pdf", "ü" * 122 + " (1).pdf"),  # not 122.5 characters
    ]
    for number, (name, first, second) in enumerate(cases):
        for round_no, expected in enumerate((first, second)):
            data = f"{number}.{round_no} ".encode() * 1000
            shown = download(f"/f/uzun-{number}-{round_no}", name, data)
            assert shown == expected, (len(shown.encode()), shown)
            saved(shown, data)

    harness.log("names WebKit cannot use: the application's own fallback")
    for number, name in enumerate(["..", ".", "..."]):
        data = f"{name} {number}".encode()
        shown = download(f"/f/nokta-{number}", name, data)
        assert shown == ("indirme" if number == 0 else f"indirme ({number})"), shown
        saved(shown, data)

    harness.log("a name with markup characters, to a server that reads markup and to one that does not")
    name = "Fatura & Makbuz.pdf"
    h.set_notification_capabilities(["body", "body-markup"])
    data = b"fatura"
    count = len(h.notifications())
    download("/f/fatura-1", name, data)
    note = h.notifications()[count]
    assert note["body"] == "Fatura &amp; Makbuz.pdf" + SUFFIX, note
    saved(name, data)
    h.set_notification_capabilities(["body"])
    shown = download("/f/fatura-2", name, data)
    assert shown == "Fatura & Makbuz (1).pdf", shown
    saved(shown, data)

    leftovers = [n for n in os.listdir(h.downloads) if n.startswith(".")]
    assert not leftovers, leftovers
    assert app.running()


harness.run(test)
