"""Real HTTP and HTTPS servers on 127.0.0.1 for the tests, scripted per path.

A test tells the server what each path answers (`Reply`): status and reason phrase, headers, and a body
sent plainly (or from a file), gzip-encoded, chunked without Content-Length, without any length until the
connection closes, with a Content-Length that lies, cut short after part of what its Content-Length
announced, or held until the test lets it go. `redirect_chain` builds chains of redirects; `answer`
computes the replies of paths that no route names. The server records every request it gets, and stops
at the end of the test (see the fixtures in conftest.py). The HTTPS server uses a self-signed certificate
made with `openssl` for the test; clients trust it only when given its file (`SSL_CERT_FILE`).

The unit tests' servers, which run as processes of their own, are these servers with their own answers
(`serve_until_input_closes`).
"""

import gzip
import http.server
import os
import ssl
import subprocess
import sys
import threading
from dataclasses import dataclass, field
from pathlib import Path

# Only keeps a broken test from holding a reply's thread for ever.
HOLD_LIMIT_SECONDS = 120


@dataclass
class Reply:
    status: int = 200
    reason: str | None = None  # the reason phrase sent; None: the standard one
    body: bytes = b""
    file: Path | None = None  # the body sent from this file instead of `body` (sendfile)
    headers: list = field(default_factory=list)  # (name, value) pairs sent as they are
    gzip: bool = False  # body sent gzip-encoded, with "Content-Encoding: gzip"
    chunked: bool = False  # body sent chunked, without Content-Length
    chunk_size: int = 64 * 1024  # the most bytes of one chunk
    no_length: bool = False  # no Content-Length: the body ends when the connection closes
    length: str | None = None  # the Content-Length sent instead of the body's, as it is
    close: bool = False  # the connection is closed after the body
    cut_after: int | None = None  # Content-Length of the whole body, but only this many bytes sent
    hold: threading.Event | None = None  # the reply waits until it is set...
    hold_after: int | None = None  # ...before the head, or after the head and this many bytes of body
    arrived: threading.Event | None = None  # set when a request for the path comes in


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
        path = self.path.split("?", 1)[0]
        request = Request("GET", self.path, {k.lower(): v for k, v in self.headers.items()})
        if server.unrecorded_prefix is None or not path.startswith(server.unrecorded_prefix):
            server.requests.append(request)
        reply = server.routes.get(path)
        if reply is None and server.answer is not None:
            reply = server.answer(request)
        self.send(reply or Reply(404, body=b"no such path"))

    def send(self, reply):
        if reply.arrived is not None:
            reply.arrived.set()
        if reply.hold is not None and reply.hold_after is None:
            reply.hold.wait(HOLD_LIMIT_SECONDS)
        body = gzip.compress(reply.body) if reply.gzip else reply.body
        size = os.path.getsize(reply.file) if reply.file is not None else len(body)
        self.send_response(reply.status, reply.reason)
        for name, value in reply.headers:
            self.send_header(name, value)
        if reply.gzip:
            self.send_header("Content-Encoding", "gzip")
        if reply.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not reply.no_length:
            self.send_header("Content-Length", reply.length if reply.length is not None else str(size))
        self.end_headers()
        if reply.no_length or reply.close:
            self.close_connection = True
        if reply.file is not None:
            self.wfile.flush()
            if size:
                with open(reply.file, "rb") as f:
                    self.connection.sendfile(f)
        elif reply.chunked:
            for start in range(0, len(body), reply.chunk_size):
                chunk = body[start:start + reply.chunk_size]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif reply.cut_after is not None:
            self.wfile.write(body[:reply.cut_after])
            self.close_connection = True
        elif reply.hold is not None and reply.hold_after is not None:
            self.wfile.write(body[:reply.hold_after])
            self.wfile.flush()
            reply.hold.wait(HOLD_LIMIT_SECONDS)
            self.wfile.write(body[reply.hold_after:])
        else:
            self.wfile.write(body)


class _HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, owner, tls, port):
        super().__init__(("127.0.0.1", port), _Handler)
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
        pass  # a client that hangs up, stops reading or refuses the certificate is part of what tests do


class Server:
    """One server on 127.0.0.1 (a free port unless `port` is given); `routes` maps a path (without query)
    to its `Reply`, and `answer`, when set, gives the `Reply` (or None: 404) of a `Request` for any other
    path. Requests for paths that start with `unrecorded_prefix` are not recorded."""

    def __init__(self, tls=None, port=0):
        self.routes = {}
        self.answer = None
        self.unrecorded_prefix = None
        self.requests = []
        self.scheme = "https" if tls is not None else "http"
        self._server = _HttpServer(self, tls, port)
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


def tls_context(cert, key):
    """The server side of TLS with the certificate `cert` and its key `key`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def https_server(folder: Path):
    """An HTTPS `Server` with a fresh self-signed certificate; its file is `cert_file`."""
    cert, key = make_certificate(folder)
    server = Server(tls=tls_context(cert, key))
    server.cert_file = cert
    return server


def serve_until_input_closes(server, time_limit_seconds):
    """Runs `server` as a process of its own: prints its port on the first line, serves until standard
    input closes or `time_limit_seconds` pass, and ends the process, so that it ends with the process that
    started it even when that one dies without cleaning up."""
    print(server.port, flush=True)
    threading.Timer(time_limit_seconds, lambda: os._exit(0)).start()
    sys.stdin.read()
    os._exit(0)
