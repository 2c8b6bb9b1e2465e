#!/usr/bin/env python3
"""HTTP server on 127.0.0.1 that serves the files of a folder, for the archive download's tests and
benchmark.

Prints the chosen port on its first line, serves until its standard input closes (or a time limit
passes), then exits.

A request names a file of --root by its path. The first path segment may instead pick how the file is
served, the rest of the path then naming the file:
  /chunked/FILE       chunked, without Content-Length
  /truncated/FILE     announces the whole length, sends half of the file and closes the connection
  /status/CODE/FILE   the file with the status CODE
  /length/TEXT/FILE   the file with "Content-Length: TEXT"
  /gated/FILE         sends half of the file, then waits until /_/open-gate is requested
Control requests, which are not recorded:
  /_/requests         the recorded requests as JSON: [{"target": ..., "accept_encoding": ...}, ...]
  /_/open-gate        lets every gated response go on
"""

import argparse
import http.server
import json
import os
import sys
import threading

TIME_LIMIT_SECONDS = 600
# Only keeps a broken test from hanging the server's thread for ever.
GATE_LIMIT_SECONDS = 120
MODES = ("chunked", "truncated", "status", "length", "gated")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - keep the test output quiet
        pass

    def send_plain(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the name http.server calls
        path = self.path.partition("?")[0]
        if path.startswith("/_/"):
            return self.control(path[3:])
        with self.server.lock:
            self.server.requests.append(
                {"target": self.path, "accept_encoding": self.headers.get("Accept-Encoding")})

        segments = path.lstrip("/").split("/")
        mode = segments[0] if len(segments) > 1 and segments[0] in MODES else "plain"
        arg = None
        if mode != "plain":
            segments = segments[1:]
            if mode in ("status", "length"):
                arg, segments = segments[0], segments[1:]
        file_path = os.path.join(self.server.root, *segments)
        if not os.path.isfile(file_path):
            return self.send_plain(b"no such file", status=404)

        size = os.path.getsize(file_path)
        with open(file_path, "rb") as f:
            if mode == "plain":
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                self.wfile.flush()
                if size:
                    self.connection.sendfile(f)
            elif mode == "chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                while block := f.read(65536):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                self.wfile.write(b"0\r\n\r\n")
            elif mode == "truncated":
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(f.read(size // 2))
                self.close_connection = True
            elif mode == "status":
                self.send_plain(f.read(), status=int(arg))
            elif mode == "length":
                self.send_response(200)
                self.send_header("Content-Length", arg)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(f.read())
                self.close_connection = True
            elif mode == "gated":
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                self.server.gate.wait(GATE_LIMIT_SECONDS)
                self.wfile.write(f.read())

    def control(self, name):
        if name == "requests":
            with self.server.lock:
                body = json.dumps(self.server.requests).encode()
            self.send_plain(body)
        elif name == "open-gate":
            self.server.gate.set()
            self.send_plain(b"open")
        else:
            self.send_plain(b"no such control", status=404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that stop reading early (the failed downloads) are expected here.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.root = args.root
    server.requests = []
    server.lock = threading.Lock()
    server.gate = threading.Event()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)

    # Ends with the process that started it, even when that one dies without cleaning up.
    threading.Timer(TIME_LIMIT_SECONDS, lambda: os._exit(0)).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
