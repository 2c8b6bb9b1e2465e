"""Toolchains far deeper than a process has descriptors: an archive made by GNU tar with a chain of 1,100
folders is installed and uninstalled under `ulimit -n 1024`, and a failed install of it leaves nothing.
With the stopping points of a test build, a folder moved away in the middle of a removal shows that the
removal never climbs out of the tree it removes."""

import json
import os
import random
import resource
import subprocess

import pytest

from conftest import BINARY, TEST_HOOKS
from test_crash import kill, resume, stop_at
from test_install import BUNDLE, current_name, left_in_tmp, manifest, records, toolchains

DEPTH = 1100
DESCRIPTORS = 1024


def limited_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTORS, DESCRIPTORS))


def deep_archive(tool, depth=DEPTH, with_manifest=True, big_tail=False):
    """A toolchain archive of GNU tar holding a chain of `depth` folders "d", each with a file; with
    `big_tail`, a large file of random bytes last, to cut the archive inside of."""
    source = tool.tmp / "source"
    source.mkdir()
    level = source
    for i in range(depth):
        level = level / "d"
        level.mkdir()
        (level / "f").write_text(str(i))
    (level / "leaf").write_text("the bottom")
    (source / "environment.json").write_text(json.dumps({"env_vars": []}))
    members = ["environment.json", "d"]
    if with_manifest:
        (source / "manifest.json").write_text(json.dumps(manifest("v1.0", BUNDLE)))
        members.insert(0, "manifest.json")
    if big_tail:
        (source / "tail.bin").write_bytes(random.Random(7).randbytes(4 << 20))
        members.append("tail.bin")
    archive = tool.tmp / current_name(BUNDLE)
    subprocess.run(["tar", "-C", str(source), "-czf", str(archive), *members], check=True)
    subprocess.run(["rm", "-rf", str(source)], check=True)
    return archive


@pytest.fixture(autouse=True)
def remove_deep_trees(tool):
    """Removes what a failed test may leave of a deep tree, which the recursive clean-up of pytest's
    temporary folders could not."""
    yield
    subprocess.run(["rm", "-rf", str(tool.install_dir), str(tool.tmp / "source")], check=True)


def run(tool, *args, **popen):
    return subprocess.run([BINARY, *map(str, args)], env=tool.env, capture_output=True, timeout=300, **popen)


def install(tool, archive, **popen):
    return run(tool, "install", "--install-dir", tool.install_dir, "--toolchain-bundle", archive,
               "--skip-cmake-registration", **popen)


def uninstall(tool, **popen):
    return run(tool, "uninstall", "--install-dir", tool.install_dir, "--tvx-version", "v1.0", **popen)


def test_a_deep_toolchain_installs_and_uninstalls_under_a_descriptor_limit(tool):
    archive = deep_archive(tool)
    installed = install(tool, archive, preexec_fn=limited_descriptors)
    assert (installed.returncode, installed.stderr) == (0, b"")
    folder = toolchains(tool) / BUNDLE
    assert folder.joinpath(*["d"] * DEPTH, "leaf").read_text() == "the bottom"

    removed = uninstall(tool, preexec_fn=limited_descriptors)
    assert (removed.returncode, removed.stderr) == (0, b"")
    assert not folder.exists() and records(tool) == []
    assert left_in_tmp(tool) == []


@pytest.mark.parametrize("broken", ["cut_short", "no_manifest"])
def test_a_failed_install_of_a_deep_tree_leaves_nothing(tool, broken):
    if broken == "cut_short":
        archive = deep_archive(tool, big_tail=True)
        archive.write_bytes(archive.read_bytes()[:-(1 << 20)])
        error = ("Error: Failed to unpack toolchain bundle\n\nCaused by:\n    0: Failed to unpack entry \"tail.bin\"\n"
                 "    1: unexpected end of gzip data\n")
    else:
        archive = deep_archive(tool, with_manifest=False)
        error = ("Error: Failed to read manifest of installed toolchain\n\nCaused by:\n"
                 "    0: Failed to open file for reading the toolchain manifest\n"
                 "    1: No such file or directory (os error 2)\n")
    proc = install(tool, archive, preexec_fn=limited_descriptors)
    assert (proc.returncode, proc.stderr.decode()) == (1, error)
    assert records(tool) == []
    assert left_in_tmp(tool) == []
    assert not (toolchains(tool) / BUNDLE).exists()


@pytest.mark.skipif(not TEST_HOOKS, reason="the binary was built without its test stopping points")
def test_a_removal_whose_folder_is_moved_away_meanwhile_never_leaves_its_tree(tool):
    """The removal is stopped where it climbs back into a folder whose handle it gave up; the folder it has
    just emptied is then moved into another one. Climbing through ".." would lead into that other
    folder, whose files must survive."""
    archive = deep_archive(tool, depth=100)
    assert install(tool, archive).returncode == 0
    # Deeper than the toolchain, so that a removal that did climb out would still end inside the test's
    # own folder.
    outside = tool.tmp.joinpath("sandbox", *["s"] * 128, "outside")
    outside.mkdir(parents=True)
    (outside / "precious").write_text("mine")

    remover = stop_at(tool, [BINARY, "uninstall", "--install-dir", str(tool.install_dir), "--tvx-version", "v1.0"],
                      "remove_tree.climb")
    try:
        (held,) = [p for p in (tool.install_dir / "tmp").iterdir() if p.is_dir()]
        deepest = held / "delete_me"
        while (deepest / "d").is_dir():
            deepest = deepest / "d"
        assert list(deepest.iterdir()) == []
        os.rename(deepest, outside / "moved")
    except BaseException:
        kill(remover)
        raise
    assert resume(remover) == 0, remover.err_path.read_bytes()
    assert sorted(p.name for p in outside.iterdir()) == ["moved", "precious"]
    assert (outside / "precious").read_text() == "mine"
    assert not (toolchains(tool) / BUNDLE).exists() and records(tool) == []
    assert left_in_tmp(tool) == []
