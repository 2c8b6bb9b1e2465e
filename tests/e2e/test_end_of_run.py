"""How a run ends when its output cannot be written: status 1, the report on standard error, and
nothing meant for a closed stream written anywhere else."""

import os
import subprocess

from conftest import BINARY
from test_config import config_file


def run_with(tool, args, shell_redirect, env=None):
    """Runs the binary under sh with `shell_redirect` applied to it (e.g. `>&-` closes stdout)."""
    full_env = dict(tool.env)
    full_env.update(env or {})
    return subprocess.run(["sh", "-c", f'exec "$0" "$@" {shell_redirect}', BINARY, *args], env=full_env,
                          capture_output=True, cwd=tool.tmp, timeout=60)


def log_text(tool):
    return b"".join(path.read_bytes() for path in tool.logs())


def test_a_log_record_that_cannot_be_written_ends_the_run_before_its_action(tool):
    proc = run_with(tool, ["--json", "--log-output", "stdout", "config", "--set", "install-dir=/srv/tc"],
                    ">/dev/full")
    assert proc.returncode == 1
    assert proc.stderr == (b"Error: Failed to serialize and write object to stream\n\nCaused by:\n"
                           b"    No space left on device (os error 28)\n")
    assert not config_file(tool).exists()


def test_a_help_page_that_cannot_be_written(tool):
    proc = run_with(tool, ["--help"], ">/dev/full")
    assert proc.returncode == 1
    assert proc.stderr == b"Error: Failed to print help\n\nCaused by:\n    No space left on device (os error 28)\n"


def test_closed_standard_output(tool):
    for args, report in (
        (["config", "--show"], b"Error: Failed to print to standard output\n\nCaused by:\n"
                               b"    Bad file descriptor (os error 9)\n"),
        (["--json", "list"], b"Error: Failed to serialize and write object to stream\n\nCaused by:\n"
                             b"    Bad file descriptor (os error 9)\n"),
        (["--version"], b"Error: Failed to print to standard output\n\nCaused by:\n"
                        b"    Bad file descriptor (os error 9)\n"),
    ):
        proc = run_with(tool, [*args, "--log-level", "trace"], ">&-")
        assert proc.returncode == 1, args
        assert proc.stderr == report, args
        logged = log_text(tool)
        assert b"Install directory" not in logged and b'"type"' not in logged, args


def test_closed_standard_error(tool):
    (tool.install_dir / "toolchains").mkdir(parents=True)
    (tool.install_dir / "toolchains" / "toolchains.json").write_text("{")
    proc = run_with(tool, ["list", "--install-dir", tool.install_dir, "--log-level", "trace"], "2>&-")
    assert proc.returncode == 1
    assert proc.stdout == b""
    assert b"Error:" not in log_text(tool)
    assert b"Caused by" not in log_text(tool)


def test_closed_standard_input_is_no_file_of_ours(tool):
    proc = run_with(tool, ["config", "--show"], "<&-")
    assert proc.returncode == 0
    assert proc.stdout.startswith(b"Install directory: ")
