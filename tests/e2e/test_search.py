"""`search` as a user meets it: the index from a file or a real server, its cache, and the fallback."""

import hashlib
import json
import re
import socket
import urllib.parse

import pytest

import servers

MIB = 1024 * 1024
LIMIT = 10 * MIB


def v1(version):
    return {"json_api_version": 1, "version": version,
            "toolchains": [{"version": "1", "name": f"tvx-{version}.tar.gz", "sha512": "00"}]}


def v2(key):
    return {"json_api_version": 2, "key": key,
            "metadata": {"version": "1", "filename": f"tvx-{key}.tar.gz", "sha512": "00"}}


# Offered last entry first: v2.6.0, v2.5.0-rc1, v2.5.0, v1.0 (the bundle id never).
INDEX = json.dumps([v1("v1.0"), v2("v2.5.0"), v2("v2.5.0-rc1"), v2("a1b2c3d4e5"), v2("v2.6.0")],
                   indent=2).encode()
# Parses as JSON, not as an index: its element of version 1 has no toolchains.
MALFORMED = b'[{"json_api_version": 1, "version": "v9.0"}]'

DOWNLOAD_WARNING = "Warning: Failed to download index (using cache instead)\n"
PARSE_WARNING = "Warning: Failed to parse index (using cache instead)\n"


def cache_file(tool, url):
    host = urllib.parse.urlsplit(url).hostname
    digest = hashlib.sha256(url.encode()).hexdigest()[:20]
    name = f"{host}-{digest}" if host else digest
    return tool.home / "cache" / "quendal-toolchain-manager" / "toolchain-index" / name


def install_version(tool, version):
    root = tool.install_dir / "toolchains"
    root.mkdir(parents=True, exist_ok=True)
    (root / "toolchains.json").write_text(json.dumps([{
        "schema": 1, "default_toolchain": None,
        "toolchains": [{"identifier": {"tvx_version": version}, "tvx_versions": [version]}]}]))


def search(tool, url, *args, env=None):
    return tool.run("search", "--toolchain-index", url, "--install-dir", tool.install_dir, *args, env=env)


def search_text(tool, url, *args, env=None):
    proc = search(tool, url, *args, env=env)
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    return proc.stdout.decode()


def search_json(tool, url, *args, env=None):
    proc = search(tool, url, "--json", *args, env=env)
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    lines = proc.stdout.decode().splitlines()
    assert len(lines) == 1, lines
    message = json.loads(lines[0])
    assert message["type"] == "info"
    return message["data"]


def error_chain(proc):
    """The messages of the error report on standard error, outermost first."""
    assert proc.returncode == 1, proc
    text = proc.stderr.decode()
    head, _, causes = text.partition("\n\nCaused by:\n")
    assert head.startswith("Error: ")
    chain = [head[len("Error: "):].rstrip("\n")]
    lines = causes.rstrip("\n").split("\n") if causes else []
    if len(lines) > 0 and not re.match(r"^ *0: ", lines[0]):
        return chain + ["\n".join(line[4:] for line in lines)]
    for line in lines:
        numbered = re.match(r"^ *\d+: (.*)$", line)
        if numbered:
            chain.append(numbered.group(1))
        else:
            chain[-1] += "\n" + line[7:]
    return chain


def log_text(tool):
    return "".join(path.read_text() for path in tool.logs())


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@pytest.fixture(params=["file", "http"])
def index_url(request, tool, http_server):
    """A URL serving INDEX, from a file or from the HTTP server."""
    if request.param == "file":
        path = tool.tmp / "index dir" / "index.json"
        path.parent.mkdir()
        path.write_bytes(INDEX)
        return path.as_uri()
    return http_server.serve("/tvx/index.json", INDEX)


