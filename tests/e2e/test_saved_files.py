"""Files the program replaces or locks, as a user's set-up has them: links, permission bits, leftovers of
killed runs, and things that are no regular file where the store should be."""

import os
import stat

import pytest


def config_file(tool):
    return tool.home / "config" / "quendal-toolchain-manager" / "config.json"


def test_a_linked_config_file_is_saved_through_the_link(tool):
    # A dotfiles set-up: config.json is a relative link into a folder of its own, chained once more.
    folder = config_file(tool).parent
    folder.mkdir(parents=True)
    dotfiles = tool.tmp / "dotfiles"
    (dotfiles / "quendal").mkdir(parents=True)
    real = dotfiles / "quendal" / "config.json"
    real.write_text('{"install_dir": "/old"}')
    real.chmod(0o600)
    (dotfiles / "current").symlink_to("quendal/config.json")
    link_text = os.path.relpath(dotfiles / "current", folder)
    config_file(tool).symlink_to(link_text)

    tool.run("config", "--set", "install-dir=/new", check=0)
    assert os.readlink(config_file(tool)) == link_text
    assert os.readlink(dotfiles / "current") == "quendal/config.json"
    assert real.read_bytes() == b'{\n  "install_dir": "/new"\n}'
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    assert sorted(p.name for p in folder.iterdir()) == ["config.json"]
    assert sorted(p.name for p in (dotfiles / "quendal").iterdir()) == ["config.json"]
    assert tool.run("config", "--show", check=0).stdout == b"Install directory: /new\n\n"


def test_a_save_keeps_the_permission_bits_and_clears_what_killed_saves_left(tool):
    tool.run("config", "--set", "install-dir=/a", check=0)
    folder = config_file(tool).parent
    config_file(tool).chmod(0o640)
    for name in (".config.json.tmpAbC123", ".config.json.tmp9zZ9zZ"):
        (folder / name).write_text("{")
    # Not the name of a temporary file of this program: left alone.
    (folder / ".config.json.tmp.orig").write_text("mine")

    tool.run("config", "--set", "install-dir=/b", check=0)
    assert config_file(tool).read_bytes() == b'{\n  "install_dir": "/b"\n}'
    assert stat.S_IMODE(config_file(tool).stat().st_mode) == 0o640
    assert sorted(p.name for p in folder.iterdir()) == [".config.json.tmp.orig", "config.json"]


@pytest.mark.parametrize("kind", ["fifo", "link to /dev/zero", "folder"])
def test_a_store_that_is_no_regular_file_is_refused_at_once(tool, kind):
    store = tool.install_dir / "toolchains" / "toolchains.json"
    store.parent.mkdir(parents=True)
    if kind == "fifo":
        os.mkfifo(store)
    elif kind == "folder":
        store.mkdir()
    else:
        store.symlink_to("/dev/zero")
    # A FIFO would hold the run for ever and /dev/zero would fill the memory: the time limit only keeps
    # a broken build from hanging the suite.
    for args in (["list"], ["list", "--list-by", "identifier"]):
        proc = tool.run(*args, "--install-dir", tool.install_dir, timeout=60)
        assert proc.returncode == 1, proc
        message = b"Is a directory (os error 21)" if kind == "folder" else b"not a regular file"
        assert proc.stderr == (b"Error: Failed to open & lock toolchains.json\n\nCaused by:\n"
                               b"    Failed to open file: " + message + b"\n")
    assert os.path.lexists(store)


def test_no_temporary_file_outlives_killed_saves(tool):
    import random
    import signal
    import subprocess
    import time

    from conftest import BINARY

    folder = config_file(tool).parent
    rng = random.Random(8)
    for i in range(200):
        proc = subprocess.Popen([BINARY, "config", "--set", f"install-dir=/srv/tc{i}"], env=tool.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, 0.01))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    tool.run("config", "--set", "install-dir=/srv/last", check=0)
    assert sorted(p.name for p in folder.iterdir()) == ["config.json"]
    assert config_file(tool).read_bytes() == b'{\n  "install_dir": "/srv/last"\n}'
