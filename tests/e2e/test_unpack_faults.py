"""`install` of archives whose unpacking meets a fault: a disk that is full for good or for a moment, a tar
header with a bad checksum, and a `.manager-version` that the archive brought itself. The install either
unpacks every entry whole or fails with the fault's own error, recording nothing and leaving nothing
behind; names that the C locale cannot show are kept as they are."""

import gzip
import io
import json
import os
import random
import re
import subprocess
import tarfile
from pathlib import Path

import pytest

from conftest import BINARY, SANITIZED
from test_install import (BUNDLE, current_name, folder_files, install, left_in_tmp, log_messages, records,
                          toolchain_files, toolchains, write_archive)

NO_INDEX = "file:///nonexistent/index.json"
BIG = random.Random(7).randbytes(4 << 20)


def install_file(tool, path, *args, **kwargs):
    return install(tool, NO_INDEX, "--toolchain-bundle", path, *args, **kwargs)


def assert_nothing_left(tool):
    assert records(tool) == []
    assert left_in_tmp(tool) == []
    assert not (toolchains(tool) / BUNDLE).exists()


def entry_failure(name, cause):
    return ("Error: Failed to unpack toolchain bundle\n\nCaused by:\n"
            f"    0: Failed to unpack entry \"{name}\"\n    1: {cause}\n").encode()


