"""An archive download that meets a fault while its blocks are hashed beside their writes: a disk full for
a moment or for good, over HTTP and from a `file` index, and archives that differ from the index's SHA-512
in their first or last byte only, downloaded or found in `downloads`. The install fails with the fault's
own error and records nothing; the same install without the fault downloads the archive again, whole. A
stall part-way through a large archive is in test_stalled_servers.py, runs killed while the download is
written in test_crash.py."""

import json
import os
import random

import pytest

from conftest import SANITIZED
from test_install import (BUNDLE, Site, current_name, folder_files, index_entry, install, log_messages, records,
                          sha512, toolchain_files, toolchains, write_archive)
from test_unpack_faults import fault_library, small_disk  # noqa: F401 - small_disk is a fixture

NAME = current_name(BUNDLE)
# Random bytes do not shrink: with the large one the archive is a little over 3 MiB, written in several
# blocks; with the small one, in one.
BLOB = random.Random(11).randbytes(3 << 20)
SMALL_BLOB = BLOB[:50_000]
FULL = "No space left on device (os error 28)"


@pytest.fixture
def blob():
    return BLOB


@pytest.fixture
def archive(tool, blob):
    return write_archive(tool.tmp / NAME, toolchain_files("v1.0", BUNDLE, extra={"lib/blob.bin": blob}))


class Source:
    """Where the index and the archive come from, and the error that a failed write of the download gives."""

    def __init__(self, index_url, copied_from=None):
        self.index_url = index_url
        self.copied_from = copied_from  # the archive's `file` URL when it is copied

    def write_failure(self, cause):
        if self.copied_from is None:
            return f"Error: Failed to download toolchain bundle\n\nCaused by:\n    {cause}\n"
        return ("Error: Failed to download toolchain bundle\n\nCaused by:\n"
                f"    0: Failed to copy content from {self.copied_from} to download file\n    1: {cause}\n")


def serve(request, tool, data, sha):
    """The archive bytes `data` listed with the SHA-512 `sha`, over HTTP or in a `file` index, as the test's
    parameter says."""
    entries = [index_entry("v1.0", NAME, sha)]
    if request.param == "http":
        http = request.getfixturevalue("http_server")
        http.serve(f"/{NAME}", data)
        return Source(http.serve("/index.json", json.dumps(entries).encode()))
    site = Site(tool.tmp / "site")
    (site.folder / NAME).write_bytes(data)
    site.entries = entries
    site.write_index()
    return Source(site.url, (site.folder / NAME).as_uri())


@pytest.fixture(params=["http", "file"])
def source(request, tool, archive):
    return serve(request, tool, archive.read_bytes(), sha512(archive))


def install_v1(tool, source, *args, **kwargs):
    return install(tool, source.index_url, "--tvx-version", "v1.0", "--skip-cmake-registration", *args, **kwargs)


def assert_installs_whole_again(tool, archive, source, blob=BLOB):
    """The same install without the fault downloads the archive again, and the toolchain is whole."""
    proc = install_v1(tool, source, "--json", "--log-output", "stdout")
    assert (proc.returncode, proc.stderr) == (0, b"")
    path = tool.install_dir / "downloads" / NAME
    assert f"Toolchain tarball {path} did not pass the checksum verification, starting re-download" in \
        log_messages(proc.stdout, "INFO")
    assert path.read_bytes() == archive.read_bytes()
    assert folder_files(toolchains(tool) / BUNDLE)["lib/blob.bin"] == blob


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' runtime must be loaded before any preloaded library")
# The first write of a large archive, one while the blocks before it are hashed, and the only one (the
# last) of a small archive.
@pytest.mark.parametrize("blob, failing_write", [(BLOB, 1), (BLOB, 2), (SMALL_BLOB, 1)],
                         ids=["first", "second", "last"])
def test_a_disk_full_for_a_moment_fails_the_download_at_that_write(tool, archive, source, blob, failing_write):
    downloads = tool.install_dir / "downloads"
    downloads.mkdir(parents=True)
    env = {"LD_PRELOAD": str(fault_library()), "QTM_FAULT_DIR": os.path.realpath(downloads),
           "QTM_FAULT_WRITE": str(failing_write)}
    proc = install_v1(tool, source, env=env)
    assert (proc.returncode, proc.stderr.decode()) == (1, source.write_failure(FULL))
    assert records(tool) == []
    # What was written before the fault stays, for the next install to find and replace.
    assert (downloads / NAME).stat().st_size < archive.stat().st_size
    assert_installs_whole_again(tool, archive, source, blob)


def test_a_disk_that_stays_full_fails_the_download(tool, archive, source, small_disk):  # noqa: F811
    proc = install_v1(tool, source)
    assert (proc.returncode, proc.stderr.decode()) == (1, source.write_failure(FULL))
    assert records(tool) == []


def changed(data, where):
    data = bytearray(data)
    data[0 if where == "first" else -1] ^= 0x01
    return bytes(data)


@pytest.fixture(params=["http", "file"])
def changed_source(request, tool, archive, where):
    """The archive with its first or last byte changed, listed with the SHA-512 of the real one."""
    return serve(request, tool, changed(archive.read_bytes(), where), sha512(archive))


@pytest.mark.parametrize("where", ["first", "last"])
def test_an_archive_that_differs_in_one_byte_fails_the_checksum(tool, changed_source, where):
    proc = install_v1(tool, changed_source)
    assert (proc.returncode, proc.stderr.decode()) == (1, "Error: Downloaded tarball failed sha512 checksum\n")
    assert records(tool) == [] and not toolchains(tool).joinpath(BUNDLE).exists()


@pytest.mark.parametrize("where", ["first", "last"])
def test_a_downloaded_archive_that_differs_in_one_byte_is_downloaded_again(tool, archive, source, where):
    downloads = tool.install_dir / "downloads"
    downloads.mkdir(parents=True)
    (downloads / NAME).write_bytes(changed(archive.read_bytes(), where))
    assert_installs_whole_again(tool, archive, source)
