#!/usr/bin/env python3
"""HTTP server on 127.0.0.1 that serves the files of a folder, for the archive download's tests and
benchmark: the project's test server (tests/e2e/servers.py) with the answers below.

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
import json
import os
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(next(folder / "tests" / "e2e" for folder in Path(__file__).resolve().parents
                            if (folder / "tests" / "e2e" / "servers.py").is_file())))
import servers  # noqa: E402 - found above
from servers import Reply  # noqa: E402

TIME_LIMIT_SECONDS = 600
MODES = ("chunked", "truncated", "status", "length", "gated")


class Files:
    """The answers for the files of `root`."""

    def __init__(self, server, root):
        self.server, self.root = server, root
        self.gate = threading.Event()

    def __call__(self, request):
        path = request.path.partition("?")[0]
        if path.startswith("/_/"):
            return self.control(path[3:])
        segments = path.lstrip("/").split("/")
        mode = segments[0] if len(segments) > 1 and segments[0] in MODES else "plain"
        arg = None
        if mode != "plain":
            segments = segments[1:]
            if mode in ("status", "length"):
                arg, segments = segments[0], segments[1:]
        file_path = os.path.join(self.root, *segments)
        if not os.path.isfile(file_path):
            return Reply(404, body=b"no such file")
        if mode == "plain":
            return Reply(file=Path(file_path))
        body = Path(file_path).read_bytes()
        if mode == "chunked":
            return Reply(body=body, chunked=True)
        if mode == "truncated":
            return Reply(body=body, cut_after=len(body) // 2, headers=[("Connection", "close")])
        if mode == "status":
            return Reply(int(arg), body=body)
        if mode == "length":
            return Reply(body=body, length=arg, close=True, headers=[("Connection", "close")])
        return Reply(body=body, hold=self.gate, hold_after=len(body) // 2)

    def control(self, name):
        if name == "requests":
            recorded = [{"target": request.path, "accept_encoding": request.headers.get("accept-encoding")}
                        for request in list(self.server.requests)]
            return Reply(body=json.dumps(recorded).encode())
        if name == "open-gate":
            self.gate.set()
            return Reply(body=b"open")
        return Reply(404, body=b"no such control")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = servers.Server(port=args.port)
    server.unrecorded_prefix = "/_/"
    server.answer = Files(server, args.root)
    servers.serve_until_input_closes(server, TIME_LIMIT_SECONDS)


if __name__ == "__main__":
    main()
