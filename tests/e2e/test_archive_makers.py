"""`install --toolchain-bundle` on archives that real tools make: GNU tar in each of its formats, bsdtar,
busybox tar, pigz, bgzip, and tar streams cut into parts that are gzipped one by one and joined, as
`gzip -c part >> archive.tar.gz` does. Each installs with every file, mode and link that `tar -xzf` gives;
an archive whose later gzip member is cut short or corrupt, or that ends in garbage, fails as gzip refuses
it and records nothing."""

import io
import json
import os
import random
import stat
import subprocess
import tarfile

import pytest

from test_install import BUNDLE, current_name, install, left_in_tmp, manifest, messages, records, toolchains

NO_INDEX = "file:///nonexistent/index.json"
BIG = "lib/big.bin"


def make_tree(root, long_names=True):
    """A toolchain folder with its manifest and environment, programs, files of several modes, an empty
    file, a large incompressible one (many read blocks, several bgzip blocks), links, and, where the format
    can hold it, a path longer than 100 bytes; and enough small headers in a few folders that the entries
    after them are written by the unpacking's writing threads, a hard link and a link to a header among
    them."""
    files = {
        "manifest.json": (json.dumps(manifest("v1.0", BUNDLE)).encode(), 0o644),
        "environment.json": (json.dumps({"env_vars": []}).encode(), 0o644),
        "bin/tool": (b"#!/bin/sh\necho tool\n", 0o755),
        BIG: (random.Random(7).randbytes(1_500_000), 0o644),
        "lib/words.txt": (b"".join(b"word %d\n" % (i % 977) for i in range(40_000)), 0o640),
        "share/readme": (b"read only\n", 0o444),
        "share/private": (b"owner only\n", 0o600),
        "share/empty": (b"", 0o644),
    }
    if long_names:
        files["share/" + "d" * 60 + "/" + "f" * 80] = (b"a long path\n", 0o644)
    for i in range(200):
        files[f"include/h{i % 8}/f{i}.h"] = (b"#define F%d %d\n" % (i, i) * (i % 5), (0o644, 0o444, 0o755)[i % 3])
    for name, (data, mode) in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        path.chmod(mode)
    (root / "lib").chmod(0o750)
    os.symlink("big.bin", root / "lib/link")
    os.link(root / "bin/tool", root / "bin/same-tool")
    os.link(root / "include/h3/f3.h", root / "share/same-header")
    os.symlink("../include/h1/f1.h", root / "share/header-link")
    # Times of the past, one apart, so that a time left unset shows.
    for n, (parent, dirs, names) in enumerate(os.walk(root, topdown=False)):
        for m, name in enumerate(names + dirs):
            when = 1_600_000_000 + 1000 * n + m
            os.utime(os.path.join(parent, name), (when, when), follow_symlinks=False)
    return root