@pytest.fixture
def small_disk(tool):
    """The install directory on a tmpfs of 1 MiB, unmounted after the test."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    tool.install_dir.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(tool.install_dir)], check=True)
    yield tool.install_dir
    subprocess.run(["umount", str(tool.install_dir)], check=True)


def test_a_disk_that_stays_full_fails_at_the_write_that_failed(tool, small_disk):
    path = write_archive(tool.tmp / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE, extra={"big": BIG}))
    proc = install_file(tool, path)
    assert (proc.returncode, proc.stderr) == (1, entry_failure("big", "No space left on device (os error 28)"))
    assert_nothing_left(tool)


def fault_library():
    """The library of fault_inject_posix.cpp: named by CTest, else beside the binary in its build tree."""
    library = Path(os.environ.get("QTM_FAULT_INJECT") or
                   Path(BINARY).resolve().parents[1] / "tests" / "e2e" / "libqtm-fault-inject.so")
    assert library.is_file(), library
    return library


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' runtime must be loaded before any preloaded library")
@pytest.mark.parametrize("name, data, failing_write", [
    ("big", BIG, 2),                   # in the middle of a large file, which would keep a hole of zeros
    ("small", b"small file\n", 1),     # the only write of a small file, which would hold only NUL bytes
], ids=["big", "small"])
def test_a_disk_full_for_a_moment_fails_at_the_write_that_failed(tool, name, data, failing_write):
    # The file comes first in the archive, so that its writes are the first ones below tmp.
    files = {name: data, **toolchain_files("v1.0", BUNDLE)}
    path = write_archive(tool.tmp / current_name(BUNDLE), files)
    (tool.install_dir / "tmp").mkdir(parents=True)
    env = {"LD_PRELOAD": str(fault_library()), "QTM_FAULT_DIR": os.path.realpath(tool.install_dir / "tmp"),
           "QTM_FAULT_WRITE": str(failing_write)}
    proc = install_file(tool, path, env=env)
    assert (proc.returncode, proc.stderr) == (1, entry_failure(name, "No space left on device (os error 28)"))
    assert_nothing_left(tool)

    # The same install without the fault: the file whole.
    install_file(tool, path, check=0)
    assert folder_files(toolchains(tool) / BUNDLE)[name] == data


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' runtime must be loaded before any preloaded library")
def test_a_disk_full_for_a_moment_fails_in_a_writing_thread(tool):
    # Enough files that the later ones are written by the unpacking's writing threads: the write that fails
    # is one of theirs, and its error is the install's.
    many = {f"many/f{i:03}": b"file %d\n" % i for i in range(200)}
    path = write_archive(tool.tmp / current_name(BUNDLE), {**many, **toolchain_files("v1.0", BUNDLE)})
    (tool.install_dir / "tmp").mkdir(parents=True)
    env = {"LD_PRELOAD": str(fault_library()), "QTM_FAULT_DIR": os.path.realpath(tool.install_dir / "tmp"),
           "QTM_FAULT_WRITE": "150"}
    proc = install_file(tool, path, env=env)
    assert proc.returncode == 1
    assert re.fullmatch(rb'Error: Failed to unpack toolchain bundle\n\nCaused by:\n    0: Failed to unpack entry '
                        rb'"many/f1\d\d"\n    1: No space left on device \(os error 28\)\n', proc.stderr), proc.stderr
    assert_nothing_left(tool)

    install_file(tool, path, check=0)
    unpacked = folder_files(toolchains(tool) / BUNDLE)
    assert {name: unpacked[name] for name in many} == many


def test_a_tar_header_with_a_bad_checksum_fails(tool):
    tree = tool.tmp / "tree"
    for name, data in toolchain_files("v1.0", BUNDLE).items():
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_bytes(data)
    plain = tool.tmp / "toolchain.tar"
    subprocess.run(["tar", "-cf", str(plain), "-C", str(tree), "manifest.json", "bin/tool", "environment.json"],
                   check=True)
    data = bytearray(plain.read_bytes())
    first_size = int(data[124:136].strip(b"\0 ") or b"0", 8)
    second = 512 + (first_size + 511) // 512 * 512
    assert data[second:second + 8] == b"bin/tool"
    data[second] ^= 0x01
    path = tool.tmp / current_name(BUNDLE)
    path.write_bytes(gzip.compress(bytes(data)))
    # GNU tar refuses it too: the archive is really damaged.
    assert subprocess.run(["tar", "-tzf", str(path)], capture_output=True).returncode != 0

    proc = install_file(tool, path)
    assert (proc.returncode, proc.stderr) == (1, b"Error: Failed to unpack toolchain bundle\n\nCaused by:\n"
                                                 b"    0: Failed to iterate over toolchain tarball archive\n"
                                                 b"    1: Damaged tar archive\n")
    assert_nothing_left(tool)


def test_a_manager_version_folder_in_the_archive_is_an_error(tool):
    files = {".manager-version/record": b"from the archive", ".manager-version/more/deep": b"deep",
             **toolchain_files("v1.0", BUNDLE)}
    path = write_archive(tool.tmp / current_name(BUNDLE), files)
    proc = install_file(tool, path)
    assert proc.returncode == 1
    tmp = re.escape(str(tool.install_dir / "tmp"))
    assert re.fullmatch(rf"Error: Failed to write to toolchain manager version file {tmp}/\.tmp[A-Za-z0-9]{{6}}"
                        r"/\.manager-version\n\nCaused by:\n    Is a directory \(os error 21\)\n",
                        proc.stderr.decode()), proc.stderr
    assert_nothing_left(tool)


@pytest.mark.parametrize("kind", ["symlink", "file"])
def test_a_manager_version_file_or_link_in_the_archive_is_replaced(tool, kind):
    outside = tool.tmp / "outside"
    outside.mkdir()
    victim = outside / "victim"
    victim.write_text("keep")
    entry = tarfile.TarInfo(".manager-version")
    if kind == "symlink":
        entry.type, entry.linkname = tarfile.SYMTYPE, str(victim)
        entries = [(entry, None)]
    else:
        entry.size = len(b"from the archive")
        entries = [(entry, b"from the archive")]
    path = write_archive(tool.tmp / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE), entries)
    install_file(tool, path, check=0)
    version_file = toolchains(tool) / BUNDLE / ".manager-version"
    assert not version_file.is_symlink()
    assert json.loads(version_file.read_text())["name"] == "quendal-toolchain-manager"
    assert victim.read_text() == "keep" and os.listdir(outside) == ["victim"]


def test_names_that_the_c_locale_cannot_show_keep_their_bytes(tool):
    # A pax archive holds its names in UTF-8; the tar reader warns that they have no form in the C locale
    # and keeps their bytes.
    path = tool.tmp / current_name(BUNDLE)
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for name, data in {**toolchain_files("v1.0", BUNDLE), "données/été.txt": b"summer"}.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
        link = tarfile.TarInfo("lien")
        link.type, link.linkname = tarfile.SYMTYPE, "données/été.txt"
        archive.addfile(link)
    proc = install_file(tool, path, "--json", "--log-output", "stdout", check=0)
    assert log_messages(proc.stdout, "WARN") == [
        "Archive entry \"données/été.txt\": Pathname can't be converted from UTF-8 to current locale.",
        "Archive entry \"lien\": Linkname can't be converted from UTF-8 to current locale.",
        "Did not find an TvxToolchainConfig script in the toolchain bundle: skipping install"]
    folder = toolchains(tool) / BUNDLE
    assert os.listdir(os.fsencode(folder / "données")) == ["été.txt".encode()]
    assert (folder / "données" / "été.txt").read_bytes() == b"summer"
    assert os.readlink(os.fsencode(folder / "lien")) == "données/été.txt".encode()
