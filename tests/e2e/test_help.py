"""The help subcommand when the documentation's markdown file is missing, unreadable or not UTF-8."""

import os

import pytest

TOOL = "quendal-toolchain-manager"
FAILED_READ = b"Error: Failed to read in documentation from markdown file\n\nCaused by:\n    "


def markdown_file(tool):
    return tool.home / "share" / "doc" / TOOL / "md" / "index.md"


def lay_out(tool, kind):
    """Puts `kind` where the markdown file belongs: a folder, bytes that are not UTF-8, or nothing."""
    path = markdown_file(tool)
    path.parent.mkdir(parents=True)
    if kind == "folder":
        path.mkdir()
    elif kind == "not utf-8":
        path.write_bytes(b"# Docs\n\xff\xfe\n")
    elif kind == "unreadable":
        path.write_bytes(b"# Docs\n")
        path.chmod(0)
    elif kind == "failing read":
        # A regular file whose reading fails even for root.
        path.symlink_to("/proc/self/mem")
    return path


@pytest.mark.parametrize("kind, cause", [
    ("folder", b"not a regular file\n"),
    ("not utf-8", b"stream did not contain valid UTF-8\n"),
    ("failing read", b"Input/output error (os error 5)\n"),
    pytest.param("unreadable", b"Permission denied (os error 13)\n",
                 marks=pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")),
])
@pytest.mark.parametrize("json_option", [[], ["--json"]])
def test_markdown_that_cannot_be_read(tool, kind, cause, json_option):
    lay_out(tool, kind)
    proc = tool.run(*json_option, "help", "--text", check=1)
    assert proc.stdout == b""
    assert proc.stderr == FAILED_READ + cause


def test_missing_markdown(tool):
    proc = tool.run("help", "--text", check=1)
    assert proc.stdout == b""
    assert proc.stderr == f"Error: No doc for {TOOL} available at path {markdown_file(tool)}\n".encode()


@pytest.mark.parametrize("kind", ["folder", "not utf-8"])
def test_path_only_needs_the_file_to_be_there(tool, kind):
    path = lay_out(tool, kind)
    proc = tool.run("help", "--text", "--path", check=0)
    assert proc.stdout == f"{path}\n".encode()
    assert proc.stderr == b""


def test_readable_markdown_is_printed_whole(tool):
    path = markdown_file(tool)
    path.parent.mkdir(parents=True)
    text = "# Docs\n\nDé\u0301jà vu \u2014 \U0001F600\n".encode()
    path.write_bytes(text)
    assert tool.run("help", "--text", check=0).stdout == text + b"\n"
