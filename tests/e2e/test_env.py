"""`env` as a user meets it: the chosen toolchain's variables as a list, as JSON, and as a script that a
real shell sources."""

import json
import os
import shutil
import subprocess

import pytest

from conftest import BINARY

# The shells the sh script is sourced in: /bin/sh and whichever others the machine has.
SHELLS = sorted({os.path.realpath(s) for s in ("/bin/sh", shutil.which("bash") or "/bin/sh",
                                                 shutil.which("dash") or "/bin/sh")})

def toolchains_root(tool):
    return tool.install_dir / "toolchains"


def write_environment(folder, env_vars):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "environment.json").write_text(json.dumps({"env_vars": env_vars}))
    return folder


def write_store(tool, toolchains, default=None):
    root = toolchains_root(tool)
    root.mkdir(parents=True, exist_ok=True)
    entry = {"schema": 1, "toolchains": toolchains, "default_toolchain": default}
    (root / "toolchains.json").write_text(json.dumps([entry]))


def value(key, text):
    return {"type": "string", "key": key, "value": text}


def paths(key, values, treatment="prepend_to"):
    return {"type": "relative_paths", "key": key, "values": values, "existing_value_treatment": treatment}


def env_json(tool, *args, env=None):
    proc = tool.run("--json", "env", *args, env=env, check=0)
    lines = proc.stdout.decode().splitlines()
    assert len(lines) == 1, lines
    message = json.loads(lines[0])
    assert message["type"] == "info"
    return {record["key"]: record["value"] for record in message["data"]["env_variables"]}


def source(shell, script_path, names, env, cwd):
    """The values of `names` after `shell` sources the script, each None when unset; -u makes a reference
    to an unset variable an error."""
    printer = "; ".join(f'if [ -n "${{{n}+set}}" ]; then printf "%s\\0" "${n}"; else printf "<unset>\\0"; fi'
                        for n in names)
    proc = subprocess.run([shell, "-u", "-c", f". {script_path}; {printer}"], env=env, cwd=cwd,
                          capture_output=True, timeout=60)
    assert proc.returncode == 0, (shell, proc.stderr)
    assert proc.stderr == b"", proc.stderr
    got = proc.stdout.decode().split("\0")[:-1]
    return {n: (None if v == "<unset>" else v) for n, v in zip(names, got)}


def caller_env(tool, **values):
    env = dict(tool.env)
    for k, v in values.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


