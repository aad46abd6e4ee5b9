"""The web server every test name resolves to: HTTPS on 443 and 8443, HTTP on 80.

Routes are chosen by Host header (without port) and path. Every request is
logged; POST /__report stores a JSON body a page sends to the test.
"""

import json
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .util import DEFAULT_TIMEOUT, wait_until

REPORT_PATH = "/__report"

# Defines report(obj) in a page; text/plain keeps cross-origin posts free of preflight.
REPORT_JS = """<script>
window.report = function (obj) {
  return fetch('/__report', {method: 'POST', body: JSON.stringify(obj), keepalive: true,
                             headers: {'Content-Type': 'text/plain'}});
};
</script>"""


class Request:
    """One request as the server saw it."""

    def __init__(self, method, scheme, host, port, path, headers, body, sni, client):
        self.time = time.time()
        self.method = method
        self.scheme = scheme
        self.host = host
        self.port = port
        self.target = path
        parts = urllib.parse.urlsplit(path)
        self.path = parts.path
        self.query = urllib.parse.parse_qs(parts.query)
        self.headers = headers
        self.body = body
        self.sni = sni
        self.client = client

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def to_dict(self):
        return {"time": self.time, "method": self.method, "scheme": self.scheme, "host": self.host,
                "port": self.port, "target": self.target, "sni": self.sni,
                "headers": dict(self.headers), "body_length": len(self.body)}

    def __repr__(self):
        return f"<{self.method} {self.scheme}://{self.host}:{self.port}{self.target}>"


class Response:
    """What a route answers. body may be bytes, str, or an iterable of bytes
    (sent chunked, so a handler can stall or trickle a download)."""

    def __init__(self, body=b"", status=200, content_type="text/html; charset=utf-8", headers=None):
        if isinstance(body, (dict, list, int, float)) or body is None:
            raise TypeError(f"a response body must be bytes, str or an iterable of bytes, not "
                            f"{type(body).__name__}")
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.status = status
        self.content_type = content_type
        self.headers = dict(headers or {})


