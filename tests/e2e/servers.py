"""Real HTTP and HTTPS servers on 127.0.0.1 for end-to-end tests, scripted per path.

A test tells the server what each path answers (`Reply`): status and reason phrase, headers, and a body
sent plainly, gzip-encoded, chunked without Content-Length, or cut short after part of what its
Content-Length announced. `redirect_chain` builds chains of redirects. The server records every
request it gets, and stops at the end of the test (see the fixtures in conftest.py). The HTTPS server
uses a self-signed certificate made with `openssl` for the test; clients trust it only when given its
file (`SSL_CERT_FILE`).
"""

import gzip
import http.server
import ssl
import subprocess
import threading
from dataclasses import dataclass, field
from pathlib import Path


@dataclass
class Reply:
    status: int = 200
    reason: str | None = None  # the reason phrase sent; None: the standard one
    body: bytes = b""
    headers: list = field(default_factory=list)  # (name, value) pairs sent as they are
    gzip: bool = False  # body sent gzip-encoded, with "Content-Encoding: gzip"
    chunked: bool = False  # body sent chunked, without Content-Length
    cut_after: int | None = None  # Content-Length of the whole body, but only this many bytes sent


@dataclass
class Request:
    method: str
    path: str
    headers: dict  # names in lower case


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, *args):  # keep the test output clean
        pass

    def do_GET(self):
        server = self.server.owner
        server.requests.append(Request("GET", self.path, {k.lower(): v for k, v in self.headers.items()}))
        reply = server.routes.get(self.path.split("?", 1)[0], Reply(404, body=b"no such path"))
        body = gzip.compress(reply.body) if reply.gzip else reply.body
        self.send_response(reply.status, reply.reason)
        for name, value in reply.headers:
            self.send_header(name, value)
        if reply.gzip:
            self.send_header("Content-Encoding", "gzip")
        if reply.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if reply.chunked:
            step = 64 * 1024
            for start in range(0, len(body), step):
                chunk = body[start:start + step]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        elif reply.cut_after is not None:
            self.wfile.write(body[:reply.cut_after])
            self.close_connection = True
        else:
            self.wfile.write(body)


class _HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, owner, tls):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.owner = owner
        self.tls = tls

    def get_request(self):
        sock, address = super().get_request()
        if self.tls is not None:
            # The handshake happens in the request's own thread, so a client that refuses the
            # certificate cannot hold up the others.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # a client that hangs up or refuses the certificate is part of what tests do


class Server:
    """One server on a free port of 127.0.0.1; `routes` maps a path (without query) to its `Reply`."""

    def __init__(self, tls=None):
        self.routes = {}
        self.requests = []
        self.scheme = "https" if tls is not None else "http"
        self._server = _HttpServer(self, tls)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return f"{self.scheme}://127.0.0.1:{self.port}{path}"

    def serve(self, path, reply):
        self.routes[path] = reply if isinstance(reply, Reply) else Reply(body=reply)
        return self.url(path)

    def redirect_chain(self, path, hops, target, status=302):
        """Makes `path` the start of `hops` redirects, the last one to `target` (a path of this server or
        a URL); returns the URL of `path`."""
        steps = [path] + [f"{path}.hop{n}" for n in range(1, hops)]
        for n, step in enumerate(steps):
            to = steps[n + 1] if n + 1 < hops else target
            location = self.url(to) if to.startswith("/") else to
            self.serve(step, Reply(status, headers=[("Location", location)]))
        return self.url(path)

    def paths_requested(self):
        return [request.path for request in self.requests]

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


def make_certificate(folder: Path, name="server"):
    """A self-signed certificate for 127.0.0.1 and its key, made with openssl; returns (cert, key)."""
    cert, key = folder / f"{name}-cert.pem", folder / f"{name}-key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return cert, key


def https_server(folder: Path):
    """An HTTPS `Server` with a fresh self-signed certificate; its file is `cert_file`."""
    cert, key = make_certificate(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(tls=context)
    server.cert_file = cert
    return server
