"""Start-up as a user meets it: the shared actions, the version record, the log file, the end of a run."""

import json
import os
import re
import stat
import subprocess

import pytest

from conftest import BINARY

LICENSE = ("The license info for quendal-toolchain-manager can be found at: "
           "https://downloads.talvix.example/.pc-tools/quendal/license.txt\n")


def test_no_arguments_prints_the_short_help(tool):
    proc = tool.run(check=0)
    assert b"Usage: quendal toolchain-manager" in proc.stdout
    assert proc.stderr == b""
    # The configuration was looked for before the help was printed.
    assert (tool.home / "config" / "quendal-toolchain-manager").is_dir()


def test_short_and_long_help(tool):
    short = tool.run("-h", check=0).stdout
    long = tool.run("--help", check=0).stdout
    assert b"Usage: quendal toolchain-manager" in short
    assert len(long) > len(short)
    assert b"See the `help` subcommand for more viewing options." in long
    assert b"See the `help` subcommand" not in short


def test_changelog_prints_the_newest_entry_only(tool):
    out = tool.run("--changelog", check=0).stdout
    assert out.startswith(b"#### 2023-10-30: Version 0.14.1\r\n\r\n##### Added\r\n\r\n* ")
    assert out.endswith(b"\r\n\r\n")
    assert b"0.14.0" not in out


def test_full_changelog(tool):
    out = tool.run("--changelog-full", check=0).stdout
    assert out.startswith(b"### quendal-toolchain-manager\r\n\r\n#### 2023-10-30: Version 0.14.1\r\n")
    assert out.endswith(b"#### 2023-06-05: Version 0.13.0\r\n\r\nFirst public release\r\n\r\n\n")
    headings = re.findall(rb"^#### (\S+): Version (\S+)\r$", out, re.M)
    assert [v for _, v in headings] == [b"0.14.1", b"0.14.0", b"0.13.3", b"0.13.2", b"0.13.1", b"0.13.0"]


@pytest.mark.parametrize("args", [("--license",), ("--license", "--skip-overhead")])
def test_license_line(tool, args):
    proc = tool.run(*args, check=0)
    assert proc.stdout == LICENSE.encode()


@pytest.mark.parametrize("args, wins", [
    (("--changelog", "--license"), "changelog"),
    (("--license", "help", "--path"), "help"),
    (("--help-extended", "--license"), "help"),
])
def test_first_matching_action_wins(tool, args, wins):
    docs = tool.home / "share" / "doc" / "quendal-toolchain-manager"
    (docs / "html").mkdir(parents=True)
    (docs / "html" / "index.html").write_text("<html></html>")
    fake_bin = tool.tmp / "bin"
    fake_bin.mkdir()
    opener = fake_bin / "xdg-open"
    opener.write_text("#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n")
    opener.chmod(0o755)
    proc = tool.run(*args, env={"PATH": f"{fake_bin}:{os.environ['PATH']}"}, check=0)
    if wins == "changelog":
        assert proc.stdout.startswith(b"#### 2023-10-30")
    else:
        assert b"license" not in proc.stdout


class TestHelpSubcommand:
    def _docs(self, tool):
        docs = tool.home / "share" / "doc" / "quendal-toolchain-manager"
        (docs / "html").mkdir(parents=True)
        (docs / "md").mkdir(parents=True)
        (docs / "html" / "index.html").write_text("<html>docs</html>")
        (docs / "md" / "index.md").write_bytes(b"# Docs\n\ntext\n")
        return docs

    def test_path(self, tool):
        docs = self._docs(tool)
        assert tool.run("help", "--path", check=0).stdout == f"{docs / 'html' / 'index.html'}\n".encode()
        assert tool.run("help", "--text", "--path", check=0).stdout == f"{docs / 'md' / 'index.md'}\n".encode()

    def test_markdown_text_also_in_json_mode(self, tool):
        self._docs(tool)
        assert tool.run("help", "--text", check=0).stdout == b"# Docs\n\ntext\n\n"
        assert tool.run("--json", "help", "--text", check=0).stdout == b"# Docs\n\ntext\n\n"

    def test_browser_gets_a_file_url(self, tool):
        docs = self._docs(tool)
        fake_bin = tool.tmp / "bin"
        fake_bin.mkdir()
        opener = fake_bin / "xdg-open"
        opener.write_text("#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n")
        opener.chmod(0o755)
        env = {"PATH": f"{fake_bin}:{os.environ['PATH']}"}
        tool.run("help", env=env, check=0)
        assert (fake_bin / "opened").read_text() == f"file://{docs / 'html' / 'index.html'}\n"
        (fake_bin / "opened").unlink()
        tool.run("--help-extended", env=env, check=0)
        assert (fake_bin / "opened").exists()

    def test_missing_documentation(self, tool):
        proc = tool.run("help", "--path", check=1)
        expected = tool.home / "share" / "doc" / "quendal-toolchain-manager" / "html" / "index.html"
        assert proc.stderr == f"Error: No doc for quendal-toolchain-manager available at path {expected}\n".encode()
        assert proc.stdout == b""

    def test_failing_browser(self, tool):
        self._docs(tool)
        proc = tool.run("help", env={"PATH": str(tool.tmp / "nowhere")}, check=1)
        assert proc.stderr.startswith(b"Error: IO error\n\nCaused by:\n    ")


