"""What installs do with `<install-dir>/tmp`: before it unpacks, an install removes the temporary folders
that killed runs left there (with their lock files), and never one that a run still at work holds, nor
anything else; a folder that cannot be removed is only logged."""

import json
import subprocess

import pytest

from conftest import BINARY, TEST_HOOKS
from test_crash import kill, resume, stop_at
from test_install import (BUNDLE, OTHER_BUNDLE, closing_text, current_name, log_messages, records, toolchain_files,
                          toolchains, write_archive)


def tmp_of(tool):
    return tool.install_dir / "tmp"


def in_tmp(tool):
    return sorted(p.name for p in tmp_of(tool).iterdir()) if tmp_of(tool).is_dir() else []


def archive_of(tool, bundle, version):
    folder = tool.tmp / "archives"
    folder.mkdir(exist_ok=True)
    return write_archive(folder / current_name(bundle), toolchain_files(version, bundle))


def install(tool, archive, *extra):
    command = [BINARY, "install", "--install-dir", str(tool.install_dir), "--toolchain-bundle", str(archive),
               "--skip-cmake-registration", "--json", "--log-output", "stdout", *extra]
    return subprocess.run(command, env=tool.env, capture_output=True, timeout=120)


def test_an_install_removes_what_killed_runs_left_in_tmp_and_nothing_else(tool):
    tmp = tmp_of(tool)
    # A killed unpacking (its folder and its lock file), a killed run of an older build (a folder alone)
    # and a run killed once its folder was gone (a lock file alone).
    (tmp / ".tmpKilled" / "lib").mkdir(parents=True)
    (tmp / ".tmpKilled" / "lib" / "big").write_bytes(bytes(1 << 20))
    (tmp / ".tmpKilled.lock").write_bytes(b"")
    (tmp / ".tmpOlder1" / "delete_me" / "bin").mkdir(parents=True)
    (tmp / ".tmpLockd1.lock").write_bytes(b"")
    # What is not the folder of a run stays, and so does what a link leads to.
    outside = tool.tmp / "outside"
    outside.mkdir()
    (outside / "precious").write_text("mine")
    (tmp / ".tmpLinked").symlink_to(outside)
    (tmp / ".tmpKilled" / "link").symlink_to(outside)
    (tmp / "notes.txt").write_text("mine")
    (tmp / ".tmpShort").mkdir()

    proc = install(tool, archive_of(tool, BUNDLE, "v1.0"))
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert closing_text(proc.stdout) == f"Toolchain installed at {toolchains(tool) / BUNDLE}"
    assert [m for m in log_messages(proc.stdout, "INFO") if "interrupted run" in m] == [
        f"Removed {tmp / '.tmpKilled'}, left by an interrupted run",
        f"Removed {tmp / '.tmpOlder1'}, left by an interrupted run"]
    assert in_tmp(tool) == [".tmpLinked", ".tmpShort", "notes.txt"]
    assert sorted(p.name for p in outside.iterdir()) == ["precious"]


@pytest.mark.skipif(not TEST_HOOKS, reason="the binary was built without its test stopping points")
def test_a_running_uninstall_keeps_its_folder_through_the_sweep_of_an_install(tool):
    """An uninstall that has moved the toolchain into its temporary folder and saved the store is stopped
    before it deletes that folder; an install meanwhile leaves the folder alone."""
    assert install(tool, archive_of(tool, BUNDLE, "v1.0")).returncode == 0
    remover = stop_at(tool, [BINARY, "uninstall", "--install-dir", str(tool.install_dir), "--tvx-version", "v1.0",
                             "--json"], "remove.saved")
    try:
        (held,) = [p for p in tmp_of(tool).iterdir() if p.is_dir()]
        assert in_tmp(tool) == [held.name, held.name + ".lock"]
        assert (held / "delete_me" / "manifest.json").is_file()
        proc = install(tool, archive_of(tool, OTHER_BUNDLE, "v2.0"))
        assert (proc.returncode, proc.stderr) == (0, b"")
        assert (held / "delete_me" / "manifest.json").is_file()
        assert in_tmp(tool) == [held.name, held.name + ".lock"]
    except BaseException:
        kill(remover)
        raise
    assert resume(remover) == 0, remover.err_path.read_bytes()
    ends = [json.loads(line)["data"]["message"] for line in (tool.tmp / "stopped.out").read_text().splitlines()
            if json.loads(line)["type"] == "task_end"]
    assert ends == ["Removed version v1.0", f"Removed toolchain at {toolchains(tool) / BUNDLE}"]
    assert records(tool) == [{"identifier": {"bundle_id": OTHER_BUNDLE}, "tvx_versions": ["v2.0"]}]
    assert in_tmp(tool) == []


@pytest.fixture
def immutable(tool):
    """Makes a file that not even root can remove (`chattr +i`), and lets it go after the test."""
    made = []

    def make(path):
        path.write_text("stuck")
        if subprocess.run(["chattr", "+i", str(path)], capture_output=True).returncode != 0:
            pytest.skip("no immutable files here")
        made.append(path)

    yield make
    for path in made:
        if path.exists():
            subprocess.run(["chattr", "-i", str(path)], check=True)


def test_a_folder_that_cannot_be_removed_is_only_logged(tool, immutable):
    stuck = tmp_of(tool) / ".tmpStuck1"
    (stuck / "lib").mkdir(parents=True)
    immutable(stuck / "lib" / "file")
    proc = install(tool, archive_of(tool, BUNDLE, "v1.0"))
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert closing_text(proc.stdout) == f"Toolchain installed at {toolchains(tool) / BUNDLE}"
    assert [m for m in log_messages(proc.stdout, "WARN") if "interrupted run" in m] == [
        f"Failed to remove {stuck}, left by an interrupted run: Failed to remove {stuck / 'lib' / 'file'}: "
        "Operation not permitted (os error 1)"]
    assert in_tmp(tool) == [".tmpStuck1"]

    # Once it can be, the next install removes it.
    subprocess.run(["chattr", "-i", str(stuck / "lib" / "file")], check=True)
    proc = install(tool, archive_of(tool, OTHER_BUNDLE, "v2.0"))
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert in_tmp(tool) == []