def tree_of(root, folder_times=True):
    """Every entry below `root` but the program's own `.manager-version`: relative path to its kind, mode,
    modification time in whole seconds (for files, and folders unless `folder_times` is false) and bytes
    or link target."""
    found = {}
    for parent, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, root)
            if relative == ".manager-version":
                continue
            info = os.lstat(path)
            mode = stat.S_IMODE(info.st_mode)
            if stat.S_ISLNK(info.st_mode):
                found[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                found[relative] = ("dir", oct(mode), int(info.st_mtime) if folder_times else None)
            else:
                with open(path, "rb") as f:
                    found[relative] = ("file", oct(mode), int(info.st_mtime), f.read())
    return found


def run(argv, stdin=None):
    return subprocess.run(argv, input=stdin, capture_output=True, check=True, timeout=120).stdout


def tar_stream(tree, fmt="gnu"):
    return run(["tar", f"--format={fmt}", "--sort=name", "--owner=0", "--group=0", "-cf", "-", "-C", str(tree),
                "."])


def gzip(data):
    return run(["gzip", "-c"], data)


def entry_offsets(stream):
    """Where each entry's header begins in the tar `stream`, and where its data begins, by name."""
    with tarfile.open(fileobj=io.BytesIO(stream)) as archive:
        return {m.name.removeprefix("./"): (m.offset, m.offset_data) for m in archive.getmembers()}


def in_parts(stream, *cuts):
    """`stream` cut at `cuts`, each part gzipped on its own, the members joined."""
    bounds = [0, *cuts, len(stream)]
    return b"".join(gzip(stream[start:end]) for start, end in zip(bounds, bounds[1:]))


def gnu_tar(fmt):
    def make(tree, out):
        run(["tar", f"--format={fmt}", "--sort=name", "-czf", str(out), "-C", str(tree), "."])
    make.long_names = fmt != "v7"
    return make


def maker(build, long_names=True):
    """A maker that writes `build(tree)`, the archive's bytes."""
    def make(tree, out):
        out.write_bytes(build(tree))
    make.long_names = long_names
    return make


def command(*argv):
    def make(tree, out):
        run([*argv, str(out), "-C", str(tree), "."])
    make.long_names = True
    return make


def cut_before_big(tree):
    stream = tar_stream(tree)
    return in_parts(stream, entry_offsets(stream)[BIG][0])


def cut_after_the_manifest(tree):
    stream = tar_stream(tree)
    return in_parts(stream, entry_offsets(stream)["share"][0])


def cut_inside_big(tree):
    stream = tar_stream(tree)
    return in_parts(stream, entry_offsets(stream)[BIG][1] + 100_000)


def cut_every_block(tree):
    # Members much smaller than a read of the file, most of them cut inside an entry.
    stream = tar_stream(tree)
    return in_parts(stream, *range(10_000, len(stream), 10_000))


MAKERS = {
    "gnu-tar-gnu": gnu_tar("gnu"),
    "gnu-tar-posix": gnu_tar("posix"),
    "gnu-tar-ustar": gnu_tar("ustar"),
    "gnu-tar-v7": gnu_tar("v7"),
    "gnu-tar-oldgnu": gnu_tar("oldgnu"),
    "bsdtar": command("bsdtar", "-czf"),
    "bsdtar-pax": command("bsdtar", "--format=pax", "-czf"),
    "busybox-tar": command("busybox", "tar", "-czf"),
    "pigz": maker(lambda tree: run(["pigz", "-c", "-p", "4", "-b", "128"], tar_stream(tree))),
    "pigz-independent": maker(lambda tree: run(["pigz", "-c", "--independent", "-b", "32"], tar_stream(tree))),
    "pigz-i-best": maker(lambda tree: run(["pigz", "-c", "-i", "-9"], tar_stream(tree))),
    "bgzip": maker(lambda tree: run(["bgzip", "-c"], tar_stream(tree))),
    "members-cut-at-an-entry-boundary": maker(cut_before_big),
    "members-cut-after-the-manifest": maker(cut_after_the_manifest),
    "members-cut-inside-an-entry": maker(cut_inside_big),
    "members-of-10000-bytes": maker(cut_every_block),
    "an-empty-first-member": maker(lambda tree: gzip(b"") + cut_before_big(tree)),
    "zero-padding-after-the-last-member": maker(lambda tree: cut_inside_big(tree) + bytes(10240)),
}


@pytest.mark.parametrize("name", MAKERS)
def test_an_archive_made_by_a_real_tool_installs_whole(tool, name):
    make = MAKERS[name]
    tree = make_tree(tool.tmp / "tree", long_names=make.long_names)
    archive = tool.tmp / current_name(BUNDLE)
    make(tree, archive)
    # What tar makes of it, with the modes it holds whoever runs it (the times of its folders aside: GNU tar
    # leaves some of bsdtar's as the time of the unpacking).
    unpacked_by_tar = tool.tmp / "by-tar"
    unpacked_by_tar.mkdir()
    run(["tar", "-xzf", str(archive), "-C", str(unpacked_by_tar), "--no-same-owner", "--same-permissions"])
    assert tree_of(unpacked_by_tar, folder_times=False) == tree_of(tree, folder_times=False)

    proc = install(tool, NO_INDEX, "--toolchain-bundle", archive, "--json", "--skip-cmake-registration")
    assert (proc.returncode, proc.stderr) == (0, b"")
    folder = toolchains(tool) / BUNDLE
    assert tree_of(folder) == tree_of(tree)
    assert os.stat(folder / "bin/tool").st_ino == os.stat(folder / "bin/same-tool").st_ino
    assert os.stat(folder / "include/h3/f3.h").st_ino == os.stat(folder / "share/same-header").st_ino
    assert records(tool) == [{"identifier": {"bundle_id": BUNDLE}, "tvx_versions": ["v1.0"]}]
    progress = [m[2][0] for m in messages(proc.stdout) if m[:2] == ["task_progress", "unpack_toolchain"]]
    assert progress[-1] == 100 and progress == sorted(progress)
    assert left_in_tmp(tool) == []


def flip(data, at):
    data = bytearray(data)
    data[at] ^= 0x55
    return bytes(data)


def broken(tree):
    """The tar stream of `tree` in three members: up to the large entry, the rest of the entries, and the
    end-of-archive blocks. Gives the three members."""
    stream = tar_stream(tree)
    big_start = entry_offsets(stream)[BIG][0]
    # The end-of-archive blocks: what follows the last entry's data, padded to a whole record.
    with tarfile.open(fileobj=io.BytesIO(stream)) as archive:
        last = archive.getmembers()[-1]
        end = last.offset_data + (last.size + 511) // 512 * 512
    return gzip(stream[:big_start]), gzip(stream[big_start:end]), gzip(stream[end:])


UNPACK = "Error: Failed to unpack toolchain bundle\n\nCaused by:\n"
ITERATE = UNPACK + "    0: Failed to iterate over toolchain tarball archive\n"
BROKEN = {
    # The large entry's data ends too soon.
    "a-later-member-cut-short": (
        lambda first, rest, end: first + rest[: len(rest) * 6 // 10],
        UNPACK + f'    0: Failed to unpack entry "{BIG}"\n    1: unexpected end of gzip data\n'),
    "a-later-member-with-a-wrong-crc": (
        lambda first, rest, end: first + rest + flip(end, len(end) - 8),
        ITERATE + "    1: gzip checksum mismatch\n"),
    "a-later-member-with-a-wrong-length": (
        lambda first, rest, end: first + rest + flip(end, len(end) - 1),
        ITERATE + "    1: gzip checksum mismatch\n"),
    # A first deflate block of the reserved type 3.
    "a-later-member-with-corrupt-deflate-data": (
        lambda first, rest, end: first + rest[:10] + b"\x07" + rest[11:] + end,
        ITERATE + "    1: corrupt deflate data\n"),
    "a-later-member-with-reserved-flags": (
        lambda first, rest, end: first + rest[:3] + bytes([rest[3] | 0x20]) + rest[4:] + end,
        ITERATE + "    1: invalid gzip header\n"),
    "garbage-after-the-last-member": (
        lambda first, rest, end: first + rest + end + b"\n#!/bin/sh\n",
        ITERATE + "    1: trailing garbage after gzip data\n"),
    "a-member-after-zero-padding": (
        lambda first, rest, end: first + bytes(512) + rest + end,
        ITERATE + "    1: trailing garbage after gzip data\n"),
}


@pytest.mark.parametrize("name", BROKEN)
def test_an_archive_with_a_broken_later_member_fails_and_records_nothing(tool, name):
    join, error = BROKEN[name]
    members = broken(make_tree(tool.tmp / "tree"))
    assert run(["gzip", "-t"], b"".join(members)) == b""
    archive = tool.tmp / current_name(BUNDLE)
    archive.write_bytes(join(*members))
    # gzip refuses it too, or warns and stops there.
    assert subprocess.run(["gzip", "-t"], input=archive.read_bytes(), capture_output=True).returncode != 0

    proc = install(tool, NO_INDEX, "--toolchain-bundle", archive, "--skip-cmake-registration")
    assert (proc.returncode, proc.stderr.decode()) == (1, error)
    assert records(tool) == []
    assert left_in_tmp(tool) == []
    left = sorted(p.name for p in toolchains(tool).iterdir()) if toolchains(tool).exists() else []
    assert left in ([], ["toolchains.json"])
