#!/usr/bin/env python3
"""HTTP(S) server on 127.0.0.1 for the HTTP client's tests: the project's test server (tests/e2e/servers.py)
with the answers below.

Prints the chosen port on its first line, serves until its standard input closes (or a time limit
passes), then exits. With --cert and --key it serves TLS.
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(next(folder / "tests" / "e2e" for folder in Path(__file__).resolve().parents
                            if (folder / "tests" / "e2e" / "servers.py").is_file())))
import servers  # noqa: E402 - found above
from servers import Reply  # noqa: E402

GZIP_TEXT = b"decoded gzip body\n" * 50
TIME_LIMIT_SECONDS = 300

FIXED = {
    "ok": Reply(body=b"hello world"),
    "no-length": Reply(body=b"streamed until the connection closed", no_length=True,
                       headers=[("Connection", "close")]),
    "chunked": Reply(body=b"chunk one,chunk two,chunk three", chunked=True, chunk_size=10),
    "gzip": Reply(body=GZIP_TEXT, gzip=True),
    "reason": Reply(203, reason="Custom Reason Phrase", body=b"non-authoritative"),
    "redirect-to-file": Reply(302, body=b"redirecting", headers=[("Location", "file:///etc/hostname")]),
    # Announces 100 bytes, sends 10.
    "truncated": Reply(body=b"only ten b".ljust(100, b"."), cut_after=10, headers=[("Connection", "close")]),
    "twice": Reply(body=b"two headers", headers=[("X-Twice", "first"), ("x-twice", "second")]),
    "invalid-utf8": Reply(body=b"ok \xff \xc3( \xe2\x82 end \xe2\x82\xac"),
}


def answer(request):
    """The reply to `request`: /NAME for the fixed answers, /NAME/ARG for the computed ones."""
    parts = request.path.partition("?")[0].strip("/").split("/")
    name, arg = parts[0], parts[1] if len(parts) > 1 else ""
    if name in FIXED:
        return FIXED[name]
    if name == "echo-path":
        return Reply(body=request.path.encode())
    if name == "status":
        return Reply(int(arg), body=b"status body")
    if name == "redirect":
        count = int(arg)
        if count == 0:
            return Reply(body=b"arrived")
        return Reply(302, body=b"redirecting", headers=[("Location", f"/redirect/{count - 1}")])
    if name == "big":
        return Reply(body=b"a" * int(arg))
    if name == "accept-encoding":
        return Reply(body=request.headers.get("accept-encoding", "(none)").encode())
    return Reply(404, body=b"no such endpoint")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = servers.Server(tls=servers.tls_context(args.cert, args.key) if args.cert else None, port=args.port)
    server.answer = answer
    servers.serve_until_input_closes(server, TIME_LIMIT_SECONDS)


if __name__ == "__main__":
    main()