@pytest.mark.parametrize("args, text, versions", [
    ((), "Version  Status\n"
         "v2.6.0   Not installed\n"
         "v2.5.0   Installed\n"
         "v1.0     Not installed\n", ["v2.6.0", "v2.5.0", "v1.0"]),
    (("--show-all",), "Version     Status\n"
                      "v2.6.0      Not installed\n"
                      "v2.5.0-rc1  Not installed\n"
                      "v2.5.0      Installed\n"
                      "v1.0        Not installed\n", ["v2.6.0", "v2.5.0-rc1", "v2.5.0", "v1.0"]),
    (("2.5",), "Version  Status\n"
               "v2.5.0   Installed\n", ["v2.5.0"]),
    (("2.5", "--show-all"), "Version     Status\n"
                            "v2.5.0-rc1  Not installed\n"
                            "v2.5.0      Installed\n", ["v2.5.0-rc1", "v2.5.0"]),
    (("rc1",), "", []),
    (("V2",), "", []),
])
def test_search_lists_installable_versions(tool, index_url, args, text, versions):
    install_version(tool, "v2.5.0")
    assert search_text(tool, index_url, *args) == text + "\n"
    assert search_json(tool, index_url, *args) == {"tvx_versions": versions}
    assert cache_file(tool, index_url).read_bytes() == INDEX


@pytest.mark.parametrize("version, line", [
    # W is the longest text's length in bytes (10); the fill counts characters (5 of them).
    ("ééééé", "ééééé       Not installed\n"),
    ("vé", "vé       Not installed\n"),
], ids=["wider-than-the-header", "narrower-than-the-header"])
def test_versions_are_padded_by_characters(tool, version, line):
    path = tool.tmp / "index.json"
    path.write_text(json.dumps([v1("v1.0"), v1(version)]))
    header = "Version".ljust(max(len(version.encode()), 7)) + "  Status\n"
    rest = "v1.0".ljust(max(len(version.encode()), 7)) + "  Not installed\n"
    assert search_text(tool, path.as_uri()) == header + line + rest + "\n"


def test_download_is_logged_and_cached_byte_for_byte(tool, http_server):
    url = http_server.serve("/index.json", INDEX)
    search_text(tool, url)
    assert cache_file(tool, url).read_bytes() == INDEX
    assert cache_file(tool, url).name.startswith("127.0.0.1-")
    log = log_text(tool)
    assert f"Downloading from {url}\n" in log
    assert "Download finished\n" in log
    assert http_server.paths_requested() == ["/index.json"]


def test_file_index_is_cached_under_its_digest_alone(tool):
    path = tool.tmp / "index.json"
    path.write_bytes(INDEX)
    url = path.as_uri()
    search_text(tool, url)
    assert re.fullmatch(r"[0-9a-f]{20}", cache_file(tool, url).name)
    assert cache_file(tool, url).read_bytes() == INDEX
    assert "Downloading from" not in log_text(tool)


@pytest.mark.parametrize("broken, warning", [
    (servers.Reply(404, body=b"gone"), DOWNLOAD_WARNING),
    (servers.Reply(203, body=INDEX), DOWNLOAD_WARNING),
    (servers.Reply(body=MALFORMED), PARSE_WARNING),
    (servers.Reply(body=b"[" + b" " * LIMIT + b"]"), DOWNLOAD_WARNING),
])
def test_failed_fetch_falls_back_to_the_cache(tool, http_server, broken, warning):
    url = http_server.serve("/index.json", INDEX)
    search_text(tool, url)
    http_server.serve("/index.json", broken)
    text = search_text(tool, url, "--show-all")
    assert text.startswith(warning)
    assert text.count("Warning") == 1
    assert text[len(warning):].startswith("Version     Status\nv2.6.0      Not installed\n")
    assert search_json(tool, url) == {"tvx_versions": ["v2.6.0", "v2.5.0", "v1.0"]}
    assert cache_file(tool, url).read_bytes() == INDEX


def test_missing_file_falls_back_to_the_cache(tool):
    path = tool.tmp / "index.json"
    path.write_bytes(INDEX)
    url = path.as_uri()
    search_text(tool, url)
    path.unlink()
    assert search_text(tool, url, "2.6") == DOWNLOAD_WARNING + "Version  Status\nv2.6.0   Not installed\n\n"