class Route:
    def __init__(self, path, host, port, method, prefix, respond):
        self.path, self.host, self.port, self.method, self.prefix = path, host, port, method, prefix
        self.respond = respond

    def matches(self, req):
        if self.host is not None and self.host != req.host:
            return False
        if self.port is not None and self.port != req.port:
            return False
        if self.method is not None and self.method != req.method:
            return False
        return req.path.startswith(self.path) if self.prefix else req.path == self.path

    def specificity(self):
        return (self.host is not None, self.port is not None, not self.prefix, len(self.path))


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 120
    server_version = "KorvantaE2E/1"

    def log_message(self, *args):
        pass

    def _handle(self):
        srv = self.server.owner
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = self._read_chunked()
        else:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            host = host[: host.index("]") + 1]
        elif ":" in host:
            host = host.rsplit(":", 1)[0]
        req = Request(self.command, self.server.scheme, host, self.server.server_port, self.path,
                      {k: v for k, v in self.headers.items()}, body,
                      getattr(self.connection, "korvanta_sni", None), self.client_address[0])
        srv._record(req)
        try:
            resp = srv._dispatch(req)
        except Exception as e:  # a broken route must show up in the test log, not hang the page
            srv._errors.append(f"{req!r}: {e!r}")
            resp = Response(f"route raised {e!r}", status=500, content_type="text/plain")
        self._send(resp)

    def _read_chunked(self):
        body = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline().strip():  # trailers
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    def _send(self, resp):
        self.send_response(resp.status)
        headers = {"Content-Type": resp.content_type} if resp.content_type else {}
        headers.update(resp.headers)
        chunked = not isinstance(resp.body, (bytes, bytearray))
        for k, v in headers.items():
            self.send_header(k, v)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(resp.body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not chunked:
            self.wfile.write(resp.body)
            return
        try:
            for chunk in resp.body:
                if isinstance(chunk, str):
                    chunk = chunk.encode("utf-8")
                if chunk:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
        except ConnectionAbortedError:
            # A handler raising this is a server that goes away: drop the connection the hard
            # way (RST, no final chunk). libsoup 3.2 takes a clean close between two chunks for
            # the end of the body, so a polite close would not look like a failure at all.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        self.wfile.write(b"0\r\n\r\n")

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _handle


class _Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, owner, family, addr, port, tls_context):
        self.address_family = family
        self.owner = owner
        self.tls_context = tls_context
        self.scheme = "https" if tls_context else "http"
        super().__init__((addr, port), _Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # HTTPServer.server_bind would look the name up; nothing needs it.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "localhost", self.server_address[1]

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is normal (navigation, window closed);
        # anything else is kept for the test to see.
        err = sys.exc_info()[1]
        if not isinstance(err, (ConnectionError, TimeoutError, ssl.SSLError)):
            self.owner._errors.append(f"{client_address[0]} port {self.server_port}: {err!r}")

    def finish_request(self, request, client_address):
        if self.tls_context:
            # Handshake here, in the connection's own thread, so a stalled client
            # cannot block the accept loop.
            request.settimeout(30)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.owner._tls_failures.append({"time": time.time(), "port": self.server_port,
                                                 "client": client_address[0], "error": str(e)})
                request.close()
                return
            request.settimeout(None)
        self.RequestHandlerClass(request, client_address, self)


class WebServer:
    """HTTPS (443, 8443) and HTTP (80) on 127.0.0.1 and ::1."""

    def __init__(self, cert_pem, key_pem, log_path=None):
        self._cert = (cert_pem, key_pem)
        self._lock = threading.Condition()
        self._routes = []
        self._requests = []
        self._reports = []
        self._errors = []
        self._tls_failures = []
        self._listeners = []
        self._log = open(log_path, "a", buffering=1) if log_path else None

    def _tls_context(self, cert_pem, key_pem):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert_pem, key_pem)
        ctx.set_alpn_protocols(["http/1.1"])

        def note_sni(sock, name, _ctx):
            sock.korvanta_sni = name

        ctx.sni_callback = note_sni
        return ctx

    def listen(self, port, tls=True, cert=None):
        """Serves on another port too. tls=False for plain HTTP; cert=(pem, key)
        to present some other certificate (e.g. one from an untrusted CA)."""
        ctx = self._tls_context(*(cert or self._cert)) if tls else None
        for family, addr in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            listener = _Listener(self, family, addr, port, ctx)
            threading.Thread(target=listener.serve_forever, name=f"http-{addr}-{port}",
                             daemon=True).start()
            self._listeners.append(listener)

    def stop(self):
        # shutdown() waits out a poll interval; do all listeners at once.
        threads = [threading.Thread(target=l.shutdown) for l in self._listeners]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for listener in self._listeners:
            listener.server_close()
        self._listeners.clear()

    # Routes -----------------------------------------------------------------

    def route(self, path, body=b"", status=200, content_type="text/html; charset=utf-8", headers=None,
              handler=None, host=None, port=None, method=None, prefix=False):
        """Answers requests for path (host=None: any host; prefix=True: any path
        below) with body: bytes, str, or a dict/list sent as JSON. Or
        handler(request) answers: a Response, bytes, str, dict/list (JSON) or
        a (status, headers, body) tuple. The most specific route wins."""
        if handler is None:
            if isinstance(body, (dict, list)):
                body, content_type = json.dumps(body), "application/json"
            fixed = Response(body, status, content_type, headers)
            respond = lambda req: fixed
        else:
            respond = handler
        r = Route(path, host.lower() if host else None, port, method, prefix, respond)
        with self._lock:
            # A newer route for the same key replaces the older one.
            self._routes = [x for x in self._routes
                            if (x.path, x.host, x.port, x.method, x.prefix) !=
                            (r.path, r.host, r.port, r.method, r.prefix)]
            self._routes.append(r)
        return r

    def unroute(self, route):
        with self._lock:
            self._routes = [x for x in self._routes if x is not route]

    def _dispatch(self, req):
        if req.path == REPORT_PATH:
            return self._report(req)
        with self._lock:
            candidates = [r for r in self._routes if r.matches(req)]
        if not candidates:
            return Response("not found", status=404, content_type="text/plain")
        route = max(candidates, key=Route.specificity)
        return _to_response(route.respond(req))

    def _report(self, req):
        cors = {"Access-Control-Allow-Origin": req.headers.get("Origin", "*"),
                "Access-Control-Allow-Methods": "POST, OPTIONS",
                "Access-Control-Allow-Headers": "Content-Type",
                "Access-Control-Allow-Credentials": "true"}
        if req.method == "POST":
            try:
                data = json.loads(req.body.decode("utf-8") or "null")
            except ValueError:
                data = {"unparsed": req.body.decode("utf-8", "replace")}
            with self._lock:
                self._reports.append(data)
                self._lock.notify_all()
            if self._log:
                self._log.write(json.dumps({"report": data}) + "\n")
        return Response(b"", status=204, content_type=None, headers=cors)

    # Accessors --------------------------------------------------------------

    def _record(self, req):
        with self._lock:
            self._requests.append(req)
            self._lock.notify_all()
        if self._log:
            self._log.write(json.dumps(req.to_dict()) + "\n")

    def requests(self, path=None, host=None, method=None):
        """Requests seen so far, oldest first. path matches the path, or the
        whole target when it holds a '?'."""
        with self._lock:
            reqs = list(self._requests)
        out = []
        for r in reqs:
            if path is not None and (r.target if "?" in path else r.path) != path:
                continue
            if host is not None and r.host != host:
                continue
            if method is not None and r.method != method:
                continue
            out.append(r)
        return out

    def wait_for_request(self, path, timeout=DEFAULT_TIMEOUT, host=None, method=None, after=0):
        """Returns the first request for path (beyond the first `after` ones)."""
        return wait_until(lambda: (self.requests(path, host, method)[after:] or [None])[0],
                          timeout, what=f"a request for {host or ''}{path}")

    def reports(self):
        with self._lock:
            return list(self._reports)

    def wait_for_report(self, pred=lambda r: True, timeout=DEFAULT_TIMEOUT, what=None):
        """Returns the first report for which pred(report) is true."""

        def find():
            for r in self.reports():
                try:
                    if pred(r):
                        return {"value": r}
                except (KeyError, TypeError, AttributeError):
                    pass
            return None

        return wait_until(find, timeout, what=what or "a report from the page")["value"]

    def tls_failures(self):
        """Handshakes that failed (e.g. the client rejected the certificate)."""
        return list(self._tls_failures)

    def errors(self):
        """Exceptions raised by route handlers."""
        return list(self._errors)


def _to_response(value):
    if isinstance(value, Response):
        return value
    if isinstance(value, (bytes, str)):
        return Response(value)
    if isinstance(value, (dict, list)):
        return Response(json.dumps(value), content_type="application/json")
    if isinstance(value, tuple):
        status, headers, body = value
        headers = dict(headers or {})
        ctype = headers.pop("Content-Type", "text/html; charset=utf-8")
        return Response(body, status, ctype, headers)
    raise TypeError(f"a route returned {type(value).__name__}")
