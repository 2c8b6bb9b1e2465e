"""Servers that stall: one that accepts the connection and never answers, one that sends its head and then
nothing, one that stops half-way through a body, one that trickles half a byte a second. A transfer during
which fewer than 1 byte a second arrived over 60 seconds ends with an error naming the URL, for the index
as for an archive, and whatever waited on the store's lock meanwhile goes on; a slow transfer that still
moves is not cut. Test builds shorten the 60 seconds with QUENDAL_TEST_LOW_SPEED_TIME; one test waits the
real 60 seconds."""

import json
import os
import random
import socket
import subprocess
import threading
import time

import pytest

from conftest import BINARY, TEST_HOOKS
from test_install import BUNDLE, current_name, index_entry, install, records, sha512, toolchain_files, write_archive
from test_search import error_chain
from test_uninstall import lock_key, wait_until_blocked

NAME = current_name(BUNDLE)
WINDOW = 2
SHORT_WINDOW = {"QUENDAL_TEST_LOW_SPEED_TIME": str(WINDOW)}
needs_test_hooks = pytest.mark.skipif(not TEST_HOOKS, reason="the window is shortened by test builds only")


def too_slow(seconds=WINDOW):
    return f"Operation too slow. Less than 1 bytes/sec transferred the last {seconds} seconds"


class RawServer:
    """A TCP server on 127.0.0.1 that reads each request's head and hands the connection to the script of
    its path, a function of the server and the socket. Scripts that stall wait on `released`, which `stop`
    sets; `arrived` is set by the first request."""

    def __init__(self):
        self.routes = {}
        self.paths = []
        self.trickled = 0
        self.arrived, self.released = threading.Event(), threading.Event()
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def serve(self, path, script):
        self.routes[path] = script
        return self.url(path)

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            try:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                path = head.split(b" ")[1].decode()
                self.paths.append(path)
                self.arrived.set()
                self.routes[path](self, conn)
            except OSError:
                pass  # the client gave up, which is what these servers wait for

    def stop(self):
        self.released.set()
        self.sock.close()


def head(length):
    return f"HTTP/1.1 200 OK\r\nContent-Length: {length}\r\n\r\n".encode()


def silence(server, conn):
    server.released.wait(300)


def head_then_silence(server, conn):
    conn.sendall(head(1000))
    server.released.wait(300)


