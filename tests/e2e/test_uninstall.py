"""`uninstall` as a user meets it: versions and toolchains removed from a real install directory, with
the store on disk, the tasks it reports, and another run holding the store meanwhile."""

import fcntl
import json
import os
import pty
import re
import struct
import subprocess
import termios
import time

import pytest

from conftest import BINARY
from test_list import root, write_store


def record(text, versions, kind="tvx_version"):
    return {"identifier": {kind: text}, "tvx_versions": versions}


def store_text(*records, default=None):
    return json.dumps([{"schema": 1, "default_toolchain": default, "toolchains": list(records)}])


def stored(tool):
    """The schema-1 entry of the store file as the program left it."""
    return json.loads((root(tool) / "toolchains.json").read_text())[-1]


def add_folder(tool, name):
    folder = root(tool) / name
    (folder / "bin").mkdir(parents=True)
    (folder / "bin" / "tool").write_text("#!/bin/sh\n")
    (folder / "manifest.json").write_text("{}")
    return folder


def uninstall(tool, version, *extra, command="uninstall", **kwargs):
    return tool.run(command, "--install-dir", tool.install_dir, "--tvx-version", version, *extra, **kwargs)


def hide_temporary_names(text):
    return re.sub(r"\.tmp[A-Za-z0-9]{6}", ".tmpXXXXXX", text)


def task_messages(stdout):
    """Each JSON message as [type, task name, detail]: the percentage and text of a progress report, the
    closing text, result and error of an end; temporary names shown as .tmpXXXXXX."""
    out = []
    for line in stdout.decode().splitlines():
        message = json.loads(line)
        data = message["data"]
        detail = None
        if message["type"] == "task_progress":
            progress = data["progress"]
            detail = [progress["progressPercentage"], hide_temporary_names(progress["description"])]
        elif message["type"] == "task_end":
            detail = [data["message"], data["result"], data["error"]]
        out.append([message["type"], data["task"]["name"], detail])
    return out


def version_task(version):
    return [["task_begin", "remove_tvx_version", None],
            ["task_progress", "remove_tvx_version", [0, f"Remove version {version}"]],
            ["task_end", "remove_tvx_version", [f"Removed version {version}", "success", None]]]


def toolchain_task(tool, folder):
    moved_to = tool.install_dir / "tmp" / ".tmpXXXXXX" / "delete_me"
    return [["task_begin", "remove_toolchain", None],
            ["task_progress", "remove_toolchain", [0, "Create tmp/ directory"]],
            ["task_progress", "remove_toolchain",
             [25, f"Move toolchain directory from {folder} to {moved_to}"]],
            ["task_progress", "remove_toolchain", [50, "Performing cleanup"]],
            ["task_end", "remove_toolchain", [f"Removed toolchain at {folder}", "success", None]]]


def test_removing_one_of_two_versions_keeps_the_toolchain(tool):
    write_store(tool, store_text(record("v1", ["v1", "v1.1"]), record("v2", ["v2"])))
    folder = add_folder(tool, "v1")
    proc = uninstall(tool, "v1", "--json", check=0)
    assert task_messages(proc.stdout) == version_task("v1")
    assert stored(tool)["toolchains"] == [record("v1", ["v1.1"]), record("v2", ["v2"])]
    assert (folder / "bin" / "tool").exists()
    assert not (tool.install_dir / "tmp").exists()


@pytest.mark.parametrize("command", ["uninstall", "remove"])
def test_removing_the_only_version_removes_the_toolchain(tool, command):
    write_store(tool, store_text(record("k", ["v2"], "bundle_id"), record("v1", ["v1"]),
                                 default={"tvx_version": "v1"}))
    folder = add_folder(tool, "v1")
    kept = add_folder(tool, "k")
    proc = uninstall(tool, "v1", "--json", command=command, check=0)
    assert proc.stderr == b""
    assert task_messages(proc.stdout) == version_task("v1") + toolchain_task(tool, folder)
    ids = [json.loads(line)["data"]["task"]["id"] for line in proc.stdout.splitlines()]
    assert len(set(ids[:3])) == 1 and len(set(ids[3:])) == 1 and ids[0] != ids[3]
    assert not os.path.lexists(folder)
    assert (kept / "bin" / "tool").exists()
    # The default is left as it was, even when it named the removed toolchain.
    assert stored(tool) == {"schema": 1, "default_toolchain": {"tvx_version": "v1"},
                            "toolchains": [record("k", ["v2"], "bundle_id")]}
    # `tmp` stays, without the temporary directory of this removal.
    assert list((tool.install_dir / "tmp").iterdir()) == []
    # Gone for good: the version is no longer found.
    again = uninstall(tool, "v1", check=1)
    assert again.stderr == b"Error: Toolchain with version v1 not found\n"