class TestListForms:
    def test_text_pads_keys_and_the_second_of_two_paths_wins(self, tool):
        tc = write_environment(tool.tmp / "tc", [
            paths("PATH", ["first"], "overwrite"),
            value("A", "x y"),
            paths("PATH", ["bin"], "overwrite"),
            value("ABCDEF", ""),
        ])
        (tc / "bin").mkdir()
        proc = tool.run("env", "--toolchain-path", tc, check=0)
        assert proc.stderr == b""
        assert proc.stdout.decode() == f"A      : x y\nABCDEF : \nPATH   : {tc / 'bin'}\n\n"
        assert env_json(tool, "--toolchain-path", tc) == {"A": "x y", "ABCDEF": "", "PATH": str(tc / "bin")}

    def test_json_shape_and_order(self, tool):
        tc = write_environment(tool.tmp / "tc", [value("b", "1"), value("B", "2"), value("_a", "3")])
        out = tool.run("--json", "env", "--toolchain-path", tc, check=0).stdout
        assert out == (b'{"type":"info","data":{"env_variables":[{"key":"B","value":"2"},'
                       b'{"key":"_a","value":"3"},{"key":"b","value":"1"}]}}\n')
        bare = tool.run("--json", "--skip-overhead", "env", "--toolchain-path", tc, check=0).stdout
        assert json.loads(bare) == json.loads(out)["data"]

    def test_keys_green_when_colours_are_forced(self, tool):
        tc = write_environment(tool.tmp / "tc", [value("A", "1"), value("ABC", "2")])
        proc = tool.run("env", "--toolchain-path", tc, env={"CLICOLOR_FORCE": "1"}, check=0)
        assert proc.stdout == b"\x1b[32mA  \x1b[0m : 1\n\x1b[32mABC\x1b[0m : 2\n\n"

    @pytest.mark.parametrize("current, expected", [
        (None, "{bin}"),
        ("/old::/other", "{bin}:/old::/other"),
        ("", "{bin}:"),
    ])
    def test_prepend_takes_the_current_value(self, tool, current, expected):
        tc = write_environment(tool.tmp / "tc", [paths("TC_LIST", ["bin"]), paths("TC_NONE", [])])
        (tc / "bin").mkdir()
        got = env_json(tool, "--toolchain-path", tc, env={"TC_LIST": current, "TC_NONE": current})
        assert got == {"TC_LIST": expected.format(bin=tc / "bin"), "TC_NONE": current or ""}

    def test_no_variables(self, tool):
        tc = write_environment(tool.tmp / "tc", [])
        assert tool.run("env", "--toolchain-path", tc, check=0).stdout == b"\n"
        assert tool.run("--json", "env", "--toolchain-path", tc, check=0).stdout == \
            b'{"type":"info","data":{"env_variables":[]}}\n'
        for args in (["env"], ["--json", "env"]):
            for script_type in ("sh", "cmd"):
                proc = tool.run(*args, "--toolchain-path", tc, "--as-script", script_type, check=0)
                assert proc.stdout == b"\n"

    def test_path_holding_the_separator_fails_before_anything_is_printed(self, tool):
        tc = write_environment(tool.tmp / "tc", [value("A", "1"), paths("P", ["a:b"])])
        for args in (["env"], ["--json", "env"], ["env", "--as-script"]):
            proc = tool.run(*args, "--toolchain-path", tc, check=1)
            assert proc.stdout == b""
            assert f"Path \"{tc / 'a:b'}\" cannot be".encode() in proc.stderr
            assert proc.stderr.startswith(b"Error: Failed to ")