def half_body(body):
    def script(server, conn):
        conn.sendall(head(len(body)) + body[:len(body) // 2])
        server.released.wait(300)
    return script


def trickle(body, seconds_per_byte):
    """Sends the body one byte at a time, counting them in `server.trickled`."""
    def script(server, conn):
        conn.sendall(head(len(body)))
        for byte in body:
            conn.sendall(bytes([byte]))
            server.trickled += 1
            if server.released.wait(seconds_per_byte):
                return
    return script


def whole(body):
    def script(server, conn):
        conn.sendall(head(len(body)) + body)
    return script


@pytest.fixture
def raw_server():
    server = RawServer()
    yield server
    server.stop()


INDEX = json.dumps([index_entry("v1.0", NAME, "00")]).encode()

# Each stalled answer, and the part of the transfer that it stalls.
STALLS = [
    (silence, "request"),
    (head_then_silence, "body"),
    (half_body(INDEX), "body"),
    (trickle(INDEX, 2.0), "trickled body"),
]
STALL_IDS = ["no-answer", "head-only", "half-body", "half-a-byte-a-second"]


def search(tool, url, env):
    return tool.run("search", "--toolchain-index", url, "--install-dir", tool.install_dir, env=env, timeout=60)


@needs_test_hooks
@pytest.mark.parametrize("script, part", STALLS, ids=STALL_IDS)
def test_a_stalled_index_fetch_ends(tool, raw_server, script, part):
    url = raw_server.serve("/index.json", script)
    middle = (["Get request failed", f"error sending request for url ({url})"] if part == "request" else
              ["Failed to download and read to string", f"error reading the response body from url ({url})"])
    assert error_chain(search(tool, url, SHORT_WINDOW)) == [
        "Failed to retrieve toolchain-index", "Failed to download index", *middle, too_slow()]
    if part == "trickled body":
        # Cut although it moves: too slowly.
        assert raw_server.trickled >= 2


# An archive also stalls after some blocks of it are written and handed to the hashing, which then waits.
ARCHIVE_STALLS = [*STALLS, (half_body(random.Random(5).randbytes(5 << 20)), "body")]


@needs_test_hooks
@pytest.mark.parametrize("script, part", ARCHIVE_STALLS, ids=[*STALL_IDS, "half-of-5-MiB"])
def test_a_stalled_archive_download_ends(tool, raw_server, script, part):
    archive = write_archive(tool.tmp / NAME, toolchain_files("v1.0", BUNDLE))
    index_url = raw_server.serve("/index.json", whole(json.dumps(
        [index_entry("v1.0", NAME, sha512(archive))]).encode()))
    url = raw_server.serve(f"/{NAME}", script)
    middle = (["Get request failed", f"error sending request for url ({url})"] if part == "request" else
              [f"error reading the response body from url ({url})"])
    proc = install(tool, index_url, "--tvx-version", "v1.0", env=SHORT_WINDOW, timeout=60)
    assert error_chain(proc) == ["Failed to download toolchain bundle", *middle, too_slow()]
    assert records(tool) == []


@needs_test_hooks
def test_a_slow_transfer_that_moves_goes_on_past_the_window(tool, raw_server):
    # Two bytes a second for three times the window.
    body = b"[" + b" " * (6 * WINDOW - 2) + b"]"
    url = raw_server.serve("/index.json", trickle(body, 0.5))
    started = time.monotonic()
    proc = search(tool, url, SHORT_WINDOW)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"\n", b"")
    assert time.monotonic() - started > 2 * WINDOW


@needs_test_hooks
@pytest.mark.skipif(not os.path.exists("/proc/locks"), reason="no /proc/locks to see a waiting lock")
def test_a_list_that_waits_on_a_stalled_install_goes_on_when_it_gives_up(tool, raw_server):
    index_url = raw_server.serve("/index.json", silence)
    store = tool.install_dir / "toolchains" / "toolchains.json"
    store.parent.mkdir(parents=True)
    store.write_bytes(b"")
    env = dict(tool.env, **SHORT_WINDOW)
    installing = subprocess.Popen([BINARY, "install", "--install-dir", str(tool.install_dir), "--toolchain-index",
                                   index_url, "--tvx-version", "v1.0"], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
    listing = None
    try:
        # By version, the install holds the store's lock while it fetches the index.
        assert raw_server.arrived.wait(30)
        listing = subprocess.Popen([BINARY, "list", "--install-dir", str(tool.install_dir)], env=tool.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert wait_until_blocked(lock_key(store))
        _, install_err = installing.communicate(timeout=60)
        list_out, list_err = listing.communicate(timeout=60)
    finally:
        for proc in (installing, listing):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
    assert error_chain(subprocess.CompletedProcess(installing.args, installing.returncode, b"", install_err)) == [
        "Failed to retrieve toolchain-index", "Failed to download index", "Get request failed",
        f"error sending request for url ({index_url})", too_slow()]
    # An empty list: one empty line.
    assert (listing.returncode, list_out, list_err) == (0, b"\n", b"")


def test_the_window_is_sixty_seconds(tool, raw_server):
    # The index of a search and the archive of an install stall at once, so the wait is paid once.
    archive = write_archive(tool.tmp / NAME, toolchain_files("v1.0", BUNDLE))
    stalled_index = raw_server.serve("/stalled/index.json", silence)
    index_url = raw_server.serve("/index.json", whole(json.dumps(
        [index_entry("v1.0", NAME, sha512(archive))]).encode()))
    archive_url = raw_server.serve(f"/{NAME}", head_then_silence)
    env = dict(tool.env)
    env.pop("QUENDAL_TEST_LOW_SPEED_TIME", None)
    runs = [subprocess.Popen([BINARY, *args, "--install-dir", str(tool.install_dir / name)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for name, args in [("a", ["search", "--toolchain-index", stalled_index]),
                               ("b", ["install", "--toolchain-index", index_url, "--tvx-version", "v1.0"])]]
    try:
        results = []
        for run in runs:
            stdout, stderr = run.communicate(timeout=180)
            results.append(subprocess.CompletedProcess(run.args, run.returncode, stdout, stderr))
    finally:
        for run in runs:
            if run.poll() is None:
                run.kill()
                run.wait()
    assert error_chain(results[0]) == [
        "Failed to retrieve toolchain-index", "Failed to download index", "Get request failed",
        f"error sending request for url ({stalled_index})", too_slow(60)]
    assert error_chain(results[1]) == [
        "Failed to download toolchain bundle", f"error reading the response body from url ({archive_url})",
        too_slow(60)]
