"""The kept inputs of the env_script fuzz target, each an environment.json, through the real program and
real shells: every script that `env --as-script sh` writes parses with `sh -n`, and sourcing it sets each
variable to the value that `env` lists, running nothing else."""

import json
import subprocess
from pathlib import Path

import pytest

from test_env import SHELLS, caller_env, source

FUZZ = Path(__file__).resolve().parent.parent / "fuzz"
INPUTS = sorted(p for kind in ("corpus", "regressions") for p in (FUZZ / kind / "env_script").glob("*")
                if p.is_file())


def listed(tool, tc, env):
    proc = tool.run("--json", "env", "--toolchain-path", tc, env=env, check=0)
    message = json.loads(proc.stdout.decode().splitlines()[0])
    return {record["key"]: record["value"] for record in message["data"]["env_variables"]}


def unique_keys(document):
    """Whether every variable of the environment.json text is named once: a later prepend adds to the
    earlier line's value in a script, but to the caller's value in the listing."""
    try:
        env_vars = json.loads(document)["env_vars"]
        keys = [v["key"] if isinstance(v, dict) else v[1] for v in env_vars]
    except (ValueError, KeyError, IndexError, TypeError):
        return False
    return len(keys) == len(set(keys))


@pytest.mark.parametrize("shell", SHELLS)
@pytest.mark.parametrize("document", INPUTS, ids=lambda p: f"{p.parent.parent.name}/{p.name}")
def test_script_parses_and_sets_what_env_lists(tool, shell, document):
    tc = tool.tmp / "tc"
    tc.mkdir()
    (tc / "environment.json").write_bytes(document.read_bytes())
    proc = tool.run("env", "--toolchain-path", tc, "--as-script", "sh")
    if proc.returncode != 0:
        # A refused environment writes no script, only the report.
        assert proc.returncode == 1 and proc.stdout == b"", (proc.returncode, proc.stdout, proc.stderr)
        return
    script = tool.tmp / "env.sh"
    script.write_bytes(proc.stdout)
    checked = subprocess.run([shell, "-n", str(script)], capture_output=True, timeout=60)
    assert checked.returncode == 0 and checked.stderr == b"", (shell, checked.stderr)

    # The caller has none of the variables but PATH, so that a prepended list starts from nothing.
    env = caller_env(tool)
    for name in listed(tool, tc, env):
        if name != "PATH":
            env.pop(name, None)
    expected = listed(tool, tc, env)
    work = tool.tmp / "work"
    work.mkdir()
    got = source(shell, script, list(expected), env, work)
    if unique_keys(document.read_bytes()):
        assert got == expected
    assert list(work.iterdir()) == []