def test_the_store_is_saved_between_the_two_removals(tool):
    # The toolchain's folder is missing: the version's removal is saved, then the toolchain's fails.
    write_store(tool, store_text(record("v1", ["v1"])))
    proc = uninstall(tool, "v1", "--json", check=1)
    folder = root(tool) / "v1"
    assert task_messages(proc.stdout) == version_task("v1") + toolchain_task(tool, folder)[:3]
    moved_to = tool.install_dir / "tmp" / ".tmpXXXXXX" / "delete_me"
    assert hide_temporary_names(proc.stderr.decode()) == (
        f"Error: Failed to move toolchains directory from {folder} to {moved_to}\n"
        "\n"
        "Caused by:\n"
        f"    0: Error encountered when renaming to {moved_to} (path: {folder})\n"
        "    1: No such file or directory (os error 2)\n")
    assert stored(tool)["toolchains"] == [record("v1", [])]
    assert list((tool.install_dir / "tmp").iterdir()) == []


def test_a_version_served_by_two_toolchains_is_removed_from_the_first(tool):
    write_store(tool, store_text(record("a1b2c3d4e5", ["v1", "v2"], "bundle_id"), record("v1", ["v1"])))
    first = add_folder(tool, "a1b2c3d4e5")
    second = add_folder(tool, "v1")
    uninstall(tool, "v1", check=0)
    assert stored(tool)["toolchains"] == [record("a1b2c3d4e5", ["v2"], "bundle_id"), record("v1", ["v1"])]
    assert first.exists() and second.exists()


@pytest.mark.parametrize("version", ["v2", "V1", "v1 "])
def test_a_version_no_toolchain_serves_leaves_the_store_unchanged(tool, version):
    path = write_store(tool, store_text(record("v1", ["v1"])) + "\n  ")
    before = path.read_bytes()
    proc = uninstall(tool, version, "--json", check=1)
    # The task is left unfinished.
    assert task_messages(proc.stdout) == version_task(version)[:2]
    assert proc.stderr == f"Error: Toolchain with version {version} not found\n".encode()
    assert path.read_bytes() == before


@pytest.mark.parametrize("identifier", ["..", ".", "", "../outside", "a/b"])
def test_an_identifier_that_cannot_name_a_folder_is_refused(tool, identifier):
    outside = tool.tmp / "outside"
    (outside / "keep").mkdir(parents=True)
    add_folder(tool, "v1")
    path = write_store(tool, store_text(record(identifier, ["v1"])))
    before = path.read_bytes()
    proc = uninstall(tool, "v1", check=1)
    shown = json.dumps(identifier)
    assert proc.stderr == f"Error: Identifier TvxVersion({shown}) cannot name a toolchain folder\n".encode()
    assert path.read_bytes() == before
    assert (outside / "keep").is_dir()
    assert (root(tool) / "v1" / "bin" / "tool").exists()
    assert not (tool.install_dir / "tmp").exists()


@pytest.mark.parametrize("layout", ["folder is a link", "link to a folder inside", "link to a file inside"])
def test_links_are_removed_never_followed(tool, layout):
    outside = tool.tmp / "outside"
    (outside / "sub").mkdir(parents=True)
    (outside / "sub" / "data").write_text("keep")
    (outside / "file").write_text("keep")
    folder = root(tool) / "v1"
    if layout == "folder is a link":
        root(tool).mkdir(parents=True)
        folder.symlink_to(outside, target_is_directory=True)
    else:
        add_folder(tool, "v1")
        target = outside / "sub" if layout == "link to a folder inside" else outside / "file"
        (folder / "bin" / "linked").symlink_to(target)
    write_store(tool, store_text(record("v1", ["v1"])))
    uninstall(tool, "v1", check=0)
    assert not os.path.lexists(folder)
    assert (outside / "sub" / "data").read_text() == "keep"
    assert (outside / "file").read_text() == "keep"
    assert stored(tool)["toolchains"] == []
    assert list((tool.install_dir / "tmp").iterdir()) == []


