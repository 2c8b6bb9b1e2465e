"""What an install may read and write on its way to an archive: the archive URLs that an index may name
(an index from the network cannot make it copy a local file), what it does with links, a folder or a FIFO
standing in `downloads` in place of the archive (never written through), and `file` URLs of another
machine, which are URLs but name no local file."""

import hashlib
import json
import os

import pytest

from test_install import (BUNDLE, Site, current_name, index_entry, install, records, sha512, toolchain_files,
                          write_archive)

NAME = current_name(BUNDLE)


def stderr_of(proc):
    assert proc.returncode == 1, proc
    return proc.stderr.decode()


def downloads(tool):
    """The names in `downloads`, or None when there is no such folder."""
    folder = tool.install_dir / "downloads"
    return sorted(os.listdir(folder)) if folder.is_dir() else None


@pytest.fixture
def site(tool):
    return Site(tool.tmp / "site")


@pytest.fixture(params=["http", "https"])
def server(request, tool):
    """An HTTP or HTTPS server on 127.0.0.1, and the environment under which the program trusts it."""
    if request.param == "http":
        return request.getfixturevalue("http_server"), {}
    https = request.getfixturevalue("https_server")
    return https, {"SSL_CERT_FILE": str(https.cert_file)}


# File names that an index on the network gives for an archive; `{secret}` is a local file's path.
REFUSED_FROM_THE_NETWORK = [
    (f"file://{{secret}}#/{NAME}", f"file://{{secret}}#/{NAME}"),
    (f"file://localhost{{secret}}#/{NAME}", f"file://{{secret}}#/{NAME}"),
    # The file name's query gives way to the index's (none here).
    (f"FILE:{{secret}}?/{NAME}", "file://{secret}"),
    (f"ftp://127.0.0.1/{NAME}", f"ftp://127.0.0.1/{NAME}"),
]


@pytest.mark.parametrize("present", [False, True], ids=["absent", "present"])
@pytest.mark.parametrize("filename, shown", REFUSED_FROM_THE_NETWORK)
def test_an_index_from_the_network_cannot_name_a_local_file(tool, server, filename, shown, present):
    http, env = server
    secret = tool.tmp / "secret"
    archive = write_archive(secret, toolchain_files("v1.0", BUNDLE))
    # Even an archive that lies in `downloads` and matches is not taken up for a refused URL.
    if present:
        (tool.install_dir / "downloads").mkdir(parents=True)
        (tool.install_dir / "downloads" / NAME).write_bytes(archive.read_bytes())
    index_url = http.serve("/dist/index.json", json.dumps(
        [index_entry("v1.0", filename.format(secret=secret), sha512(archive))]).encode())

    proc = install(tool, index_url, "--tvx-version", "v1.0", "--skip-cmake-registration", env=env)
    assert stderr_of(proc) == (f"Error: Archive URL {shown.format(secret=secret)} is refused: the toolchain "
                               f"index {index_url} may only name http or https archives\n")
    assert downloads(tool) == ([NAME] if present else [])
    assert http.paths_requested() == ["/dist/index.json"]
    assert records(tool) == []


def test_a_local_index_may_not_name_other_schemes(tool, site):
    site.entries.append(index_entry("v1.0", f"ftp://127.0.0.1/{NAME}", "00"))
    site.write_index()
    proc = install(tool, site.url, "--tvx-version", "v1.0")
    assert stderr_of(proc) == (f"Error: Archive URL ftp://127.0.0.1/{NAME} is refused: the toolchain index "
                               f"{site.url} may only name file, http or https archives\n")
    assert downloads(tool) == []


def test_archives_that_an_index_may_name(tool, site, http_server, https_server):
    archive = write_archive(tool.tmp / NAME, toolchain_files("v1.0", BUNDLE))
    served = http_server.serve(f"/elsewhere/{NAME}", archive.read_bytes())
    secure = https_server.serve(f"/elsewhere/{NAME}", archive.read_bytes())
    env = {"SSL_CERT_FILE": str(https_server.cert_file)}
    network_index = http_server.serve("/dist/index.json", json.dumps(
        [index_entry("v1.0", secure, sha512(archive))]).encode())
    # A local index names an archive on the network, one on the network an HTTPS one, and a local index
    # a local archive.
    site.entries.append(index_entry("v1.0", served, sha512(archive)))
    site.write_index()
    local = Site(tool.tmp / "local")
    local.add(["v1.0"], NAME, toolchain_files("v1.0", BUNDLE))
    for index_url in (site.url, network_index, local.url):
        proc = install(tool, index_url, "--tvx-version", "v1.0", "--skip-cmake-registration", env=env)
        assert (proc.returncode, proc.stderr) == (0, b""), index_url
        tool.run("uninstall", "--install-dir", tool.install_dir, "--tvx-version", "v1.0", check=0)
        (tool.install_dir / "downloads" / NAME).unlink()
    assert http_server.paths_requested() == [f"/elsewhere/{NAME}", "/dist/index.json"]
    assert https_server.paths_requested() == [f"/elsewhere/{NAME}"]


