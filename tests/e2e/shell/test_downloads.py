"""Downloads go to the Downloads folder under the suggested name; an existing file is never
replaced (the download takes the next free name), and a download that breaks off leaves no
partial file under its final name."""

import json
import os
import socket
import ssl
import struct
import threading
import time

import demo
import harness
from harness import PANEL_HOST, REPORT_JS, Response, wait_until

PAGE = REPORT_JS + """<!doctype html><meta charset="utf-8"><title>downloads</title>
<a id="ok" href="/files/rapor.txt" download>ok</a>
<a id="taken" href="/files/mevcut.txt" download>taken</a>
<a id="broken" href="https://PANEL:9444/files/kirik.bin" download>broken</a>
<script>
const params = new URLSearchParams(location.search);
document.getElementById(params.get("which")).click();
report({kind: "clicked", which: params.get("which")});
</script>""".replace("PANEL", PANEL_HOST)

OK_BODY = "sipariş raporu\\n".encode() * 100


def attachment(name, body):
    return Response(body, content_type="application/octet-stream",
                    headers={"Content-Disposition": f'attachment; filename="{name}"'})


BROKEN_PORT = 9444


def serve_broken(h):
    """A TLS server of its own that promises a megabyte, sends 128 KiB and drops the
    connection: the download fails mid-way, after WebKit has written some of the file.
    One thread per connection (WebKit may open one and send nothing), on both loopbacks."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(h.cert_pem, h.key_pem)

    def answer(conn):
        try:
            conn.settimeout(30)
            tls = ctx.wrap_socket(conn, server_side=True)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = tls.recv(4096)
                if not chunk:
                    tls.close()
                    return
                request += chunk
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        b"Content-Disposition: attachment; filename=\"kirik.bin\"\r\n"
                        b"Content-Length: 1048576\r\n\r\n" + b"x" * 65536)
            time.sleep(1.0)  # WebKit has made the file by now
            tls.sendall(b"y" * 65536)
            time.sleep(0.5)
            # An abortive close: RST, no TLS close_notify.
            tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            tls.close()
        except OSError:
            conn.close()

    def listen(family, address):
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        listener.bind((address, BROKEN_PORT))
        listener.listen(8)
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=answer, args=(conn,), daemon=True).start()

    for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        threading.Thread(target=listen, args=(family, address), daemon=True).start()


def downloads(app):
    return [json.loads(p) for p in demo.lines(app, "DOWNLOAD")]


def finished(app, url):
    return [d for d in downloads(app) if d["kind"] == "finished" and d["url"] == url]


def run_one(h, which):
    app = demo.start(h, "--url", f"https://{PANEL_HOST}/dl?which={which}")
    return app


def test(h):
    h.route("/dl", PAGE, host=PANEL_HOST)
    h.route("/files/rapor.txt", handler=lambda r: attachment("rapor.txt", OK_BODY), host=PANEL_HOST)
    h.route("/files/mevcut.txt", handler=lambda r: attachment("mevcut.txt", b"new content"),
            host=PANEL_HOST)
    serve_broken(h)
    os.makedirs(h.downloads, exist_ok=True)
    with open(os.path.join(h.downloads, "mevcut.txt"), "wb") as f:
        f.write(b"the user's own file")

    harness.log("a download that completes")
    app = run_one(h, "ok")
    url = f"https://{PANEL_HOST}/files/rapor.txt"
    wait_until(lambda: finished(app, url), what="the download to finish")
    [requested] = [d for d in downloads(app) if d["kind"] == "requested"]
    target = os.path.join(h.downloads, "rapor.txt")
    assert requested == {"kind": "requested", "url": url, "destination": target}, requested
    assert finished(app, url) == [{"kind": "finished", "url": url, "path": target, "success": True}]
    with open(target, "rb") as f:
        assert f.read() == OK_BODY
    app.stop()

    harness.log("a download onto an existing file")
    app = run_one(h, "taken")
    url = f"https://{PANEL_HOST}/files/mevcut.txt"
    wait_until(lambda: finished(app, url), what="the download onto an existing file to end")
    saved = os.path.join(h.downloads, "mevcut (1).txt")
    assert finished(app, url) == [{"kind": "finished", "url": url, "path": saved,
                                   "success": True}], downloads(app)
    with open(os.path.join(h.downloads, "mevcut.txt"), "rb") as f:
        assert f.read() == b"the user's own file", "an existing file was replaced"
    with open(saved, "rb") as f:
        assert f.read() == b"new content"
    app.stop()

    harness.log("a download that breaks off")
    app = run_one(h, "broken")
    url = f"https://{PANEL_HOST}:{BROKEN_PORT}/files/kirik.bin"
    wait_until(lambda: finished(app, url), timeout=60, what="the broken download to end")
    assert finished(app, url)[0]["success"] is False, downloads(app)
    left = sorted(os.listdir(h.downloads))
    harness.log(f"Downloads after the failure: {left}")
    assert "kirik.bin" not in left, left
    assert not [n for n in left if n.startswith("kirik.bin")], f"a partial file was left: {left}"
    app.stop()


harness.run(test)