def test_text_mode_without_a_terminal_writes_nothing(tool):
    write_store(tool, store_text(record("v1", ["v1"])))
    add_folder(tool, "v1")
    proc = uninstall(tool, "v1", check=0)
    assert (proc.stdout, proc.stderr) == (b"", b"")


def run_on_terminal(tool, *args):
    """Runs the program with standard error on a terminal of 200 columns; gives its exit status, standard
    output, and the lines standard error leaves on the screen (colours removed)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    proc = subprocess.Popen([BINARY, *map(str, args)], env=tool.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=slave, cwd=tool.tmp)
    os.close(slave)
    raw = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        raw += chunk
    os.close(master)
    stdout = proc.stdout.read()
    status = proc.wait(timeout=120)
    return status, stdout, screen(raw)


def screen(raw):
    """The lines left after replaying the renderer's redraws: each "\\r ESC[nA ESC[J" erases the n lines
    above."""
    text = re.sub(r"\x1b\[[0-9;]*m", "", raw.decode())
    lines = []
    for piece in re.split(r"(\r\x1b\[\d+A\x1b\[J)", text):
        erase = re.fullmatch(r"\r\x1b\[(\d+)A\x1b\[J", piece)
        if erase:
            del lines[len(lines) - int(erase.group(1)):]
            continue
        # Every write of the renderer and of the error report ends with a line feed.
        lines.extend(piece.replace("\r", "").split("\n")[:-1])
    return [line.rstrip() for line in lines]


BAR = r"\[\d\d:\d\d:\d\d\] ###### 100% "


@pytest.mark.parametrize("case", ["one of two", "the only one", "not found"])
def test_text_mode_on_a_terminal(tool, case):
    versions = {"one of two": ["v1", "v2"], "the only one": ["v1"], "not found": ["v2"]}[case]
    write_store(tool, store_text(record("v1", versions)))
    folder = add_folder(tool, "v1")
    status, stdout, lines = run_on_terminal(tool, "uninstall", "--install-dir", tool.install_dir,
                                            "--tvx-version", "v1")
    assert stdout == b""
    expected = {
        "one of two": (0, [BAR + r"\[Remove version\] Removed version v1"]),
        # The empty line of the cleanup is printed above both bars.
        "the only one": (0, ["", BAR + r"\[Remove version\] Removed version v1",
                             BAR + re.escape(f"[Remove toolchain] Removed toolchain at {folder}")]),
        # The unfinished bar is cleared before the error is shown.
        "not found": (1, [re.escape("Error: Toolchain with version v1 not found")]),
    }[case]
    assert status == expected[0]
    assert len(lines) == len(expected[1]), lines
    for line, pattern in zip(lines, expected[1]):
        assert re.fullmatch(pattern, line), (line, pattern)


def lock_key(path):
    st = os.stat(path)
    return f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino} "


def wait_until_blocked(key):
    """Waits until /proc/locks shows a lock request blocked on the file with `key`. The limit only keeps a
    broken build from hanging the suite; nothing is timed."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with open("/proc/locks") as locks:
            if any("->" in line and f" {key}" in line for line in locks):
                return True
        time.sleep(0.005)
    return False


@pytest.mark.skipif(not os.path.exists("/proc/locks"), reason="no /proc/locks to see the store's lock")
def test_a_removal_waits_for_another_run_that_holds_the_store(tool):
    path = write_store(tool, store_text(record("v1", ["v1"])))
    folder = add_folder(tool, "v1")
    with open(path, "r+b") as held:
        fcntl.lockf(held, fcntl.LOCK_EX)
        proc = subprocess.Popen([BINARY, "uninstall", "--install-dir", str(tool.install_dir), "--tvx-version",
                                 "v1"], env=tool.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            assert wait_until_blocked(lock_key(path))
            assert proc.poll() is None
            # While it waits, the holder adds a version: the removal must see it and keep the toolchain.
            held.truncate(0)
            held.write(store_text(record("v1", ["v0", "v1"])).encode())
            held.flush()
        finally:
            fcntl.lockf(held, fcntl.LOCK_UN)
    stdout, stderr = proc.communicate(timeout=120)
    assert (proc.returncode, stdout, stderr) == (0, b"", b"")
    assert stored(tool)["toolchains"] == [record("v1", ["v0"])]
    assert (folder / "bin" / "tool").exists()