def test_malformed_index_without_cache(tool, http_server):
    url = http_server.serve("/index.json", MALFORMED)
    assert error_chain(search(tool, url)) == [
        "Failed to retrieve toolchain-index",
        "Failed to parse index",
        "Failed to unwrap v1 toolchain for json_api_version 1. Input was ToolchainIndexEntryWrapper {\n"
        "    json_api_version: 1,\n"
        "    v1: None,\n"
        "    v2: None,\n"
        "} at line 1 column 43",
    ]
    assert not cache_file(tool, url).exists()
    assert "Failed to retrieve cached index: Failed to get cache" in log_text(tool)


def test_status_other_than_200(tool, http_server):
    url = http_server.serve("/index.json", servers.Reply(203, body=INDEX))
    assert error_chain(search(tool, url)) == [
        "Failed to retrieve toolchain-index",
        "Failed to download index",
        f"Failed to download from {url} (203Non-Authoritative Information)",
    ]
    http_server.serve("/index.json", servers.Reply(299, reason="Custom Reason", body=INDEX))
    assert error_chain(search(tool, url))[2] == f"Failed to download from {url} (299Custom Reason)"


@pytest.mark.parametrize("status, cause", [
    (404, "HTTP status client error (404 Not Found) for url ({})"),
    (500, "HTTP status server error (500 Internal Server Error) for url ({})"),
])
def test_error_status_is_the_clients_error(tool, http_server, status, cause):
    url = http_server.serve("/index.json", servers.Reply(status, body=INDEX))
    assert error_chain(search(tool, url)) == [
        "Failed to retrieve toolchain-index", "Failed to download index", "Get request failed", cause.format(url)]


def test_unreachable_server(tool):
    url = f"http://127.0.0.1:{free_port()}/index.json"
    chain = error_chain(search(tool, url))
    assert chain[:3] == ["Failed to retrieve toolchain-index", "Failed to download index", "Get request failed"]
    assert chain[3] == f"error sending request for url ({url})"


@pytest.mark.parametrize("reply", [
    servers.Reply(body=INDEX, gzip=True),
    servers.Reply(body=INDEX, chunked=True),
    servers.Reply(body=INDEX, gzip=True, chunked=True),
], ids=["gzip", "chunked", "gzip-chunked"])
def test_encoded_bodies_are_cached_decoded(tool, http_server, reply):
    url = http_server.serve("/index.json", reply)
    assert search_json(tool, url) == {"tvx_versions": ["v2.6.0", "v2.5.0", "v1.0"]}
    assert cache_file(tool, url).read_bytes() == INDEX
    assert "gzip" in http_server.requests[0].headers.get("accept-encoding", "")


def test_cut_short_body(tool, http_server):
    url = http_server.serve("/index.json", servers.Reply(body=INDEX, cut_after=20))
    chain = error_chain(search(tool, url))
    assert chain[:3] == ["Failed to retrieve toolchain-index", "Failed to download index",
                         "Failed to download and read to string"]
    assert not cache_file(tool, url).exists()


@pytest.mark.parametrize("size, accepted", [(LIMIT, True), (LIMIT + 1, False)])
def test_largest_index_served(tool, http_server, size, accepted):
    body = b"[" + b" " * (size - 2) + b"]"
    url = http_server.serve("/index.json", servers.Reply(body=body, chunked=True))
    proc = search(tool, url)
    if accepted:
        assert (proc.returncode, proc.stdout) == (0, b"\n")
        assert cache_file(tool, url).read_bytes() == body
    else:
        assert error_chain(proc) == [
            "Failed to retrieve toolchain-index", "Failed to download index",
            "Failed to download and read to string", "response body is longer than 10485760 bytes"]
        assert not cache_file(tool, url).exists()


