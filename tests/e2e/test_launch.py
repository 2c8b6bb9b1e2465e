"""`launch` as a user meets it: real programs run in a toolchain's environment, their streams, their
working directory and their exit status passed on as the run's own."""

import json
import os
import signal
import subprocess

import pytest

from conftest import BINARY

WARNING = (b"Warning: The `--install-dir` flag is not used due to the presence of the `--toolchain-path` "
           b"flag. This combination of flags will in the future be turned into a hard error.\n")

BUNDLER = {"name": "bundler", "version": "1.0.0", "commit_hash": "0123456789abcdef0123456789abcdef01234567",
           "commit_date": "2024-01-01", "host": "x86_64-unknown-linux-gnu",
           "build_timestamp": "2024-01-01T00:00:00.000000Z", "classification": None, "dependencies": None}

TAG = {"type": "tag", "tag": "v2.1.0"}
BRANCH = {"type": "branch", "commit_sha": "0123abcd", "branch_name": "feature/fast-link"}
COMMIT = {"type": "commit", "sha": "89abcdef0123"}


NOT_FOUND = b"Error: Failed to spawn command\n\nCaused by:\n    No such file or directory (os error 2)\n"


def value(key, text):
    return {"type": "string", "key": key, "value": text}


def paths(key, values, treatment="prepend_to"):
    return {"type": "relative_paths", "key": key, "values": values, "existing_value_treatment": treatment}


