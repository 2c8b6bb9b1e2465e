"""Logging as a user meets it: text that is not UTF-8 in the log, and where the log file lands."""

import json
import os
import stat

import pytest

REPLACEMENT = "\ufffd"


def json_values(stdout):
    """Every JSON value of the stream (JSON lines or pretty JSON), decoded strictly as UTF-8."""
    text = stdout.decode("utf-8")
    decoder = json.JSONDecoder()
    values, at = [], 0
    while True:
        while at < len(text) and text[at] in " \r\n\t":
            at += 1
        if at == len(text):
            return values
        value, at = decoder.raw_decode(text, at)
        values.append(value)


def bad_dir(tool):
    """An install directory whose name holds a byte that is not UTF-8."""
    return os.fsencode(tool.tmp) + b"/\xffdir"


class TestTextThatIsNotUtf8:
    @pytest.mark.parametrize("mode", ["--json", "--json-pretty"])
    @pytest.mark.parametrize("existing, level, logged", [
        # A missing store folder is reported at trace level, an existing one at info level.
        (False, "trace", "Root directory {}/toolchains not found, assuming no toolchains are installed"),
        (True, "info", "Retrieving toolchains from file {}/toolchains/toolchains.json"),
    ], ids=["missing-store", "existing-store"])
    def test_the_json_stream_shows_replacement_characters(self, tool, mode, existing, level, logged):
        install_dir = bad_dir(tool)
        if existing:
            os.makedirs(install_dir + b"/toolchains")
        proc = tool.run(mode, "--log-output", "stdout", "--log-level", level, "list", "--install-dir",
                        os.fsdecode(install_dir), check=0)
        assert proc.stderr == b""
        values = json_values(proc.stdout)
        assert values[-1]["type"] == "info"
        messages = [v["data"]["message"] for v in values if v["type"] == "log"]
        shown = str(tool.tmp) + "/" + REPLACEMENT + "dir"
        assert logged.format(shown) in messages
        assert any(m.endswith(f"invoked with {mode} --log-output stdout --log-level {level} list --install-dir "
                              f"{shown} ") for m in messages)
        assert tool.logs() == []

    def test_the_file_and_the_stream_carry_the_same_text(self, tool):
        proc = tool.run("--json", "--log-output", "file", "--log-output", "stdout", "--log-level", "trace",
                        "list", "--install-dir", os.fsdecode(bad_dir(tool)), env={"QUENDAL_LOG_PREFIX": "both"},
                        check=0)
        streamed = [v["data"]["message"] for v in json_values(proc.stdout) if v["type"] == "log"]
        lines = (tool.home / "logs" / "both-quendal-toolchain-manager.txt").read_bytes().decode("utf-8")
        in_file = [line.split(" - ", 1)[1] for line in lines.splitlines()]
        assert in_file == streamed
        assert any(REPLACEMENT + "dir/toolchains" in m for m in in_file)
        assert b"\xff" not in lines.encode()

    def test_the_file_alone_shows_replacement_characters(self, tool):
        install_dir = bad_dir(tool)
        os.makedirs(install_dir + b"/toolchains")
        tool.run("list", "--install-dir", os.fsdecode(install_dir), env={"QUENDAL_LOG_PREFIX": "file"}, check=0)
        text = (tool.home / "logs" / "file-quendal-toolchain-manager.txt").read_bytes().decode("utf-8")
        assert f"INFO - Retrieving toolchains from file {tool.tmp}/{REPLACEMENT}dir/toolchains/toolchains.json\n" in text


class TestLogFilePlace:
    @pytest.mark.parametrize("prefix, place", [
        ("sub/dir/p", "sub/dir/p"),
        ("/abs", "abs"),
        ("../../x", "x"),
        ("../../../../../x", "x"),
        ("/../x", "x"),
        ("a/../../b", "a/b"),
        ("./x", "x"),
        ("a//b/./c", "a/b/c"),
        ("../", ""),
        ("..", ".."),
        ("", ""),
    ])
    def test_the_file_stays_in_logs(self, tool, prefix, place):
        # A home deep enough that these prefixes, had they climbed, would still land in the scratch folder.
        home = tool.tmp / "a" / "b" / "c" / "home"
        logs = home / "logs"
        for _ in range(2):
            tool.run("--version", env={"QUENDAL_HOME": str(home), "QUENDAL_LOG_PREFIX": prefix}, check=0)
        expected = logs / (place + "-quendal-toolchain-manager.txt")
        assert expected.read_text().count("invoked with --version \n") == 2
        assert stat.S_IMODE(expected.stat().st_mode) == 0o600
        for path in sorted(tool.tmp.rglob("*")):
            if path in (logs, *logs.parents):
                continue
            assert logs in path.parents, path
            if path.is_dir():
                assert stat.S_IMODE(path.stat().st_mode) == 0o700, path
            else:
                assert path == expected