class TestScript:
    HOSTILE = [
        "it's",
        "$(touch pwned)",
        "`touch pwned`",
        "a b  c",
        "line one\nline two\n",
        'double "quotes" and \\back\\slashes\\',
        "$HOME ${HOME} $((1+1)) ! * ? [a] ~ #",
        "'; touch pwned; echo '",
        "\"; touch pwned; echo \"",
        "a:b;c&&d||e|f>g<h",
        "'\\''",
        "",
    ]

    @pytest.mark.parametrize("shell", SHELLS)
    def test_values_arrive_byte_for_byte_and_run_nothing(self, tool, shell):
        env_vars = [value(f"V{i}", text) for i, text in enumerate(self.HOSTILE)]
        tc = write_environment(tool.tmp / "tc", env_vars)
        script = tool.tmp / "env.sh"
        script.write_bytes(tool.run("env", "--toolchain-path", tc, "--as-script", "sh", check=0).stdout)
        work = tool.tmp / "work"
        work.mkdir()
        got = source(shell, script, [v["key"] for v in env_vars], caller_env(tool), work)
        assert got == {v["key"]: v["value"] for v in env_vars}
        assert list(work.iterdir()) == []
        assert not (tool.tmp / "pwned").exists()

    @pytest.mark.parametrize("shell", SHELLS)
    def test_hostile_toolchain_folder(self, tool, shell):
        # The folder name reaches the script through every resolved path.
        tc = tool.tmp / "it's $(touch pwned) `touch pwned` \"q\" \\ sp\nnl"
        write_environment(tc, [paths("TC_LIST", ["bin", "missing"]), paths("TC_OVER", ["bin"], "overwrite")])
        (tc / "bin").mkdir()
        script = tool.tmp / "env.sh"
        script.write_bytes(tool.run("env", "--toolchain-path", tc, "--as-script", check=0).stdout)
        work = tool.tmp / "work"
        work.mkdir()
        got = source(shell, script, ["TC_LIST", "TC_OVER"], caller_env(tool, TC_LIST="/old", TC_OVER="/x"), work)
        assert got == {"TC_LIST": f"{tc / 'bin'}:{tc / 'missing'}:/old", "TC_OVER": str(tc / "bin")}
        assert list(work.iterdir()) == []
        assert not (tool.tmp / "pwned").exists()

    @pytest.mark.parametrize("shell", SHELLS)
    @pytest.mark.parametrize("current", [None, "", "/old:/other", "/with space:/it's"])
    def test_prepend_with_the_variable_set_and_unset_in_the_caller(self, tool, shell, current):
        tc = write_environment(tool.tmp / "tc", [paths("TC_LIST", ["bin", "lib"]), paths("TC_NONE", [])])
        (tc / "bin").mkdir()
        script = tool.tmp / "env.sh"
        script.write_bytes(tool.run("env", "--toolchain-path", tc, "--as-script", "sh", check=0).stdout)
        got = source(shell, script, ["TC_LIST", "TC_NONE"], caller_env(tool, TC_LIST=current, TC_NONE=current),
                     tool.tmp)
        own = f"{tc / 'bin'}:{tc / 'lib'}"
        # An unset or empty variable adds no empty entry to the list.
        assert got == {"TC_LIST": own + (":" + current if current else ""), "TC_NONE": current or ""}
        if current != "":
            assert env_json(tool, "--toolchain-path", tc, env={"TC_LIST": current})["TC_LIST"] == got["TC_LIST"]

    @pytest.mark.parametrize("shell", SHELLS)
    def test_the_toolchain_programs_are_found_after_sourcing(self, tool, shell):
        tc = write_environment(tool.tmp / "tc", [paths("PATH", ["bin"])])
        program = tc / "bin" / "tc-hello"
        program.parent.mkdir()
        program.write_text("#!/bin/sh\necho hello from the toolchain\n")
        program.chmod(0o755)
        script = tool.tmp / "env.sh"
        script.write_bytes(tool.run("env", "--toolchain-path", tc, "--as-script", check=0).stdout)
        proc = subprocess.run([shell, "-c", f". {script}; tc-hello; ls / >/dev/null && echo ok"],
                              env=caller_env(tool), capture_output=True, timeout=60)
        assert proc.stdout == b"hello from the toolchain\nok\n", proc.stderr

    @pytest.mark.parametrize("shell", SHELLS)
    def test_the_eval_form_of_the_readme(self, tool, shell):
        tc = write_environment(tool.tmp / "tc", [paths("PATH", ["bin"]), value("TC_NAME", "it's here")])
        program = tc / "bin" / "tc-hello"
        program.parent.mkdir()
        program.write_text("#!/bin/sh\necho hello from the toolchain\n")
        program.chmod(0o755)
        command = f'eval "$({BINARY} env --toolchain-path {tc} --as-script sh)"; tc-hello; echo "$TC_NAME"'
        proc = subprocess.run([shell, "-c", command], env=caller_env(tool), capture_output=True, timeout=60)
        assert proc.stdout == b"hello from the toolchain\nit's here\n", proc.stderr

    def test_lines_in_file_order_with_one_final_line_feed(self, tool):
        tc = write_environment(tool.tmp / "tc", [
            paths("PATH", ["lib"]), value("A", "it's"), paths("PATH", ["bin"], "overwrite"), paths("E", []),
        ])
        expected = (f"export PATH='{tc / 'lib'}'\"${{PATH:+:$PATH}}\"\n"
                    "export A='it'\\''s'\n"
                    f"export PATH='{tc / 'bin'}'\n"
                    'export E="${E-}"\n')
        for args in (["env"], ["--json", "env"], ["--json-pretty", "--skip-overhead", "env"]):
            proc = tool.run(*args, "--toolchain-path", tc, "--as-script", "sh", check=0)
            assert proc.stdout.decode() == expected
            assert proc.stderr == b""

    def test_cmd_script(self, tool):
        tc = write_environment(tool.tmp / "tc", [
            paths("PATH", ["bin", "x;y"]), value("A", "a & b ^ %c%"), paths("E", []), paths("O", ["o"], "overwrite"),
        ])
        proc = tool.run("env", "--toolchain-path", tc, "--as-script", "cmd", check=0)
        assert proc.stdout.decode() == (f'SET "PATH={tc / "bin"};{tc / "x;y"};%PATH%"\n'
                                        'SET "A=a & b ^ %c%"\n'
                                        'SET "E=;%E%"\n'
                                        f'SET "O={tc / "o"}"\n')

    @pytest.mark.parametrize("key", ["1A", "A-B", "A B", "X;touch pwned", "$(touch pwned)", "", "Ä"])
    def test_keys_that_are_no_shell_names_are_refused(self, tool, key):
        tc = write_environment(tool.tmp / "tc", [value("OK", "1"), value(key, "v")])
        proc = tool.run("env", "--toolchain-path", tc, "--as-script", "sh", check=1)
        assert proc.stdout == b""
        quoted = json.dumps(key, ensure_ascii=False)
        assert proc.stderr.decode() == (
            f"Error: Failed to write environment variable {quoted} into a sh script\n\nCaused by:\n"
            f"    {quoted} is not a shell variable name: a name is letters, digits and underscores and does not "
            "begin with a digit\n")
        # The list form has no such rule.
        assert tool.run("env", "--toolchain-path", tc, check=0).returncode == 0
        assert not (tool.tmp / "pwned").exists()

    @pytest.mark.parametrize("variable", [value("A", 'x" & calc & "'), value("A", "x\ncalc"),
                                          value('A" & calc & "', "x"), paths("P", ['q"uote'])])
    def test_cmd_refuses_what_would_end_the_quoted_assignment(self, tool, variable):
        tc = write_environment(tool.tmp / "tc", [variable])
        proc = tool.run("env", "--toolchain-path", tc, "--as-script", "cmd", check=1)
        assert proc.stdout == b""
        assert proc.stderr.startswith(b"Error: Failed to write environment variable ")
        assert b"into a cmd script\n\nCaused by:\n" in proc.stderr

    @pytest.mark.parametrize("shell_var", [None, "", "/bin/bash"])
    def test_default_type_is_sh(self, tool, shell_var):
        tc = write_environment(tool.tmp / "tc", [value("A", "1")])
        proc = tool.run("env", "--toolchain-path", tc, "--as-script", env={"SHELL": shell_var}, check=0)
        assert proc.stdout == b"export A='1'\n"

    def test_full_standard_output(self, tool):
        tc = write_environment(tool.tmp / "tc", [value("A", "1")])
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([BINARY, "env", "--toolchain-path", str(tc), "--as-script"], env=tool.env,
                                  stdout=full, stderr=subprocess.PIPE, timeout=60)
        assert proc.returncode == 1
        assert proc.stderr == b"Error: failed printing to stdout: No space left on device (os error 28)\n"