VERSION_KEYS = ["build_timestamp", "classification", "commit_date", "commit_hash", "dependencies", "host",
                "name", "version"]


class TestVersion:
    def test_text(self, tool):
        out = tool.run("--version", check=0).stdout.decode()
        lines = out.split("\n")
        assert re.fullmatch(r"quendal-toolchain-manager 0\.14\.1 \([0-9a-f]{7} \d{4}-\d\d-\d\d\)", lines[0])
        assert re.fullmatch(r"commit-hash: [0-9a-f]{40}", lines[1])
        assert lines[0].split("(")[1][:7] == lines[1].split(": ")[1][:7]
        assert re.fullmatch(r"commit-date: \d{4}-\d\d-\d\d", lines[2])
        assert lines[3] == "host: x86_64-unknown-linux-gnu" or lines[3] == "host: aarch64-unknown-linux-gnu"
        assert re.fullmatch(r"build-timestamp: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", lines[4])
        assert lines[5] == "classification: xol-external"
        assert lines[6:] == ["", ""]  # the record's own last line feed, then the output's

    def test_json_forms(self, tool):
        line = tool.run("--json", "--version", check=0).stdout
        assert line.endswith(b"}\n") and line.count(b"\n") == 1
        assert line.startswith(b'{"type":"info","data":{"build_timestamp":')
        message = json.loads(line)
        assert list(message["data"]) == VERSION_KEYS
        assert message["data"]["dependencies"] is None
        assert message["data"]["name"] == "quendal-toolchain-manager"
        bare = tool.run("--json", "--skip-overhead", "--version", check=0).stdout
        assert json.loads(bare) == message["data"]
        assert bare.startswith(b'{"build_timestamp":')
        pretty = tool.run("--json-pretty", "--version", check=0).stdout.decode()
        assert pretty.startswith('{\n  "type": "info",\n  "data": {\n    "build_timestamp": ')
        assert pretty.endswith("\n  }\n}\n")

    def test_version_reads_no_configuration(self, tool):
        tool.run("--version", check=0)
        assert not (tool.home / "config").exists()


