"""`install` as a user meets it: toolchain archives made with tarfile and tar, served by a real loopback HTTP
server or from a `file` index, installed by version, bundle id or archive file into a real install
directory, with the real `cmake` registering each toolchain; then `list`, `env` and `uninstall` on the
result. Also what goes wrong: hostile and broken archives, a full disk, runs killed at random points,
installs that run at once, and a removal that races an install."""

import errno
import fcntl
import hashlib
import io
import json
import os
import random
import re
import resource
import signal
import struct
import subprocess
import tarfile
import threading
import time

import pytest

import servers
from conftest import BINARY, Tool
from test_list import BUNDLER
from test_uninstall import BAR, lock_key, run_on_terminal, wait_until_blocked

BUNDLE = "a1b2c3d4e5"
OTHER_BUNDLE = "b0b0b0b0b0"


def current_name(bundle):
    return f"tvx-toolchain-x86_64-linux-{bundle}.tar.gz"


def older_name(version):
    return f"tvx-toolchain-linux-x86_64-{version}-20240101T000000-abcdef1.tar.gz"


def manifest(tag, bundle=None):
    return {"tvx_version": {"type": "tag", "tag": tag}, "bundle_id": bundle,
            "tvx_repo_url": "https://sdk.example/repo", "toolchain_bundler": BUNDLER}


def toolchain_files(tag, bundle=None, env_vars=None, cmake=None, extra=None, with_manifest=True):
    """The files of a toolchain archive, path to bytes: its manifest, environment, a program, and the
    CMake registration script when `cmake` is given."""
    files = {"environment.json": json.dumps({"env_vars": env_vars or []}).encode(),
             "bin/tool": b"#!/bin/sh\necho tool\n"}
    if with_manifest:
        files["manifest.json"] = json.dumps(manifest(tag, bundle)).encode()
    if cmake is not None:
        files["cmake/TvxToolchainConfig.cmake"] = cmake.encode()
    files.update(extra or {})
    return files


def write_archive(path, files, entries=()):
    """A gzip tar archive of `files` (path to bytes; programs in bin/ executable) and then of `entries`,
    extra `tarfile.TarInfo` records with their data (None for none)."""
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as archive:
        folders = sorted({os.path.dirname(name) for name in files} - {""})
        for folder in folders:
            info = tarfile.TarInfo(folder)
            info.type, info.mode = tarfile.DIRTYPE, 0o755
            archive.addfile(info)
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), 0o755 if name.startswith("bin/") else 0o644
            archive.addfile(info, io.BytesIO(data))
        for info, data in entries:
            archive.addfile(info, io.BytesIO(data) if data is not None else None)
    return path


def sha512(path):
    return hashlib.sha512(path.read_bytes()).hexdigest()


def index_entry(key, filename, sha):
    return {"json_api_version": 2, "key": key, "metadata": {"version": "1", "filename": filename, "sha512": sha}}


class Site:
    """A folder of archives with an index of them, read through a `file` URL."""

    def __init__(self, folder):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.entries = []

    def add(self, keys, name, files, entries=()):
        """Writes the archive `name` and lists it in the index under each of `keys`."""
        path = write_archive(self.folder / name, files, entries)
        for key in keys:
            self.entries.append(index_entry(key, name, sha512(path)))
        self.write_index()
        return path

    def write_index(self):
        (self.folder / "index.json").write_text(json.dumps(self.entries))

    @property
    def url(self):
        return (self.folder / "index.json").as_uri()


@pytest.fixture
def site(tool):
    return Site(tool.tmp / "site")


def toolchains(tool):
    return tool.install_dir / "toolchains"


def stored(tool):
    """The schema-1 entry of the store, or None when there is no store file or it is empty."""
    path = toolchains(tool) / "toolchains.json"
    if not path.exists() or path.stat().st_size == 0:
        return None
    return json.loads(path.read_text())[-1]


def records(tool):
    entry = stored(tool)
    return entry["toolchains"] if entry else []


def record(text, versions, kind="bundle_id"):
    return {"identifier": {kind: text}, "tvx_versions": versions}


def left_in_tmp(tool):
    tmp = tool.install_dir / "tmp"
    return sorted(p.name for p in tmp.iterdir()) if tmp.is_dir() else []


def install(tool, index_url, *args, **kwargs):
    return tool.run("install", "--install-dir", tool.install_dir, "--toolchain-index", index_url, *args, **kwargs)


def messages(stdout):
    """Each JSON message as [type, task name, detail] (log messages left out): the percentage and text of a
    progress report (None when absent), the closing text of an end, the data of a beginning; temporary
    names shown as .tmpXXXXXX."""
    out = []
    for line in stdout.decode().splitlines():
        message = json.loads(line)
        if message["type"] == "log":
            continue
        data = message["data"]
        if message["type"] == "task_progress":
            progress = data["progress"]
            description = progress.get("description")
            if description is not None:
                description = re.sub(r"\.tmp[A-Za-z0-9]{6}", ".tmpXXXXXX", description)
            detail = [progress.get("progressPercentage"), description]
        elif message["type"] == "task_end":
            assert data["result"] == "success"
            detail = re.sub(r"\.tmp[A-Za-z0-9]{6}", ".tmpXXXXXX", data["message"])
        else:
            detail = data["task"]["data"]
        out.append([message["type"], data["task"]["name"], detail])
    return out


