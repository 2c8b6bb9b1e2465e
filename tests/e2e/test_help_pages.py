"""Every help page (`-h` and `--help` of the tool and of each subcommand) and the `--json-args` description,
byte for byte against the files kept in golden/. QTM_UPDATE_GOLDEN=1 rewrites the files from the binary
instead, for a change of a text that is meant."""

import os
from pathlib import Path

import pytest

GOLDEN = Path(__file__).parent / "golden"
UPDATE = os.environ.get("QTM_UPDATE_GOLDEN") == "1"

COMMANDS = [[], ["config"], ["list"], ["search"], ["launch"], ["env"], ["install"], ["uninstall"], ["help"]]
PAGES = [(words + [flag], "-".join(words or ["top"]) + ("-h" if flag == "-h" else "-help") + ".txt")
         for words in COMMANDS for flag in ("-h", "--help")]


def check(data, name):
    path = GOLDEN / name
    if UPDATE:
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(data)
    assert data == path.read_bytes(), name


@pytest.mark.parametrize("args, name", PAGES, ids=[name for _, name in PAGES])
def test_help_page(tool, args, name):
    proc = tool.run(*args, check=0)
    assert proc.stderr == b""
    check(proc.stdout, name)


def test_an_alias_shows_its_subcommand_page(tool):
    for flag, name in (("-h", "uninstall-h.txt"), ("--help", "uninstall-help.txt")):
        check(tool.run("remove", flag, check=0).stdout, name)


def test_help_page_with_the_log_variable(tool):
    proc = tool.run("--help", env={"QUENDAL_LOG": "warn"}, check=0)
    check(proc.stdout, "top-help-quendal-log.txt")


@pytest.mark.parametrize("extra", [[], ["--json"]])
def test_json_args(tool, extra):
    proc = tool.run(*extra, "--json-args", check=0)
    assert proc.stderr == b""
    check(proc.stdout, "json-args.json")
