"""Runs killed at named points of an install or an uninstall: a test build stops the process with SIGSTOP
when it reaches the point that QUENDAL_TEST_STOP_AT names, and the test kills it there with SIGKILL. After
each kill the install directory must still be sound (the store names only complete toolchains, `list`
works) and the same install run again must succeed, leaving the toolchain whole, which an uninstall
then removes. Runs stopped at a point and resumed later also set up, without timing, the interleavings of
two runs that remove and install one toolchain at once."""

import json
import os
import random
import re
import signal
import subprocess
import time
from dataclasses import dataclass

import pytest

import servers
from conftest import BINARY, TEST_HOOKS
from test_install import (BUNDLE, OTHER_BUNDLE, archive_files, closing_text, current_name, folder_files, index_entry,
                          log_messages, messages, records, sha512, stored, toolchain_files, toolchains,
                          write_archive)

pytestmark = pytest.mark.skipif(not TEST_HOOKS, reason="the binary was built without its test stopping points")

# The archive has a file large enough for the download to write it in several blocks (of 1 MiB), and
# enough small entries for a stop part-way through the unpacking.
SMALL_FILES = 30
MID_ENTRY = 18
TEMPORARY = re.compile(r"\.tmp[A-Za-z0-9]{6}$")


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    rng = random.Random(20)
    extra = {f"lib/f{i:02}.txt": rng.randbytes(rng.randrange(10, 4000)) for i in range(SMALL_FILES)}
    extra["lib/blob.bin"] = rng.randbytes(5 * 1024 * 1024 // 2)
    folder = tmp_path_factory.mktemp("archive")
    return write_archive(folder / current_name(BUNDLE), toolchain_files("v1.0", BUNDLE, extra=extra))


@pytest.fixture(scope="module")
def index_url(archive):
    server = servers.Server()
    server.serve(f"/{archive.name}", archive.read_bytes())
    entries = [index_entry(key, archive.name, sha512(archive)) for key in ("v1.0", "v1.1", BUNDLE)]
    url = server.serve("/index.json", json.dumps(entries).encode())
    yield url
    server.stop()


BY_VERSION = ["--tvx-version", "v1.0"]
BY_BUNDLE_ID = ["--toolchain-bundle-id", BUNDLE]


def install_command(tool, index_url, source=BY_VERSION):
    return [BINARY, "install", "--install-dir", str(tool.install_dir), "--toolchain-index", index_url, *source,
            "--skip-cmake-registration", "--json"]


def uninstall_command(tool):
    return [BINARY, "uninstall", "--install-dir", str(tool.install_dir), "--tvx-version", "v1.0", "--json"]


def stop_at(tool, command, point, name="stopped", timeout=120):
    """Runs `command` until it stops at `point`; returns the stopped process, whose standard error goes
    to the file `err_path` (named after `name`). Fails when the run ends without reaching the point."""
    err_path = tool.tmp / f"{name}.err"
    with open(tool.tmp / f"{name}.out", "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(command, env={**tool.env, "QUENDAL_TEST_STOP_AT": point}, stdout=out,
                                stderr=err)
    proc.err_path = err_path
    deadline = time.monotonic() + timeout
    while True:
        pid, status = os.waitpid(proc.pid, os.WNOHANG | os.WUNTRACED)
        if pid and os.WIFSTOPPED(status):
            return proc
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            pytest.fail(f"the run ended with {proc.returncode} before {point}: {err_path.read_bytes()!r}")
        if time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            pytest.fail(f"the run did not reach {point}")
        time.sleep(0.002)


def kill(proc):
    proc.send_signal(signal.SIGKILL)
    assert proc.wait(timeout=60) == -signal.SIGKILL


def download_file(tool, archive):
    return tool.install_dir / "downloads" / archive.name


def temporaries(folder):
    """Names of the temporary files that a save leaves in `folder` when it is killed."""
    return sorted(p.name for p in folder.iterdir() if TEMPORARY.search(p.name)) if folder.is_dir() else []


def cache_folder(tool):
    (found,) = [p for p in tool.tmp.rglob("toolchain-index") if p.is_dir()]
    return found


# What a stopped run must have done so far, which shows that the point is where its name says.
def partial_download(tool, archive):
    size = download_file(tool, archive).stat().st_size
    assert 0 < size < archive.stat().st_size


def whole_download(tool, archive):
    assert download_file(tool, archive).read_bytes() == archive.read_bytes()


def cache_temporary(tool, archive):
    assert len(temporaries(cache_folder(tool))) == 1


def in_tmp(tool):
    """The names in the install directory's `tmp` (none when there is no `tmp`)."""
    tmp = tool.install_dir / "tmp"
    return sorted(p.name for p in tmp.iterdir()) if tmp.is_dir() else []


def held_folder(tool):
    """The one temporary folder in `tmp`, which must lie beside its lock file and nothing else."""
    names = in_tmp(tool)
    assert len(names) == 2 and TEMPORARY.search(names[0]) and names[1] == names[0] + ".lock", names
    return tool.install_dir / "tmp" / names[0]


def part_unpacked(tool, archive):
    count = sum(len(names) + len(dirs) for _, dirs, names in os.walk(held_folder(tool)))
    assert 0 < count < SMALL_FILES


def moved_unrecorded(tool, archive):
    assert (toolchains(tool) / BUNDLE / ".manager-version").is_file() and records(tool) == []


def store_temporary(tool, archive):
    assert len(temporaries(toolchains(tool))) == 1


def recorded(tool, archive):
    assert records(tool) == [{"identifier": {"bundle_id": BUNDLE}, "tvx_versions": ["v1.0"]}]


def version_removed(tool, archive):
    assert records(tool) == [{"identifier": {"bundle_id": BUNDLE}, "tvx_versions": []}]


def folder_moved_away(tool, archive):
    assert not (toolchains(tool) / BUNDLE).exists()
    assert (held_folder(tool) / "delete_me" / ".manager-version").is_file()


INSTALLED = "Toolchain installed at {folder}"
ALREADY = "Toolchain with version v1.0 already installed"
COMPATIBLE = "Compatible toolchain found in {folder}"
FRESH, REUSED = "Toolchain downloaded", "Finished, using previously downloaded file"


@dataclass
class Case:
    point: str
    rerun: str  # closing text of the install run again
    download: str | None  # how the run again ends its download, None when it downloads nothing
    stopped: object = None  # a check of the stopped run's traces
    uninstall: bool = False  # the killed run is an uninstall of the installed toolchain
    # Whether the install directory has a saved store before the killed install; a new one has an empty
    # store file, which every run reads as what the toolchain folders hold.
    used: bool = True
    rerun_source: list = None  # how the install run again names the toolchain; None: as the killed one

    @property
    def id(self):
        if not self.used:
            return f"{self.point}-new-dir"
        return f"{self.point}-then-by-bundle-id" if self.rerun_source == BY_BUNDLE_ID else self.point


# In an install by version the index cache is the first file replaced, the store the second (the new
# record), and the store again the third (the default selection).
CASES = [
    Case("download.headers", INSTALLED, FRESH),
    Case("download.body:1", INSTALLED, FRESH, partial_download),
    Case("download.body:2", INSTALLED, FRESH, partial_download),
    Case("download.verified", INSTALLED, REUSED, whole_download),
    Case("replace.written:1", INSTALLED, FRESH),
    Case("replace.named:1", INSTALLED, FRESH, cache_temporary),
    Case("unpack.entry:1", INSTALLED, REUSED),
    Case(f"unpack.entry:{MID_ENTRY}", INSTALLED, REUSED, part_unpacked),
    Case("unpack.entries", INSTALLED, REUSED),
    Case("install.manager_version", INSTALLED, REUSED),
    Case("install.flushed", INSTALLED, REUSED),
    Case("install.store_opened", INSTALLED, REUSED),
    Case("install.before_move", INSTALLED, REUSED),
    Case("install.moved", INSTALLED, REUSED, moved_unrecorded),
    Case("replace.written:2", INSTALLED, REUSED, moved_unrecorded),
    Case("replace.named:2", INSTALLED, REUSED, store_temporary),
    Case("replace.renamed:2", ALREADY, None, recorded),
    Case("install.saved", ALREADY, None, recorded),
    Case("replace.named:3", ALREADY, None, store_temporary),
    Case("install.moved", ALREADY, None, used=False),
    Case("remove.version_saved", COMPATIBLE, None, version_removed, uninstall=True),
    Case("remove.moved", INSTALLED, REUSED, folder_moved_away, uninstall=True),
    Case("remove.moved", INSTALLED, REUSED, folder_moved_away, uninstall=True, rerun_source=BY_BUNDLE_ID),
    Case("remove.saved", INSTALLED, REUSED, folder_moved_away, uninstall=True),
]


def assert_sound(tool, archive):
    """`list` works, and it and the store name only toolchains whose folder is whole: every file of the
    archive and the installing tool's `.manager-version`. The one exception is a record that serves no
    version and has no folder: an uninstall killed after it took the folder away and before it saved."""
    listed = tool.run("list", "--install-dir", tool.install_dir)
    assert (listed.returncode, listed.stderr) == (0, b"")
    listed = tool.run("list", "--json", "--install-dir", tool.install_dir)
    assert (listed.returncode, listed.stderr) == (0, b"")
    rows = json.loads(listed.stdout)["data"]["toolchains"]
    if stored(tool) is not None:
        assert [row["tvx_version"] for row in rows] == [v for r in records(tool) for v in r["tvx_versions"]]
    folders = {row["path"] for row in rows}
    for entry in records(tool):
        folder = toolchains(tool) / entry["identifier"]["bundle_id"]
        if entry["tvx_versions"] or folder.exists():
            folders.add(str(folder))
    expected = archive_files(archive)
    for folder in folders:
        found = folder_files(folder)
        assert ".manager-version" in found, folder
        assert {name: found.get(name) for name in expected} == expected, folder


@pytest.mark.parametrize("case", CASES, ids=[case.id for case in CASES])
def test_a_run_killed_at_a_point_leaves_a_sound_install_that_the_same_install_completes(tool, archive,
                                                                                       index_url, case):
    install = install_command(tool, index_url)
    if case.uninstall:
        subprocess.run(install, env=tool.env, capture_output=True, check=True, timeout=120)
    elif case.used:
        # The store as an earlier install and uninstall of the toolchain leave it.
        toolchains(tool).mkdir(parents=True)
        (toolchains(tool) / "toolchains.json").write_text(
            json.dumps([{"default_toolchain": {"tvx_version": "v1.0"}, "schema": 1, "toolchains": []}]))
    victim = stop_at(tool, uninstall_command(tool) if case.uninstall else install, case.point)
    try:
        if case.stopped:
            case.stopped(tool, archive)
    finally:
        kill(victim)
    assert_sound(tool, archive)

    source = case.rerun_source or BY_VERSION
    again = subprocess.run(install_command(tool, index_url, source), env=tool.env, capture_output=True,
                           timeout=120)
    assert (again.returncode, again.stderr) == (0, b"")
    folder = toolchains(tool) / BUNDLE
    assert closing_text(again.stdout) == case.rerun.format(folder=folder)
    downloads = [m[2] for m in messages(again.stdout) if m[:2] == ["task_end", "download_toolchain"]]
    assert downloads == ([case.download] if case.download else [])
    assert records(tool) == [{"identifier": {"bundle_id": BUNDLE}, "tvx_versions": ["v1.0"]}]
    assert stored(tool)["default_toolchain"] == ({"tvx_version": "v1.0"} if source == BY_VERSION
                                                 else {"bundle_id": BUNDLE})
    assert_sound(tool, archive)
    # A temporary file that a killed save left is swept by the next save of that file, and the folder
    # that a killed unpacking or removal left, by the next install that unpacks.
    assert temporaries(toolchains(tool)) == []
    assert temporaries(cache_folder(tool)) == []
    assert in_tmp(tool) == []

    removed = subprocess.run(uninstall_command(tool), env=tool.env, capture_output=True, timeout=120)
    assert (removed.returncode, removed.stderr) == (0, b"")
    assert records(tool) == []
    assert sorted(p.name for p in toolchains(tool).iterdir()) == ["toolchains.json"]


def resume(proc):
    proc.send_signal(signal.SIGCONT)
    return proc.wait(timeout=60)


def test_two_uninstalls_that_emptied_the_same_toolchain_both_succeed(tool, archive, index_url):
    """Two uninstalls each remove the toolchain's last version in turn (an install gave it a version again
    in between), and then each removes the toolchain: the second finds it gone and has nothing to do."""
    install = install_command(tool, index_url)
    subprocess.run(install, env=tool.env, capture_output=True, check=True, timeout=120)
    first = stop_at(tool, uninstall_command(tool), "remove.version_saved")
    try:
        again = install_command(tool, index_url, ["--tvx-version", "v1.1"])
        subprocess.run(again, env=tool.env, capture_output=True, check=True, timeout=120)
        second_command = [*uninstall_command(tool)[:-3], "--tvx-version", "v1.1", "--json"]
        second = stop_at(tool, second_command, "remove.version_saved", name="second")
    except BaseException:
        kill(first)
        raise
    assert records(tool) == [{"identifier": {"bundle_id": BUNDLE}, "tvx_versions": []}]
    assert resume(first) == 0, first.err_path.read_bytes()
    assert records(tool) == [] and not (toolchains(tool) / BUNDLE).exists()
    assert resume(second) == 0, second.err_path.read_bytes()
    ends = [m[2] for m in messages((tool.tmp / "second.out").read_bytes()) if m[0] == "task_end"]
    assert ends == ["Removed version v1.1", f"Toolchain at {toolchains(tool) / BUNDLE} already removed"]
    assert records(tool) == [] and not (toolchains(tool) / BUNDLE).exists()


def test_an_install_by_bundle_id_during_an_uninstall_gets_the_toolchain_it_reports(tool, archive, index_url):
    """An uninstall has removed the toolchain's last version and has yet to remove the toolchain itself when
    an install by bundle id asks for it: the toolchain that the install reports must outlive the uninstall."""
    subprocess.run(install_command(tool, index_url), env=tool.env, capture_output=True, check=True, timeout=120)
    remover = stop_at(tool, uninstall_command(tool), "remove.version_saved")
    try:
        proc = subprocess.run(install_command(tool, index_url, BY_BUNDLE_ID), env=tool.env, capture_output=True,
                              timeout=120)
    finally:
        assert resume(remover) == 0, remover.err_path.read_bytes()
    folder = toolchains(tool) / BUNDLE
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert closing_text(proc.stdout) == f"Compatible toolchain found in {folder}"
    ends = [m[2] for m in messages((tool.tmp / "stopped.out").read_bytes()) if m[0] == "task_end"]
    assert ends == ["Removed version v1.0", f"Kept toolchain at {folder}: it serves v1.0"]
    assert records(tool) == [{"identifier": {"bundle_id": BUNDLE}, "tvx_versions": ["v1.0"]}]
    assert_sound(tool, archive)


def test_the_folder_of_an_install_killed_while_it_unpacked_goes_with_the_next_install(tool, archive, index_url):
    """The killed run's folder, as big as what it had unpacked, is removed by the next install before it
    unpacks, which says so in its log."""
    victim = stop_at(tool, install_command(tool, index_url), f"unpack.entry:{MID_ENTRY}")
    left = held_folder(tool)
    kill(victim)
    assert left.is_dir()
    proc = subprocess.run([*install_command(tool, index_url), "--log-output", "stdout"], env=tool.env,
                          capture_output=True, timeout=120)
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert closing_text(proc.stdout) == INSTALLED.format(folder=toolchains(tool) / BUNDLE)
    assert log_messages(proc.stdout, "INFO").count(f"Removed {left}, left by an interrupted run") == 1
    assert in_tmp(tool) == []


@pytest.fixture(scope="module")
def other_archive(tmp_path_factory):
    folder = tmp_path_factory.mktemp("other")
    return write_archive(folder / current_name(OTHER_BUNDLE), toolchain_files("v2.0", OTHER_BUNDLE))


def test_a_running_install_keeps_its_folder_through_the_sweep_of_another(tool, archive, index_url, other_archive):
    """An install stopped part-way through its unpacking is still at work: another install that runs
    meanwhile leaves its folder alone, and the first then completes its install from it."""
    first = stop_at(tool, install_command(tool, index_url), f"unpack.entry:{MID_ENTRY}")
    try:
        held = held_folder(tool)
        before = folder_files(held)
        second = subprocess.run(install_command(tool, index_url, ["--toolchain-bundle", str(other_archive)]),
                                env=tool.env, capture_output=True, timeout=120)
        assert (second.returncode, second.stderr) == (0, b"")
        assert closing_text(second.stdout) == INSTALLED.format(folder=toolchains(tool) / OTHER_BUNDLE)
        assert held_folder(tool) == held and folder_files(held) == before
    except BaseException:
        kill(first)
        raise
    assert resume(first) == 0, first.err_path.read_bytes()
    assert closing_text((tool.tmp / "stopped.out").read_bytes()) == INSTALLED.format(folder=toolchains(tool) / BUNDLE)
    assert records(tool) == [{"identifier": {"bundle_id": OTHER_BUNDLE}, "tvx_versions": ["v2.0"]},
                             {"identifier": {"bundle_id": BUNDLE}, "tvx_versions": ["v1.0"]}]
    found = folder_files(toolchains(tool) / BUNDLE)
    expected = archive_files(archive)
    assert {name: found.get(name) for name in expected} == expected
    assert in_tmp(tool) == []