def closing_text(stdout):
    """The closing text of the task "install_toolchain", or None when the task did not end."""
    ends = [m[2] for m in messages(stdout) if m[:2] == ["task_end", "install_toolchain"]]
    assert len(ends) <= 1
    return ends[0] if ends else None


def log_messages(stdout, level=None):
    out = []
    for line in stdout.decode().splitlines():
        message = json.loads(line)
        if message["type"] == "log" and level in (None, message["data"]["level"]):
            out.append(message["data"]["message"])
    return out


def folder_files(folder):
    """Every regular file below `folder`, relative path to bytes."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


# A toolchain whose registration script proves what reached `cmake`: the toolchain's variable and what
# `cmake` could read on its standard input, appended to the file that the variable names.
REGISTRATION = """execute_process(COMMAND cat OUTPUT_VARIABLE typed)
file(APPEND "$ENV{TVX_MARKER}" "registered ${CMAKE_ARGV2} [${typed}]\\n")
message(STATUS "registration done")
"""


def marker_env(marker):
    return [{"type": "string", "key": "TVX_MARKER", "value": str(marker)}]


def marker_lines(marker):
    return marker.read_text().splitlines() if marker.exists() else []


class TestInstallsAndTheirOutcomes:
    def test_by_version_over_http_then_list_env_and_uninstall(self, tool, http_server):
        marker = tool.tmp / "marker"
        archive = write_archive(tool.tmp / current_name(BUNDLE),
                                toolchain_files("v1.0", BUNDLE, marker_env(marker), REGISTRATION))
        http_server.serve(f"/dist/{current_name(BUNDLE)}", archive.read_bytes())
        index_url = http_server.serve("/dist/index.json", json.dumps(
            [index_entry("v1.0", current_name(BUNDLE), sha512(archive))]).encode())

        proc = install(tool, index_url, "--tvx-version", "v1.0", "--json", input=b"typed by the user\n")
        assert (proc.returncode, proc.stderr) == (0, b"")
        folder = toolchains(tool) / BUNDLE
        temp = tool.install_dir / "tmp" / ".tmpXXXXXX"
        got = messages(proc.stdout)
        download = [m for m in got if m[1] == "download_toolchain"]
        assert download[:3] == [["task_begin", "download_toolchain", None],
                                ["task_progress", "download_toolchain", [0, "Downloading toolchain"]],
                                ["task_progress", "download_toolchain", [0, None]]]
        received = [m[2][0] for m in download[3:-2]]
        assert all(m[2][1] is None for m in download[3:-2]) and received == sorted(received) and received[-1] == 100
        assert download[-2:] == [["task_progress", "download_toolchain", [100, "Verify sha512 checksum"]],
                                 ["task_end", "download_toolchain", "Toolchain downloaded"]]
        assert [m for m in got if m[1] != "download_toolchain"] == [
            ["task_begin", "unpack_toolchain", None],
            ["task_progress", "unpack_toolchain", [0, f"Unpack to {temp}"]],
            ["task_progress", "unpack_toolchain", [100, f"Unpack to {temp}"]],
            ["task_end", "unpack_toolchain", f"Toolchain unpacked to {temp}"],
            ["task_begin", "install_toolchain", {"install_path": str(folder)}],
            ["task_end", "install_toolchain", f"Toolchain installed at {folder}"]]
        assert [m[0] for m in got].index("task_begin") == 0

        # Registered in the toolchain's environment, with nothing on its standard input.
        assert marker_lines(marker) == [f"registered {folder}/cmake/TvxToolchainConfig.cmake []"]
        assert records(tool) == [record(BUNDLE, ["v1.0"])]
        assert stored(tool)["default_toolchain"] == {"tvx_version": "v1.0"}
        assert json.loads((folder / ".manager-version").read_text())["name"] == "quendal-toolchain-manager"
        assert (folder / "bin" / "tool").stat().st_mode & 0o777 == 0o755
        assert left_in_tmp(tool) == []

        listed = tool.run("list", "--install-dir", tool.install_dir, check=0)
        assert listed.stdout.decode() == f"  Version  Toolchain\n* v1.0     {folder}\n\n"
        env = tool.run("env", "--install-dir", tool.install_dir, "--json", check=0)
        assert json.loads(env.stdout)["data"] == {"env_variables": [{"key": "TVX_MARKER", "value": str(marker)}]}
        tool.run("uninstall", "--install-dir", tool.install_dir, "--tvx-version", "v1.0", check=0)
        assert not folder.exists() and records(tool) == []

    def test_outcome_texts_registration_and_default_selection(self, tool, site):
        marker = tool.tmp / "marker"
        path = site.add(["v1.0", "v1.1", BUNDLE], current_name(BUNDLE),
                        toolchain_files("v1.0", BUNDLE, marker_env(marker), REGISTRATION))
        folder = toolchains(tool) / BUNDLE
        steps = [
            (["--tvx-version", "v1.0"], f"Toolchain installed at {folder}", {"tvx_version": "v1.0"}, 1),
            (["--tvx-version", "v1.0"], "Toolchain with version v1.0 already installed", {"tvx_version": "v1.0"}, 1),
            # A version added to the installed toolchain: registered again, and the default is the version.
            (["--tvx-version", "v1.1"], f"Compatible toolchain found in {folder}", {"tvx_version": "v1.1"}, 2),
            (["--toolchain-bundle-id", BUNDLE], f"Toolchain with bundle-id {BUNDLE} already installed",
             {"bundle_id": BUNDLE}, 2),
            (["--tvx-version", "v1.1", "--keep-old-toolchain-selection"],
             "Toolchain with version v1.1 already installed", {"bundle_id": BUNDLE}, 2),
            (["--toolchain-bundle", str(path)], f"Toolchain with bundle-id {BUNDLE} already installed",
             {"bundle_id": BUNDLE}, 2),
        ]
        for args, text, default, registrations in steps:
            proc = install(tool, site.url, *args, "--json", check=0)
            assert closing_text(proc.stdout) == text, args
            assert stored(tool)["default_toolchain"] == default, args
            assert len(marker_lines(marker)) == registrations, args
        assert records(tool) == [record(BUNDLE, ["v1.0", "v1.1"])]
        # One download in all: the later installs decided on the store before downloading anything.
        assert os.listdir(tool.install_dir / "downloads") == [current_name(BUNDLE)]

    def test_by_bundle_id_takes_the_version_from_the_manifest(self, tool, site):
        site.add([BUNDLE], current_name(BUNDLE), toolchain_files("v3.1", BUNDLE))
        proc = install(tool, site.url, "--bundle-id", BUNDLE, "--json", check=0)
        assert closing_text(proc.stdout) == f"Toolchain installed at {toolchains(tool) / BUNDLE}"
        assert records(tool) == [record(BUNDLE, ["v3.1"])]
        assert stored(tool)["default_toolchain"] == {"bundle_id": BUNDLE}

    def test_from_a_relative_archive_file_named_in_the_older_form(self, tool, site):
        # Made by tar itself; the toolchain is named after the version in the file name, and serves the
        # version of its manifest.
        tree = tool.tmp / "tree"
        for name, data in toolchain_files("v2.0.1").items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_bytes(data)
        subprocess.run(["tar", "-czf", str(site.folder / older_name("v2.0")), "-C", str(tree), "."], check=True)
        proc = install(tool, "file:///nonexistent/index.json", "--tarball", older_name("v2.0"), "--json",
                       cwd=site.folder, check=0)
        folder = toolchains(tool) / "v2.0"
        assert closing_text(proc.stdout) == f"Toolchain installed at {folder}"
        assert records(tool) == [record("v2.0", ["v2.0.1"], "tvx_version")]
        assert stored(tool)["default_toolchain"] == {"tvx_version": "v2.0"}
        assert folder_files(folder)["bin/tool"] == b"#!/bin/sh\necho tool\n"
        # Nothing was downloaded: the file was unpacked where it lies.
        assert not (tool.install_dir / "downloads").exists()

    def test_an_earlier_download_is_reused(self, tool, http_server):
        archive = write_archive(tool.tmp / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
        archive_path = f"/{current_name(BUNDLE)}"
        http_server.serve(archive_path, archive.read_bytes())
        index_url = http_server.serve("/index.json", json.dumps(
            [index_entry("v1.0", current_name(BUNDLE), sha512(archive))]).encode())
        install(tool, index_url, "--tvx-version", "v1.0", "--skip-cmake-registration", check=0)
        tool.run("uninstall", "--install-dir", tool.install_dir, "--tvx-version", "v1.0", check=0)

        proc = install(tool, index_url, "--tvx-version", "v1.0", "--json", check=0)
        assert [m for m in messages(proc.stdout) if m[1] == "download_toolchain"] == [
            ["task_begin", "download_toolchain", None],
            ["task_progress", "download_toolchain", [0, "Waiting on another install process"]],
            ["task_progress", "download_toolchain", [0, "Verify previously downloaded file"]],
            ["task_end", "download_toolchain", "Finished, using previously downloaded file"]]
        assert closing_text(proc.stdout) == f"Toolchain installed at {toolchains(tool) / BUNDLE}"
        assert http_server.paths_requested().count(archive_path) == 1

    def test_the_archive_is_requested_with_the_index_query_byte_for_byte(self, tool, http_server):
        # A signed query: its escapes must reach the server in their own case.
        query = "sig=a%2Bb%2fc%DE&exp=1"
        archive = write_archive(tool.tmp / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
        http_server.serve(f"/{current_name(BUNDLE)}", archive.read_bytes())
        index_url = http_server.serve("/index.json", json.dumps(
            [index_entry("v1.0", current_name(BUNDLE), sha512(archive))]).encode())
        install(tool, f"{index_url}?{query}", "--tvx-version", "v1.0", "--skip-cmake-registration", check=0)
        assert http_server.paths_requested() == [f"/index.json?{query}", f"/{current_name(BUNDLE)}?{query}"]

    def test_skipping_registration_and_keeping_the_selection(self, tool, site):
        marker = tool.tmp / "marker"
        site.add(["v1.0"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE, marker_env(marker), REGISTRATION))
        proc = install(tool, site.url, "--tvx-version", "v1.0", "--skip-cmake-registration",
                       "--keep-old-toolchain-selection", "--json", check=0)
        assert closing_text(proc.stdout) == f"Toolchain installed at {toolchains(tool) / BUNDLE}"
        assert marker_lines(marker) == []
        assert stored(tool)["default_toolchain"] is None


class TestCmakeRegistration:
    def install_logged(self, tool, site, cmake, *args):
        site.add(["v2.0"], current_name(OTHER_BUNDLE), toolchain_files("v2.0", OTHER_BUNDLE, cmake=cmake))
        return install(tool, site.url, "--tvx-version", "v2.0", "--json", "--log-output", "stdout",
                       "--log-level", "debug", *args)

    def test_a_failing_script_fails_the_run_and_keeps_the_toolchain_and_the_default(self, tool, site):
        site.add(["v1.0"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
        install(tool, site.url, "--tvx-version", "v1.0", check=0)
        proc = self.install_logged(tool, site, 'message(STATUS "trying")\nmessage(FATAL_ERROR "refused")\n')
        assert proc.returncode == 1
        assert proc.stderr == (b"Error: Execution of cmake for registration of TvxToolchainConfig.cmake failed "
                               b"with exit code != 0\n")
        # The task began and never ended; the toolchain stays, the default does not change.
        assert ["task_begin", "install_toolchain", {"install_path": str(toolchains(tool) / OTHER_BUNDLE)}] in \
            messages(proc.stdout)
        assert closing_text(proc.stdout) is None
        assert records(tool) == [record(BUNDLE, ["v1.0"]), record(OTHER_BUNDLE, ["v2.0"])]
        assert stored(tool)["default_toolchain"] == {"tvx_version": "v1.0"}
        logged = log_messages(proc.stdout, "DEBUG")
        assert "cmake stdout: -- trying\n" in logged
        assert any(m.startswith("cmake stderr: CMake Error at ") and "refused" in m for m in logged)

    def test_a_toolchain_without_a_script_is_only_a_warning_in_the_log(self, tool, site):
        proc = self.install_logged(tool, site, None)
        assert (proc.returncode, proc.stderr) == (0, b"")
        assert b"Warning" not in proc.stdout.replace(b'"WARN"', b"")
        assert log_messages(proc.stdout, "WARN") == [
            "Did not find an TvxToolchainConfig script in the toolchain bundle: skipping install"]
        assert closing_text(proc.stdout) == f"Toolchain installed at {toolchains(tool) / OTHER_BUNDLE}"
        assert stored(tool)["default_toolchain"] == {"tvx_version": "v2.0"}

    def test_a_cmake_that_cannot_be_started(self, tool, site):
        env = {"PATH": str(tool.tmp / "empty-path")}
        site.add(["v2.0"], current_name(OTHER_BUNDLE), toolchain_files("v2.0", OTHER_BUNDLE, cmake="return()\n"))
        proc = install(tool, site.url, "--tvx-version", "v2.0", env=env)
        assert proc.returncode == 1
        assert proc.stderr.startswith(b"Error: Failed to execute cmake for registration of "
                                      b"TvxToolchainConfig.cmake\n\nCaused by:\n    ")
        assert records(tool) == [record(OTHER_BUNDLE, ["v2.0"])]
        assert stored(tool)["default_toolchain"] is None


def test_json_install_into_a_folder_whose_name_is_not_utf8(tool):
    # The task texts carry the path with U+FFFD, as the other JSON texts with paths do.
    archive = write_archive(tool.tmp / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
    install_dir = os.fsencode(tool.tmp) + b"/\xffdir"
    proc = tool.run("--json", "install", "--install-dir", os.fsdecode(install_dir), "--toolchain-index",
                    "file:///nonexistent/index.json", "--toolchain-bundle", archive, "--skip-cmake-registration")
    assert (proc.returncode, proc.stderr) == (0, b""), proc
    shown = f"{tool.tmp}/\ufffddir"
    lines = proc.stdout.decode("utf-8").splitlines()
    found = messages(proc.stdout)
    unpacking = [detail for kind, name, detail in found if [kind, name] == ["task_progress", "unpack_toolchain"]]
    assert [0, f"Unpack to {shown}/tmp/.tmpXXXXXX"] in unpacking, lines
    assert ["task_end", "unpack_toolchain", f"Toolchain unpacked to {shown}/tmp/.tmpXXXXXX"] in found
    assert closing_text(proc.stdout) == f"Toolchain installed at {shown}/toolchains/{BUNDLE}"
    installed = install_dir + b"/toolchains/" + BUNDLE.encode()
    assert folder_files(os.fsdecode(installed))["bin/tool"] == b"#!/bin/sh\necho tool\n"
    with open(install_dir + b"/toolchains/toolchains.json", "rb") as store:
        assert json.load(store)[-1]["toolchains"] == [record(BUNDLE, ["v1.0"])]


def test_a_hostile_archive_writes_nothing_outside_its_folder(tool, site):
    outside = tool.tmp / "outside"
    outside.mkdir()
    victim = outside / "victim"
    victim.write_text("keep")

    def info(name, kind, **fields):
        entry = tarfile.TarInfo(name)
        entry.type = kind
        for key, value in fields.items():
            setattr(entry, key, value)
        return entry

    hostile = [
        (info("../escaped", tarfile.REGTYPE, size=4), b"evil"),
        (info(str(outside / "absolute"), tarfile.REGTYPE, size=4), b"evil"),
        (info("out", tarfile.SYMTYPE, linkname=str(outside)), None),
        (info("out/through", tarfile.REGTYPE, size=4), b"evil"),
        (info("up", tarfile.SYMTYPE, linkname="../../../../outside"), None),
        (info("hard", tarfile.LNKTYPE, linkname=str(victim)), None),
        (info("pipe", tarfile.FIFOTYPE), None),
        (info("device", tarfile.CHRTYPE, devmajor=1, devminor=3), None),
        (info("bin/setuid", tarfile.REGTYPE, size=2, mode=0o6755), b"#!"),
        (info(".manager-version", tarfile.SYMTYPE, linkname=str(victim)), None),
    ]
    path = site.add([BUNDLE], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE), hostile)
    before = set(os.listdir(tool.tmp)) - {"home", "tvx"}
    proc = install(tool, "file:///nonexistent/index.json", "--toolchain-bundle", path, "--log-output", "stdout",
                   "--json")
    assert (proc.returncode, proc.stderr) == (0, b"")
    folder = toolchains(tool) / BUNDLE
    assert victim.read_text() == "keep" and os.listdir(outside) == ["victim"]
    assert set(os.listdir(tool.tmp)) - {"home", "tvx"} == before
    assert sorted(os.listdir(tool.install_dir)) == ["tmp", "toolchains"] and left_in_tmp(tool) == []
    assert sorted(os.listdir(folder)) == [".manager-version", "bin", "environment.json", "manifest.json", "out"]
    # The link was refused, so the file meant to go through it landed in a folder of the toolchain.
    assert not (folder / "out").is_symlink() and os.listdir(folder / "out") == ["through"]
    assert sorted(os.listdir(folder / "bin")) == ["setuid", "tool"]
    assert (folder / "bin" / "setuid").stat().st_mode & 0o7777 == 0o755
    assert not (folder / ".manager-version").is_symlink()
    assert json.loads((folder / ".manager-version").read_text())["name"] == "quendal-toolchain-manager"
    assert len([m for m in log_messages(proc.stdout, "WARN") if m.startswith("Skipping archive entry")]) == 8
    assert records(tool) == [record(BUNDLE, ["v1.0"])]


def broken_archives():
    big = random.Random(5).randbytes(4 << 20)

    def checksum(site):
        path = site.add([], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
        site.entries.append(index_entry("v1.0", path.name, "0" * 128))
        site.write_index()
        return ["--tvx-version", "v1.0"], {}, "Error: Downloaded tarball failed sha512 checksum\n"

    def truncated(site):
        path = write_archive(site.folder / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE, extra={"big": big}))
        path.write_bytes(path.read_bytes()[: path.stat().st_size // 2])
        site.entries.append(index_entry("v1.0", path.name, sha512(path)))
        site.write_index()
        return ["--tvx-version", "v1.0"], {}, (
            "Error: Failed to unpack toolchain bundle\n\nCaused by:\n    0: Failed to unpack entry \"big\"\n"
            "    1: unexpected end of gzip data\n")

    def not_gzip(site):
        path = site.folder / current_name(BUNDLE)
        path.write_bytes(b"PK\x03\x04 a zip file, say")
        site.entries.append(index_entry(BUNDLE, path.name, sha512(path)))
        site.write_index()
        return ["--toolchain-bundle-id", BUNDLE], {}, (
            "Error: Failed to unpack toolchain bundle\n\nCaused by:\n    invalid gzip header\n")

    def no_manifest(site):
        site.add([BUNDLE], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE, with_manifest=False))
        return ["--toolchain-bundle-id", BUNDLE], {}, (
            "Error: Failed to read manifest of installed toolchain\n\nCaused by:\n"
            "    0: Failed to open file for reading the toolchain manifest\n"
            "    1: No such file or directory (os error 2)\n")

    def full_disk(site):
        path = write_archive(site.folder / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE, extra={"big": big}))

        # A limit on the size of the files it writes stands for the full disk; SIGXFSZ ignored, the writes
        # fail instead.
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        return ["--toolchain-bundle", str(path)], {"preexec_fn": limited}, (
            "Error: Failed to unpack toolchain bundle\n\nCaused by:\n    0: Failed to unpack entry \"big\"\n"
            "    1: File too large (os error 27)\n")

    return [checksum, truncated, not_gzip, no_manifest, full_disk]


@pytest.mark.parametrize("make", broken_archives(), ids=lambda make: make.__name__)
def test_broken_archives_fail_cleanly(tool, site, make):
    args, popen, error = make(site)
    command = [BINARY, "install", "--install-dir", str(tool.install_dir), "--toolchain-index", site.url, *args]
    proc = subprocess.run(command, env=tool.env, capture_output=True, timeout=120, **popen)
    assert (proc.returncode, proc.stderr.decode()) == (1, error)
    assert records(tool) == []
    assert left_in_tmp(tool) == []
    left = sorted(p.name for p in toolchains(tool).iterdir()) if toolchains(tool).exists() else []
    assert left in ([], ["toolchains.json"])


def test_a_version_that_no_command_line_can_name_is_refused(tool):
    """A manifest's version holding a NUL could be recorded, but never given back to `uninstall` or
    `launch`: the install refuses it and records nothing."""
    files = toolchain_files("v1\0x", BUNDLE)
    assert b'"v1\\u0000x"' in files["manifest.json"]
    archive = write_archive(tool.tmp / current_name(BUNDLE), files)
    proc = tool.run("install", "--install-dir", tool.install_dir, "--toolchain-bundle", archive,
                    "--skip-cmake-registration")
    assert (proc.returncode, proc.stderr.decode()) == (
        1, 'Error: Version "v1\\0x" in the manifest of installed toolchain holds a NUL character, which no '
           "command line can name\n")
    assert records(tool) == [] and left_in_tmp(tool) == []
    assert sorted(p.name for p in toolchains(tool).iterdir()) == ["toolchains.json"]


def test_a_folder_that_an_interrupted_install_left_is_replaced(tool, site):
    site.add(["v1.0"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
    install(tool, site.url, "--tvx-version", "v1.0", check=0)
    folder = toolchains(tool) / BUNDLE
    # What a run killed between its move into place and its save leaves: the folder without a record.
    (toolchains(tool) / "toolchains.json").write_text(json.dumps([{"schema": 1, "toolchains": [],
                                                                    "default_toolchain": None}]))
    (folder / "stale").write_text("from the killed run")
    proc = install(tool, site.url, "--tvx-version", "v1.0", "--json", check=0)
    assert closing_text(proc.stdout) == f"Toolchain installed at {folder}"
    assert not (folder / "stale").exists() and (folder / "bin" / "tool").exists()
    assert records(tool) == [record(BUNDLE, ["v1.0"])]
    assert left_in_tmp(tool) == []


def test_a_folder_that_a_user_made_stops_the_install(tool, site):
    site.add(["v1.0"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
    folder = toolchains(tool) / BUNDLE
    (folder / "mine").mkdir(parents=True)
    proc = install(tool, site.url, "--tvx-version", "v1.0", check=1)
    assert proc.stderr == f"Error: Install directory {folder} already exists\n".encode()
    assert os.listdir(folder) == ["mine"]
    assert records(tool) == [] and left_in_tmp(tool) == []


def can_lock_now(path):
    """Whether another process could take the exclusive lock on `path` at once."""
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        return True
    except OSError as error:
        if error.errno in (errno.EAGAIN, errno.EACCES):
            return False
        raise
    finally:
        os.close(fd)


@pytest.mark.parametrize("source, gated, held", [
    # By version the store is held from the look at the store through the index fetch, not during the
    # download; by bundle id only while the store is read.
    (["--tvx-version", "v1.0"], "/index.json", True),
    (["--tvx-version", "v1.0"], "/archive", False),
    (["--toolchain-bundle-id", BUNDLE], "/index.json", False),
    (["--toolchain-bundle-id", BUNDLE], "/archive", False),
], ids=["version-index", "version-download", "bundle-index", "bundle-download"])
def test_where_the_store_is_held(tool, source, gated, held):
    archive = write_archive(tool.tmp / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
    server = servers.Server()
    # The gated path is held before its answer until `gate` is set, and sets `reached` when it arrives.
    reached, gate = threading.Event(), threading.Event()
    try:
        bodies = {f"/{current_name(BUNDLE)}": archive.read_bytes(),
                  "/index.json": json.dumps([index_entry(key, archive.name, sha512(archive))
                                             for key in ("v1.0", BUNDLE)]).encode()}
        held_path = f"/{current_name(BUNDLE)}" if gated == "/archive" else gated
        for path, body in bodies.items():
            server.serve(path, servers.Reply(body=body, hold=gate, arrived=reached) if path == held_path
                         else body)
        store = toolchains(tool) / "toolchains.json"
        store.parent.mkdir(parents=True)
        store.write_bytes(b"")
        proc = subprocess.Popen([BINARY, "install", "--install-dir", str(tool.install_dir), "--toolchain-index",
                                 server.url("/index.json"), *source], env=tool.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        assert reached.wait(60)
        assert can_lock_now(store) is not held
        gate.set()
        _, stderr = proc.communicate(timeout=120)
        assert (proc.returncode, stderr) == (0, b"")
    finally:
        gate.set()
        server.stop()
    assert records(tool) == [record(BUNDLE, ["v1.0"])]


def big_toolchain(site, files=300):
    """An archive of a few hundred files of a long-tailed size spread, served as v1.0."""
    rng = random.Random(11)
    extra = {f"lib/d{i % 9}/f{i}.bin": rng.randbytes(min(int(rng.paretovariate(1.3) * 3000), 400_000))
             for i in range(files)}
    return site.add(["v1.0", "v1.1", "v2.0"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE, extra=extra))


def archive_files(path):
    """The regular files of the archive at `path`, name to bytes."""
    with tarfile.open(path) as archive:
        return {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}


def assert_recorded_toolchains_are_whole(tool, archives):
    """Every toolchain of the store has a folder with every file of its archive (`archives`: identifier
    text to the archive's path)."""
    for entry in records(tool):
        text = next(iter(entry["identifier"].values()))
        found = folder_files(toolchains(tool) / text)
        missing = [name for name, data in archive_files(archives[text]).items() if found.get(name) != data]
        assert missing == [], (text, missing[:5])


def test_installs_killed_at_random_points_never_leave_a_broken_toolchain_recorded(tool, site):
    archives = {BUNDLE: big_toolchain(site)}
    command = [BINARY, "install", "--install-dir", str(tool.install_dir), "--toolchain-index", site.url,
               "--tvx-version", "v1.0", "--skip-cmake-registration"]
    # The kills land anywhere in a run: the length of one whole run gives their range.
    started = time.monotonic()
    subprocess.run(command, env=tool.env, capture_output=True, check=True, timeout=120)
    whole_run = time.monotonic() - started
    tool.run("uninstall", "--install-dir", tool.install_dir, "--tvx-version", "v1.0", check=0)

    rng = random.Random(3)
    for run in range(30):
        if run % 3 == 0:
            # Sometimes the download itself is interrupted too.
            for leftover in (tool.install_dir / "downloads").glob("*"):
                leftover.unlink()
        victim = subprocess.Popen(command, env=tool.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, whole_run))
        victim.send_signal(signal.SIGKILL)
        victim.wait(timeout=120)
        assert_recorded_toolchains_are_whole(tool, archives)

        again = tool.run(*command[1:])
        assert (again.returncode, again.stderr) == (0, b""), run
        assert records(tool) == [record(BUNDLE, ["v1.0"])], run
        assert_recorded_toolchains_are_whole(tool, archives)
        tool.run("uninstall", "--install-dir", tool.install_dir, "--tvx-version", "v1.0", check=0)
        assert records(tool) == []


