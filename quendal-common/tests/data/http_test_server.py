#!/usr/bin/env python3
"""HTTP(S) server on 127.0.0.1 for the HTTP client's tests.

Prints the chosen port on its first line, serves until its standard input closes (or a time limit
passes), then exits. With --cert and --key it serves TLS.
"""

import argparse
import gzip
import http.server
import os
import ssl
import sys
import threading

GZIP_TEXT = b"decoded gzip body\n" * 50
TIME_LIMIT_SECONDS = 300


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - keep the test output quiet
        pass

    def reply(self, body, status=200, reason=None, headers=()):
        self.send_response(status, reason)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the name http.server calls
        path, _, _ = self.path.partition("?")
        parts = path.strip("/").split("/")
        name = parts[0]
        arg = parts[1] if len(parts) > 1 else ""

        if name == "ok":
            self.reply(b"hello world")
        elif name == "echo-path":
            self.reply(self.path.encode())
        elif name == "no-length":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"streamed until ")
            self.wfile.flush()
            self.wfile.write(b"the connection closed")
            self.close_connection = True
        elif name == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"chunk one,", b"chunk two,", b"chunk three"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif name == "gzip":
            self.reply(gzip.compress(GZIP_TEXT), headers=[("Content-Encoding", "gzip")])
        elif name == "status":
            self.reply(b"status body", status=int(arg))
        elif name == "reason":
            self.reply(b"non-authoritative", status=203, reason="Custom Reason Phrase")
        elif name == "redirect":
            count = int(arg)
            if count == 0:
                self.reply(b"arrived")
            else:
                self.reply(b"redirecting", status=302, headers=[("Location", f"/redirect/{count - 1}")])
        elif name == "redirect-to-file":
            self.reply(b"redirecting", status=302, headers=[("Location", "file:///etc/hostname")])
        elif name == "truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"only ten b")
            self.close_connection = True
        elif name == "big":
            size = int(arg)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"a" * 65536
            while size > 0:
                self.wfile.write(block[: min(size, len(block))])
                size -= len(block)
        elif name == "twice":
            self.reply(b"two headers", headers=[("X-Twice", "first"), ("x-twice", "second")])
        elif name == "accept-encoding":
            self.reply(self.headers.get("Accept-Encoding", "(none)").encode())
        elif name == "invalid-utf8":
            self.reply(b"ok \xff \xc3( \xe2\x82 end \xe2\x82\xac")
        else:
            self.reply(b"no such endpoint", status=404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        # Clients that stop reading early (the tests of aborted transfers) are expected here.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.tls = context
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)

    # Ends with the test process that started it, even when that one dies without cleaning up.
    threading.Timer(TIME_LIMIT_SECONDS, lambda: os._exit(0)).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