class TestChoice:
    def test_first_stored_toolchain_serving_the_version_wins(self, tool):
        root = toolchains_root(tool)
        write_store(tool, [
            {"identifier": {"tvx_version": "v1"}, "tvx_versions": ["v0", "v1"]},
            {"identifier": {"bundle_id": "a1b2c3d4e5"}, "tvx_versions": ["v1", "v2"]},
        ], default={"bundle_id": "a1b2c3d4e5"})
        write_environment(root / "v1", [value("WHO", "v1 folder")])
        write_environment(root / "a1b2c3d4e5", [value("WHO", "bundle folder")])
        args = ["--install-dir", tool.install_dir]
        assert env_json(tool, *args, "--tvx-version", "v1") == {"WHO": "v1 folder"}
        assert env_json(tool, *args, "--tvx-version", "v2") == {"WHO": "bundle folder"}
        assert env_json(tool, *args, "--toolchain-bundle-id", "a1b2c3d4e5") == {"WHO": "bundle folder"}
        assert env_json(tool, *args, "--bundle-id", "a1b2c3d4e5") == {"WHO": "bundle folder"}
        assert env_json(tool, *args) == {"WHO": "bundle folder"}

    @pytest.mark.parametrize("args, message", [
        (["--tvx-version", 'v"1'], 'Selected toolchain was not found: ToolchainSelection(TvxVersion("v\\"1"))'),
        (["--tvx-version", ""], 'Selected toolchain was not found: ToolchainSelection(TvxVersion(""))'),
        (["--toolchain-bundle-id", "v1"], 'Selected toolchain was not found: ToolchainSelection(BundleId("v1"))'),
        ([], 'Default toolchain was not found: ToolchainSelection(TvxVersion("v9"))'),
    ])
    def test_nothing_found(self, tool, args, message):
        write_store(tool, [{"identifier": {"tvx_version": "v1"}, "tvx_versions": ["v1"]}],
                    default={"tvx_version": "v9"})
        write_environment(toolchains_root(tool) / "v1", [])
        proc = tool.run("env", "--install-dir", tool.install_dir, *args, check=1)
        assert proc.stdout == b""
        assert proc.stderr == f"Error: {message}\n".encode()

    def test_no_default(self, tool):
        proc = tool.run("env", "--install-dir", tool.install_dir, check=1)
        assert proc.stderr == b"Error: Failed to find default toolchain\n"
        write_store(tool, [{"identifier": {"tvx_version": "v1"}, "tvx_versions": ["v1"]}])
        proc = tool.run("env", "--install-dir", tool.install_dir, check=1)
        assert proc.stderr == b"Error: Failed to find default toolchain\n"

    def test_store_that_cannot_be_read(self, tool):
        toolchains_root(tool).mkdir(parents=True)
        (toolchains_root(tool) / "toolchains.json").write_text("{not json")
        proc = tool.run("env", "--install-dir", tool.install_dir, "--tvx-version", "v1", check=1)
        assert proc.stderr.startswith(b"Error: Failed to read toolchains file\n\nCaused by:\n")

    def test_toolchain_path_without_environment_file_reads_no_store(self, tool):
        toolchains_root(tool).mkdir(parents=True)
        (toolchains_root(tool) / "toolchains.json").write_text("{not json")
        folder = tool.tmp / "empty"
        folder.mkdir()
        proc = tool.run("env", "--install-dir", tool.install_dir, "--toolchain-path", folder, check=1)
        assert proc.stderr.decode() == (
            "Error: Failed to discern toolchain environment\n\nCaused by:\n"
            f"    0: Failed to read toolchain environment from `{folder / 'environment.json'}`\n"
            "    1: Failed to open file for reading the toolchain environment\n"
            "    2: No such file or directory (os error 2)\n")

    def test_stored_folder_without_environment_file(self, tool):
        write_store(tool, [{"identifier": {"tvx_version": "v1"}, "tvx_versions": ["v1"]}],
                    default={"tvx_version": "v1"})
        proc = tool.run("env", "--install-dir", tool.install_dir, check=1)
        assert proc.stderr.startswith(b"Error: Failed to discern toolchain environment\n")
        assert str(toolchains_root(tool) / "v1" / "environment.json").encode() in proc.stderr

    def test_install_dir_from_the_configuration_and_the_override(self, tool):
        write_store(tool, [{"identifier": {"tvx_version": "v1"}, "tvx_versions": ["v1"]}],
                    default={"tvx_version": "v1"})
        write_environment(toolchains_root(tool) / "v1", [value("WHO", "configured")])
        tool.run("config", "--set", f"install-dir={tool.install_dir}", check=0)
        assert env_json(tool) == {"WHO": "configured"}
        proc = tool.run("env", "--install-dir", tool.tmp / "elsewhere", check=1)
        assert proc.stderr == b"Error: Failed to find default toolchain\n"
        # Beside --toolchain-path the configured directory stays, with the warning in text mode.
        other = write_environment(tool.tmp / "other", [value("WHO", "path")])
        proc = tool.run("env", "--install-dir", tool.tmp / "elsewhere", "--toolchain-path", other, check=0)
        assert proc.stdout.startswith(b"Warning: The `--install-dir` flag is not used")
        assert proc.stdout.endswith(b"WHO : path\n\n")