def make_toolchain(folder, env_vars=(), version=TAG, manifest=True):
    """A toolchain folder with its environment description and, unless told otherwise, its manifest."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "environment.json").write_text(json.dumps({"env_vars": list(env_vars)}))
    if manifest:
        (folder / "manifest.json").write_text(json.dumps({
            "tvx_version": version, "bundle_id": None, "tvx_repo_url": "https://sdk.example/repo",
            "toolchain_bundler": BUNDLER}))
    return folder


def write_program(path, script):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)
    return path


def child_env(proc):
    """The environment that `env -0` printed."""
    assert proc.returncode == 0, proc.stderr
    entries = proc.stdout.split(b"\0")[:-1]
    return dict(entry.decode().split("=", 1) for entry in entries)


def log_text(tool):
    return "".join(path.read_text() for path in tool.logs())


@pytest.fixture
def tc(tool):
    return make_toolchain(tool.tmp / "tc")


class TestExitStatus:
    @pytest.mark.parametrize("script, status", [
        ("exit 0", 0),
        ("exit 3", 3),
        ("exit 255", 255),
        ("kill -TERM $$", 128 + signal.SIGTERM),
        ("kill -KILL $$", 128 + signal.SIGKILL),
    ])
    @pytest.mark.parametrize("mode", [[], ["--json"]])
    def test_the_childs_status_is_the_runs(self, tool, tc, script, status, mode):
        proc = tool.run(*mode, "launch", "--toolchain-path", tc, "--", "sh", "-c", script)
        assert proc.returncode == status
        assert proc.stdout == b""
        expected = b"" if status == 0 else f"Error: Launched process exited with non-zero status: {status}\n".encode()
        assert proc.stderr == expected
        assert f"INFO - Exit code: exit code: {status}\n" in log_text(tool)

    # Ctrl-C at a terminal signals the whole foreground group: the child decides what it means, and the
    # run waits for it and passes its status on rather than dying first.
    @pytest.mark.parametrize("signame", ["INT", "QUIT"])
    @pytest.mark.parametrize("script, status", [
        ("kill -{sig} $PPID; sleep 0.2; exit 3", 3),
        ("trap '' {sig}; kill -{sig} $PPID; trap - {sig}; kill -{sig} $$; sleep 5", None),
    ])
    def test_terminal_signals_reach_the_child_not_the_run(self, tool, tc, signame, script, status):
        proc = tool.run("launch", "--toolchain-path", tc, "--", "sh", "-c", script.format(sig=signame))
        assert proc.returncode == (status if status is not None else 128 + getattr(signal, "SIG" + signame))
        assert b"Launched process exited with non-zero status" in proc.stderr

    def test_a_signal_ignored_by_the_runs_caller_stays_ignored_in_the_child(self, tool, tc):
        # As `nohup` or a background job leaves them: the child inherits what the caller chose.
        proc = subprocess.run([BINARY, "launch", "--toolchain-path", str(tc), "--", "sh", "-c",
                               "kill -INT $$; exit 4"], env=tool.env, capture_output=True, cwd=tool.tmp,
                              timeout=60, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        assert proc.returncode == 4, proc.stderr

    def test_exit_code_record_in_the_json_stream(self, tool, tc):
        proc = tool.run("--json", "--log-output", "stdout", "launch", "--toolchain-path", tc, "--", "sh", "-c",
                        "exit 3", check=3)
        records = [json.loads(line)["data"]["message"] for line in proc.stdout.decode().splitlines()]
        assert records[-1] == "Exit code: exit code: 3"
        assert tool.logs() == []

    def test_quiet_level_logs_no_exit_code(self, tool, tc):
        tool.run("--log-level", "warn", "launch", "--toolchain-path", tc, "--", "sh", "-c", "exit 3", check=3)
        assert "Exit code" not in log_text(tool)


class TestChildEnvironment:
    def test_inherited_toolchain_and_own_variables(self, tool):
        tc = make_toolchain(tool.tmp / "tc", [
            value("TC_VALUE", "from the toolchain"),
            value("TC_REPLACED", "new"),
            paths("PATH", ["bin"]),
            paths("TC_LIBS", ["lib", "lib64"], "overwrite"),
            value("QUENDAL_LOG_PREFIX", "from the toolchain"),
            value("QUENDAL_TOOLCHAIN_MANAGER_CURRENT_TOOLCHAIN", "from the toolchain"),
        ], version=BRANCH)
        (tc / "bin").mkdir()
        caller = {"TC_INHERITED": "kept", "TC_REPLACED": "old", "TC_LIBS": "/old/lib", "QUENDAL_LOG_PREFIX": "run"}
        proc = tool.run("launch", "--toolchain-path", tc, "--", "env", "-0", env=caller)
        got = child_env(proc)
        assert got["TC_INHERITED"] == "kept"
        assert got["TC_VALUE"] == "from the toolchain"
        assert got["TC_REPLACED"] == "new"
        assert got["PATH"] == f"{tc / 'bin'}:{tool.env['PATH']}"
        assert got["TC_LIBS"] == f"{tc / 'lib'}:{tc / 'lib64'}"
        assert "QUENDAL_LOG_PREFIX" not in got
        assert got["QUENDAL_TOOLCHAIN_MANAGER_CURRENT_TOOLCHAIN"] == "feature/fast-link"
        # Each name once: a replaced variable leaves no second entry behind.
        names = [entry.split(b"=", 1)[0] for entry in proc.stdout.split(b"\0")[:-1]]
        assert len(names) == len(set(names))
        # The run itself still names its log file by the caller's prefix.
        assert [p.name for p in tool.logs()] == ["run-quendal-toolchain-manager.txt"]

    def test_program_found_in_the_toolchains_path(self, tool):
        tc = make_toolchain(tool.tmp / "tc", [paths("PATH", ["bin"])])
        write_program(tc / "bin" / "tc-hello", 'printf "hello %s from the toolchain\\n" "$1"\n')
        proc = tool.run("launch", "--toolchain-path", tc, "tc-hello", "world", check=0)
        assert proc.stdout == b"hello world from the toolchain\n"
        # Without the toolchain's PATH the program is nowhere.
        plain = make_toolchain(tool.tmp / "plain")
        proc = tool.run("launch", "--toolchain-path", plain, "tc-hello", check=1)
        assert proc.stderr == NOT_FOUND

    @pytest.mark.parametrize("version, text", [(TAG, "v2.1.0"), (BRANCH, "feature/fast-link"),
                                                (COMMIT, "89abcdef0123")])
    def test_current_toolchain_of_a_toolchain_path(self, tool, version, text):
        tc = make_toolchain(tool.tmp / "tc", version=version)
        proc = tool.run("launch", "--toolchain-path", tc, "printenv", "QUENDAL_TOOLCHAIN_MANAGER_CURRENT_TOOLCHAIN",
                        check=0)
        assert proc.stdout == text.encode() + b"\n"

    def test_current_toolchain_of_a_stored_toolchain(self, tool):
        root = tool.install_dir / "toolchains"
        root.mkdir(parents=True)
        (root / "toolchains.json").write_text(json.dumps([{"schema": 1, "toolchains": [
            {"identifier": {"tvx_version": "v1"}, "tvx_versions": ["v1"]},
            {"identifier": {"bundle_id": "a1b2c3d4e5"}, "tvx_versions": ["v2", "v3"]},
        ], "default_toolchain": {"tvx_version": "v1"}}]))
        # The stored folders' manifests are not read: their versions would be the wrong answer.
        make_toolchain(root / "v1", [value("WHO", "v1 folder")], version={"type": "tag", "tag": "wrong"})
        make_toolchain(root / "a1b2c3d4e5", [value("WHO", "bundle folder")], manifest=False)
        cases = [
            (["--tvx-version", "v3"], "bundle folder", "a1b2c3d4e5"),
            (["--toolchain-bundle-id", "a1b2c3d4e5"], "bundle folder", "a1b2c3d4e5"),
            (["--tvx-version", "v1"], "v1 folder", "v1"),
            ([], "v1 folder", "v1"),
        ]
        for args, who, current in cases:
            proc = tool.run("launch", "--install-dir", tool.install_dir, *args, "--", "sh", "-c",
                            'printf "%s|%s" "$WHO" "$QUENDAL_TOOLCHAIN_MANAGER_CURRENT_TOOLCHAIN"', check=0)
            assert proc.stdout.decode() == f"{who}|{current}", args

    def test_a_variable_that_cannot_be_joined_runs_nothing(self, tool):
        tc = make_toolchain(tool.tmp / "tc", [paths("TC_LIST", ["a:b"])])
        proc = tool.run("launch", "--install-dir", tool.tmp / "x", "--toolchain-path", tc, "--", "sh", "-c",
                        "echo ran", check=1)
        assert proc.stdout == b""
        assert proc.stderr.startswith(b"Error: ")
        assert f"Path \"{tc / 'a:b'}\" cannot be".encode() in proc.stderr


class TestCommandLine:
    def test_words_with_dashes_after_the_separator_reach_the_child(self, tool, tc):
        words = ["--json", "-x", "--chdir=/", "--", "--help", "-", "--toolchain-path", "a b"]
        proc = tool.run("launch", "--toolchain-path", tc, "--", "sh", "-c", 'printf "%s\\n" "$@"', "sh", *words,
                        check=0)
        assert proc.stdout.decode().split("\n")[:-1] == words

    @pytest.mark.parametrize("where", ["absolute", "relative"])
    def test_chdir(self, tool, tc, where):
        work = tool.tmp / "work dir"
        work.mkdir()
        write_program(work / "here.sh", 'echo "here in $(pwd)"\n')
        target = work if where == "absolute" else "work dir"
        proc = tool.run("launch", "--toolchain-path", tc, "--chdir", target, "pwd", check=0)
        assert proc.stdout == str(work).encode() + b"\n"
        # A program named by a relative path is found from the new directory.
        proc = tool.run("launch", "--toolchain-path", tc, "--chdir", target, "./here.sh", check=0)
        assert proc.stdout == f"here in {work}\n".encode()

    def test_missing_chdir(self, tool, tc):
        proc = tool.run("launch", "--toolchain-path", tc, "--chdir", tool.tmp / "missing", "pwd", check=1)
        assert proc.stdout == b""
        assert proc.stderr == NOT_FOUND

    def test_terminal_alone_is_refused(self, tool, tc):
        proc = tool.run("launch", "--toolchain-path", tc, "--terminal", check=1)
        assert proc.stdout == b""
        assert proc.stderr == (b"Error: Failed to spawn command\n\nCaused by:\n"
                               b"    Launching a new terminal is not supported on Linux\n")

    def test_terminal_after_the_choice_and_the_warning(self, tool, tc):
        # The choice fails first.
        proc = tool.run("launch", "--install-dir", tool.install_dir, "--terminal", check=1)
        assert proc.stderr == b"Error: Failed to find default toolchain\n"
        proc = tool.run("launch", "--install-dir", tool.install_dir, "--toolchain-path", tc, "--terminal", check=1)
        assert proc.stdout == WARNING
        assert proc.stderr.startswith(b"Error: Failed to spawn command\n")

    def test_terminal_with_a_command_runs_the_command(self, tool, tc):
        proc = tool.run("launch", "--terminal", "--toolchain-path", tc, "--", "sh", "-c", "echo the command; exit 4",
                        check=4)
        assert proc.stdout == b"the command\n"
        assert proc.stderr == b"Error: Launched process exited with non-zero status: 4\n"
        proc = tool.run("launch", "--toolchain-path", tc, "--terminal", "echo", "no", "separator", check=0)
        assert proc.stdout == b"no separator\n"


class TestStartFailures:
    def test_programs_that_cannot_start(self, tool):
        write_program(tool.tmp / "bin" / "not-executable", "echo ran\n").chmod(0o644)
        cases = [
            ("quendal-no-such-program", [], "No such file or directory (os error 2)"),
            (str(tool.tmp / "missing" / "program"), [], "No such file or directory (os error 2)"),
            ("not-executable", [paths("PATH", [str(tool.tmp / "bin")], "overwrite")],
             "Permission denied (os error 13)"),
            ("sh", [value("A=B", "c")], 'environment variable name "A=B" is empty or contains "="'),
            ("sh", [value("", "c")], 'environment variable name "" is empty or contains "="'),
        ]
        for program, env_vars, cause in cases:
            tc = make_toolchain(tool.tmp / "tc", env_vars)
            proc = tool.run("launch", "--toolchain-path", tc, "--", program, "-c", "echo ran", check=1)
            assert proc.stdout == b"", program
            assert proc.stderr == f"Error: Failed to spawn command\n\nCaused by:\n    {cause}\n".encode(), program

    def test_a_wait_that_fails(self, tool, tc):
        # With SIGCHLD ignored the system reaps the child itself, and there is nothing left to wait for.
        proc = subprocess.run([BINARY, "launch", "--toolchain-path", str(tc), "--", "sh", "-c", "echo ran"],
                              env=tool.env, capture_output=True, timeout=60,
                              preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        assert proc.returncode == 1
        assert proc.stdout == b"ran\n"
        assert proc.stderr == b"Error: Spawned process failed\n\nCaused by:\n    No child processes (os error 10)\n"

    @pytest.mark.parametrize("manifest_text, cause", [
        (None, "Failed to open file for reading the toolchain manifest"),
        ("{", "Failed to deserialize and read the toolchain manifest from file"),
    ])
    def test_toolchain_path_without_a_readable_manifest(self, tool, manifest_text, cause):
        tc = make_toolchain(tool.tmp / "tc", manifest=False)
        if manifest_text is not None:
            (tc / "manifest.json").write_text(manifest_text)
        proc = tool.run("launch", "--install-dir", tool.tmp / "x", "--toolchain-path", tc, "--", "sh", "-c",
                        "echo ran", check=1)
        assert proc.stdout == b""
        assert proc.stderr.startswith(f"Error: Failed to read manifest of installed toolchain\n\nCaused by:\n"
                                      f"    0: {cause}\n".encode())

    def test_toolchain_path_without_an_environment(self, tool):
        tc = tool.tmp / "tc"
        make_toolchain(tc)
        (tc / "environment.json").unlink()
        proc = tool.run("launch", "--install-dir", tool.tmp / "x", "--toolchain-path", tc, "--", "sh", "-c",
                        "echo ran", check=1)
        # The queued warning is not shown when the environment cannot be read.
        assert proc.stdout == b""
        assert proc.stderr.startswith(b"Error: Failed to discern toolchain environment\n\nCaused by:\n")


class TestStreamsAndWarning:
    def test_standard_streams_are_the_childs(self, tool, tc):
        proc = tool.run("launch", "--toolchain-path", tc, "--", "sh", "-c",
                        'read line; echo "got $line"; cat; echo to-err >&2', input=b"first\nrest\nof it", check=0)
        assert proc.stdout == b"got first\nrest\nof it"
        assert proc.stderr == b"to-err\n"

    def test_the_child_writes_into_the_runs_own_output_file(self, tool, tc):
        # Not a pipe that the run copies from: the child's standard output is the very file the run was
        # given, and it writes at the run's offset.
        out = tool.tmp / "out.txt"
        with open(out, "wb") as sink:
            sink.write(b"before\n")
            sink.flush()
            subprocess.run([BINARY, "launch", "--toolchain-path", str(tc), "--", "sh", "-c", "readlink /proc/$$/fd/1"],
                           env=tool.env, stdout=sink, stderr=subprocess.PIPE, timeout=60, check=True)
        assert out.read_bytes() == f"before\n{out}\n".encode()

    def test_the_child_holds_no_file_of_the_run(self, tool):
        # Neither the log file nor the store and its lock: a child that kept the lock would hold up every
        # other run for as long as it runs.
        root = tool.install_dir / "toolchains"
        make_toolchain(root / "v1")
        (root / "toolchains.json").write_text(json.dumps([{
            "schema": 1, "toolchains": [{"identifier": {"tvx_version": "v1"}, "tvx_versions": ["v1"]}],
            "default_toolchain": {"tvx_version": "v1"}}]))
        proc = tool.run("launch", "--install-dir", tool.install_dir, "--", "sh", "-c", "ls /proc/$$/fd", check=0)
        assert proc.stdout.split() == [b"0", b"1", b"2"]
        assert len(tool.logs()) == 1

    @pytest.mark.parametrize("mode, expected", [
        ([], WARNING + b"child\n"),
        (["--json"], b"child\n"),
        (["--json-pretty", "--skip-overhead"], b"child\n"),
    ])
    def test_install_dir_warning_once_before_the_child_in_text_mode_only(self, tool, tc, mode, expected):
        proc = tool.run(*mode, "launch", "--install-dir", tool.tmp / "x", "--toolchain-path", tc, "--", "sh", "-c",
                        "echo child", check=0)
        assert proc.stdout == expected
        assert proc.stderr == b""

    def test_no_warning_without_both_flags(self, tool, tc):
        proc = tool.run("launch", "--toolchain-path", tc, "--", "sh", "-c", "echo child", check=0)
        assert proc.stdout == b"child\n"