class TestLogging:
    def test_invocation_line_in_the_log_file(self, tool):
        tool.run("--version", env={"QUENDAL_LOG_PREFIX": "run1"}, check=0)
        log = tool.home / "logs" / "run1-quendal-toolchain-manager.txt"
        text = log.read_text()
        assert re.fullmatch(
            r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] \[quendal-toolchain-manager\] INFO - "
            r"quendal-toolchain-manager \(version = 0\.14\.1, platform = \S+\) invoked with --version \n", text)
        assert stat.S_IMODE(log.stat().st_mode) == 0o600
        assert stat.S_IMODE((tool.home / "logs").stat().st_mode) == 0o700

    def test_default_file_name_and_appending(self, tool):
        tool.run("--license", check=0)
        tool.run("--license", check=0)
        files = tool.logs()
        assert len(files) == 2
        for f in files:
            assert re.fullmatch(r"\d{8}-T\d{6}\.\d{9}UTC-[0-9a-f]{32}-quendal-toolchain-manager\.txt", f.name)
        tool.run("--license", env={"QUENDAL_LOG_PREFIX": ""}, check=0)
        tool.run("--license", env={"QUENDAL_LOG_PREFIX": ""}, check=0)
        shared = tool.home / "logs" / "-quendal-toolchain-manager.txt"
        assert shared.read_text().count("invoked with --license \n") == 2

    @pytest.mark.parametrize("level", ["warn", "error", "off", "WARN"])
    def test_quiet_levels_write_no_invocation_line(self, tool, level):
        tool.run("--log-level", level, "--license", env={"QUENDAL_LOG_PREFIX": "q"}, check=0)
        assert (tool.home / "logs" / "q-quendal-toolchain-manager.txt").read_text() == ""

    def test_level_from_the_environment(self, tool):
        tool.run("--license", env={"QUENDAL_LOG_PREFIX": "q", "QUENDAL_LOG": "error"}, check=0)
        assert (tool.home / "logs" / "q-quendal-toolchain-manager.txt").read_text() == ""
        tool.run("--log-level", "info", "--license", env={"QUENDAL_LOG_PREFIX": "q", "QUENDAL_LOG": "error"}, check=0)
        assert "invoked with" in (tool.home / "logs" / "q-quendal-toolchain-manager.txt").read_text()

    def test_log_records_in_the_json_stream(self, tool):
        out = tool.run("--json", "--log-output", "stdout", "--version", check=0).stdout.decode().splitlines()
        log, info = json.loads(out[0]), json.loads(out[1])
        assert log["type"] == "log" and list(log) == ["type", "data"]
        assert list(log["data"]) == ["level", "message", "timestamp"]
        assert log["data"]["level"] == "INFO"
        assert log["data"]["message"].endswith("invoked with --json --log-output stdout --version ")
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", log["data"]["timestamp"])
        assert info["type"] == "info"
        assert tool.logs() == []

    def test_both_outputs_and_skip_overhead(self, tool):
        out = tool.run("--json", "--log-output", "file", "--log-output", "stdout", "--version",
                       env={"QUENDAL_LOG_PREFIX": "b"}, check=0).stdout.decode().splitlines()
        assert [json.loads(l)["type"] for l in out] == ["log", "info"]
        assert "invoked with" in (tool.home / "logs" / "b-quendal-toolchain-manager.txt").read_text()
        bare = tool.run("--json", "--skip-overhead", "--log-output", "stdout", "--version", check=0).stdout
        assert bare.count(b"\n") == 1 and json.loads(bare)["name"] == "quendal-toolchain-manager"

    def test_home_that_cannot_be_created(self, tool):
        blocker = tool.tmp / "file"
        blocker.write_text("x")
        proc = tool.run("--license", env={"QUENDAL_HOME": str(blocker / "home")}, check=1)
        assert proc.stdout == b""
        assert proc.stderr.startswith(b"Error: Error occured when instantiating logger\n\nCaused by:\n")
        assert b"Not a directory (os error 20)" in proc.stderr


def test_closed_standard_output_ends_with_status_one(tool):
    read_end, write_end = os.pipe()
    os.close(read_end)
    env = dict(tool.env)
    for args in (["--license"], ["--json", "--version"], ["--changelog"]):
        proc = subprocess.run([BINARY, *args], env=env, stdout=write_end, stderr=subprocess.PIPE, timeout=60)
        assert proc.returncode == 1, args
        assert proc.stderr.startswith(b"Error: "), proc.stderr
        assert b"Broken pipe (os error 32)" in proc.stderr
    os.close(write_end)


@pytest.mark.parametrize("args", [["--version"], ["--help"], ["config", "--show"]])
def test_full_device(tool, args):
    with open("/dev/full", "wb") as full:
        proc = subprocess.run([BINARY, *args], env=tool.env, stdout=full, stderr=subprocess.PIPE, timeout=60)
    assert proc.returncode == 1
    assert b"No space left on device (os error 28)" in proc.stderr


def test_env_warns_that_install_dir_gives_way_to_toolchain_path(tool):
    warning = (b"Warning: The `--install-dir` flag is not used due to the presence of the `--toolchain-path` "
               b"flag. This combination of flags will in the future be turned into a hard error.\n")
    args = ["env", "--toolchain-path", str(tool.tmp), "--install-dir", str(tool.tmp / "other")]
    assert tool.run(*args).stdout == warning
    assert tool.run("--json", *args).stdout == b""
    assert tool.run("env", "--install-dir", str(tool.tmp)).stdout == b""