@pytest.mark.parametrize("size, accepted", [(LIMIT, True), (LIMIT + 1, False)])
def test_largest_index_file(tool, size, accepted):
    path = tool.tmp / "index.json"
    path.write_bytes(b"[" + b" " * (size - 2) + b"]")
    url = path.as_uri()
    proc = search(tool, url)
    if accepted:
        assert (proc.returncode, proc.stdout) == (0, b"\n")
        assert cache_file(tool, url).read_bytes() == path.read_bytes()
    else:
        assert error_chain(proc) == [
            "Failed to retrieve toolchain-index", "Failed to download index",
            f"Failed to read file to string: {path}", "file is longer than 10485760 bytes"]
        assert not cache_file(tool, url).exists()


@pytest.mark.parametrize("hops, works", [(5, True), (6, False)])
def test_redirect_chains(tool, http_server, hops, works):
    http_server.serve("/final/index.json", INDEX)
    url = http_server.redirect_chain("/start", hops, "/final/index.json")
    proc = search(tool, url, "--json")
    if works:
        assert proc.returncode == 0, proc
        assert json.loads(proc.stdout)["data"] == {"tvx_versions": ["v2.6.0", "v2.5.0", "v1.0"]}
        # The cache belongs to the URL asked for, not to where it led.
        assert cache_file(tool, url).read_bytes() == INDEX
        assert http_server.paths_requested()[-1] == "/final/index.json"
    else:
        assert error_chain(proc)[:3] == [
            "Failed to retrieve toolchain-index", "Failed to download index", "Get request failed"]
        assert "/final/index.json" not in http_server.paths_requested()
        assert "redirect" in error_chain(proc)[-1]
    assert len(http_server.requests) == 6


def test_https_with_the_trusted_certificate(tool, https_server):
    url = https_server.serve("/index.json", INDEX)
    env = {"SSL_CERT_FILE": str(https_server.cert_file)}
    assert search_json(tool, url, env=env) == {"tvx_versions": ["v2.6.0", "v2.5.0", "v1.0"]}
    assert cache_file(tool, url).read_bytes() == INDEX


@pytest.mark.parametrize("trusted", ["system roots", "another certificate"])
def test_https_with_an_untrusted_certificate(tool, https_server, trusted):
    url = https_server.serve("/index.json", INDEX)
    env = {}
    if trusted == "another certificate":
        other, _ = servers.make_certificate(tool.tmp, "other")
        env["SSL_CERT_FILE"] = str(other)
    chain = error_chain(search(tool, url, env=env))
    assert chain[:4] == ["Failed to retrieve toolchain-index", "Failed to download index", "Get request failed",
                         f"error sending request for url ({url})"]
    assert "certificate" in chain[-1]
    assert https_server.requests == []
    assert not cache_file(tool, url).exists()


def test_bundle_id_keys_are_not_offered_and_bad_keys_fail(tool, http_server):
    url = http_server.serve("/index.json", json.dumps([v2("a1b2c3d4e5")]).encode())
    assert search_text(tool, url) == "\n"
    assert search_json(tool, url) == {"tvx_versions": []}
    http_server.serve("/index.json", json.dumps([v2("latest"), v2("v1.0")]).encode())
    assert error_chain(search(tool, url)) == ["String latest did not match any known identifier patterns"]


def test_configured_index_and_its_override(tool, http_server):
    configured = http_server.serve("/configured.json", json.dumps([v2("v1.0")]).encode())
    given = http_server.serve("/given.json", json.dumps([v2("v2.0")]).encode())
    tool.run("config", "--set", f"toolchain-index={configured},install-dir={tool.install_dir}", check=0)
    assert json.loads(tool.run("search", "--json", check=0).stdout)["data"] == {"tvx_versions": ["v1.0"]}
    assert json.loads(tool.run("search", "--json", "--toolchain-index", given, check=0).stdout)["data"] == {
        "tvx_versions": ["v2.0"]}
    assert http_server.paths_requested() == ["/configured.json", "/given.json"]