def planted(tool, kind):
    """Puts `kind` in `downloads` in place of the archive; gives what must stay untouched outside, path
    to bytes (None: must not exist)."""
    folder = tool.install_dir / "downloads"
    folder.mkdir(parents=True)
    path = folder / NAME
    outside = tool.tmp / "outside"
    outside.mkdir()
    if kind == "link to a file":
        (outside / "precious").write_bytes(b"not an archive")
        path.symlink_to(outside / "precious")
        return {outside / "precious": b"not an archive"}
    if kind == "dangling link":
        path.symlink_to(outside / "made")
        return {outside / "made": None}
    if kind == "link to a folder":
        path.symlink_to(outside)
        return {outside / NAME: None}
    if kind == "folder":
        path.mkdir()
        return {}
    os.mkfifo(path)
    return {}


@pytest.mark.parametrize("kind, cause", [
    ("link to a file", "a symbolic link, not a regular file"),
    ("dangling link", "a symbolic link, not a regular file"),
    ("link to a folder", "a symbolic link, not a regular file"),
    ("folder", "Is a directory (os error 21)"),
    ("fifo", "not a regular file"),
])
def test_what_stands_in_place_of_the_archive_is_never_written_through(tool, site, kind, cause):
    site.add(["v1.0"], NAME, toolchain_files("v1.0", BUNDLE))
    untouched = planted(tool, kind)
    path = tool.install_dir / "downloads" / NAME
    proc = install(tool, site.url, "--tvx-version", "v1.0", "--skip-cmake-registration", timeout=60)
    assert stderr_of(proc) == f"Error: Failed to open file at {path}\n\nCaused by:\n    Failed to open file: {cause}\n"
    for outside, content in untouched.items():
        if content is None:
            assert not os.path.lexists(outside)
        else:
            assert outside.read_bytes() == content
    assert os.path.lexists(path) and records(tool) == []


def cache_file(tool, url):
    name = f"otherhost-{hashlib.sha256(url.encode()).hexdigest()[:20]}"
    return tool.home / "cache" / "quendal-toolchain-manager" / "toolchain-index" / name


REMOTE_INDEX = "file://otherhost/srv/index.json"
NO_LOCAL_PATH = "Error: Unexpected error in conversion of file:// URL back to a file path\n"


@pytest.mark.parametrize("command", [["search"], ["install", "--tvx-version", "v1.0"]])
def test_a_file_url_of_another_machine_names_no_file(tool, command):
    # A cached copy of that URL does not help: it is not tried.
    cache = cache_file(tool, REMOTE_INDEX)
    cache.parent.mkdir(parents=True)
    cache.write_text(json.dumps([index_entry("v1.0", NAME, "00")]))
    proc = tool.run(*command, "--install-dir", tool.install_dir, "--toolchain-index", "FILE://OtherHost/srv/index.json")
    assert (proc.returncode, proc.stdout, proc.stderr.decode()) == (1, b"", NO_LOCAL_PATH)


def test_a_file_url_of_another_machine_is_saved_and_names_its_cache(tool):
    tool.run("config", "--set", "toolchain-index=file://OtherHost/srv/./index.json", check=0)
    shown = json.loads(tool.run("config", "--show", "--json", check=0).stdout)["data"]
    assert shown["toolchain_index"] == REMOTE_INDEX
    # The completion values come from the cache file named after the URL's host.
    cache = cache_file(tool, REMOTE_INDEX)
    cache.parent.mkdir(parents=True)
    cache.write_text(json.dumps([index_entry("v4.5.6", NAME, "00")]))
    described = json.loads(tool.run("--json-args", check=0).stdout)
    install_command = next(c for c in described["subcommands"] if c["name"] == "install")
    version = next(f for f in install_command["flags"] if f["name"] == "tvx-version")
    assert version["values"][0]["possible"] == ["v4.5.6"]


def test_an_archive_file_url_of_another_machine_names_no_file(tool, site):
    site.entries.append(index_entry("v1.0", f"file://otherhost/srv/{NAME}", "00"))
    site.write_index()
    proc = install(tool, site.url, "--tvx-version", "v1.0")
    assert (proc.returncode, proc.stderr.decode()) == (1, NO_LOCAL_PATH)