def start_install(tool, site, version):
    return subprocess.Popen([BINARY, "install", "--install-dir", str(tool.install_dir), "--toolchain-index",
                             site.url, "--tvx-version", version, "--skip-cmake-registration", "--json"],
                            env=tool.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.mark.parametrize("versions", [["v1.0"] * 2, ["v1.0"] * 8, ["v1.0", "v1.1", "v2.0", "v3.0"] * 2],
                         ids=["2-same", "8-same", "8-different"])
def test_concurrent_installs_record_each_version_once(tool, site, versions):
    archives = {BUNDLE: big_toolchain(site),
                OTHER_BUNDLE: site.add(["v3.0"], current_name(OTHER_BUNDLE), toolchain_files("v3.0", OTHER_BUNDLE))}
    runs = [start_install(tool, site, version) for version in versions]
    texts = []
    for version, proc in zip(versions, runs):
        stdout, stderr = proc.communicate(timeout=300)
        assert (proc.returncode, stderr) == (0, b""), version
        texts.append((version, closing_text(stdout)))
    bundle_folder, other_folder = toolchains(tool) / BUNDLE, toolchains(tool) / OTHER_BUNDLE
    for version, text in texts:
        folder = other_folder if version == "v3.0" else bundle_folder
        assert text in (f"Toolchain installed at {folder}", f"Compatible toolchain found in {folder}",
                        f"Toolchain with version {version} already installed"), (version, text)
    # One new toolchain per archive; every other run found it or added its version to it.
    assert sum(text.startswith("Toolchain installed") for _, text in texts) == len({
        "other" if v == "v3.0" else "bundle" for v in versions})
    expected = sorted(set(versions) - {"v3.0"})
    got = {next(iter(e["identifier"].values())): e["tvx_versions"] for e in records(tool)}
    assert got.pop(BUNDLE) == expected
    assert got == ({OTHER_BUNDLE: ["v3.0"]} if "v3.0" in versions else {})
    assert left_in_tmp(tool) == []
    assert_recorded_toolchains_are_whole(tool, archives)
    tool.run("list", "--install-dir", tool.install_dir, check=0)


def test_a_removal_that_races_an_install_keeps_what_the_install_reported(tool, site):
    """The uninstall of a toolchain's last version is held after it has saved the emptied record and before
    it removes the toolchain; meanwhile an install gives the toolchain a version again and reports it. The
    removal must then leave the toolchain alone."""
    site.add(["v1.0", "v1.1"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
    install(tool, site.url, "--tvx-version", "v1.0", check=0)
    folder = toolchains(tool) / BUNDLE
    uninstall = ["uninstall", "--install-dir", str(tool.install_dir), "--tvx-version", "v1.0", "--json"]

    # The uninstall writes its three messages of the version's removal, then blocks on the first of the
    # toolchain's removal: its standard output is a pipe of one page, filled so that exactly those three
    # fit. Their lengths come from the same removal in a twin install directory.
    twin = Tool(tool.tmp / "twin")
    twin.tmp.mkdir()
    twin.run("install", "--install-dir", twin.install_dir, "--toolchain-index", site.url, "--tvx-version", "v1.0",
             check=0)
    first = twin.run(*uninstall[:2], twin.install_dir, *uninstall[3:], check=0).stdout.splitlines(keepends=True)
    assert json.loads(first[2])["data"]["task"]["name"] == "remove_tvx_version"
    room = sum(len(line) for line in first[:3])

    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    assert fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ) == 4096
    os.write(write_end, b" " * (4096 - room))
    remover = subprocess.Popen([BINARY, *uninstall], env=tool.env, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    try:
        deadline = time.monotonic() + 60
        while struct.unpack("i", fcntl.ioctl(read_end, 0x541B, b"\0" * 4))[0] < 4096:  # FIONREAD
            assert time.monotonic() < deadline and remover.poll() is None
            time.sleep(0.005)
        assert records(tool) == [record(BUNDLE, [])]

        proc = install(tool, site.url, "--tvx-version", "v1.1", "--json", check=0)
        assert closing_text(proc.stdout) == f"Compatible toolchain found in {folder}"
    finally:
        with os.fdopen(read_end, "rb") as reader:
            reader.read()
        remover.wait(timeout=120)
    assert remover.returncode == 0, remover.stderr.read()
    assert records(tool) == [record(BUNDLE, ["v1.1"])]
    assert (folder / "bin" / "tool").exists()


@pytest.mark.skipif(not os.path.exists("/proc/locks"), reason="no /proc/locks to see the store's lock")
def test_an_install_waits_for_another_run_that_holds_the_store(tool, site):
    site.add(["v1.0"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
    store = toolchains(tool) / "toolchains.json"
    store.parent.mkdir(parents=True)
    store.write_text(json.dumps([{"schema": 1, "toolchains": [], "default_toolchain": None}]))
    with open(store, "r+b") as held:
        fcntl.lockf(held, fcntl.LOCK_EX)
        proc = start_install(tool, site, "v1.0")
        try:
            assert wait_until_blocked(lock_key(store))
            # While it waits, the holder records the version: the install must see it.
            held.truncate(0)
            held.write(json.dumps([{"schema": 1, "toolchains": [record(BUNDLE, ["v1.0"])],
                                    "default_toolchain": None}]).encode())
            held.flush()
        finally:
            fcntl.lockf(held, fcntl.LOCK_UN)
    stdout, stderr = proc.communicate(timeout=120)
    assert (proc.returncode, stderr) == (0, b"")
    assert closing_text(stdout) == "Toolchain with version v1.0 already installed"
    assert not (tool.install_dir / "downloads").exists()


def test_text_mode_on_a_terminal_shows_each_task_with_its_closing_text(tool, site):
    site.add(["v1.0"], current_name(BUNDLE), toolchain_files("v1.0", BUNDLE))
    args = ["install", "--install-dir", tool.install_dir, "--toolchain-index", site.url, "--tvx-version", "v1.0"]
    status, stdout, lines = run_on_terminal(tool, *args)
    folder = toolchains(tool) / BUNDLE
    expected = [BAR + re.escape("[Download toolchain] Toolchain downloaded"),
                BAR + re.escape("[Unpack toolchain] Toolchain unpacked to ") + r".*/tvx/tmp/\.tmp[A-Za-z0-9]{6}",
                BAR + re.escape(f"[Install toolchain] Toolchain installed at {folder}")]
    assert (status, stdout) == (0, b"")
    assert len(lines) == len(expected), lines
    for line, pattern in zip(lines, expected):
        assert re.fullmatch(pattern, line), (line, pattern)
    status, _, lines = run_on_terminal(tool, *args)
    assert status == 0
    assert re.fullmatch(BAR + re.escape("[Install toolchain] Toolchain with version v1.0 already installed"),
                        lines[-1]), lines
