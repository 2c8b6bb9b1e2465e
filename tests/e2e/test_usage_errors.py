"""Usage errors, help pages and accepted forms of the shared options, as the real binary shows them."""

import os

import pytest

# (arguments, extra environment, a piece of the message on standard error)
REFUSED = [
    (["--bogus"], {}, "error: unexpected argument '--bogus' found"),
    (["nosuch"], {}, "error: unrecognized subcommand 'nosuch'"),
    (["--json=true"], {}, "error: unexpected value 'true' for '--json' found"),
    (["--json", "--json"], {}, "error: the argument '--json' cannot be used multiple times"),
    (["--log-level", "verbose"], {}, "error: invalid value 'verbose' for '--log-level <LOG_LEVEL>'"),
    (["--log-level"], {}, "error: a value is required for '--log-level <LOG_LEVEL>' but none was supplied"),
    (["--log-level="], {}, "error: invalid value '' for '--log-level <LOG_LEVEL>'"),
    ([], {"QUENDAL_LOG": "verbose"}, "error: invalid value 'verbose' for '--log-level <LOG_LEVEL>' (from the "
                                     "environment variable QUENDAL_LOG)"),
    (["--log-output", "STDOUT", "--json"], {}, "error: invalid value 'STDOUT' for '--log-output <LOG_OUTPUT>'"),
    (["--log-output", "stdout"], {}, "error: the following required arguments were not provided:\n"
                                     "  <--json|--json-pretty>"),
    (["--json", "--json-pretty"], {}, "error: the argument '--json' cannot be used with '--json-pretty'"),
    (["--changelog", "--changelog-full"], {},
     "error: the argument '--changelog' cannot be used with '--changelog-full'"),
    (["--license", "--json"], {}, "error: the argument '--license' cannot be used with '--json'"),
    (["--json-pretty", "--license"], {}, "error: the argument '--json-pretty' cannot be used with '--license'"),
    (["help", "--license"], {}, "error: unexpected argument '--license' found"),
    (["help", "--version"], {}, "error: unexpected argument '--version' found"),
    (["--prepare-offline"], {}, "error: a value is required for '--prepare-offline <PATH>' but none was supplied"),
    (["--prepare-offline="], {}, "error: a value is required for '--prepare-offline <PATH>' but none was supplied"),
    (["help", "--text", "--text"], {}, "error: the argument '--text' cannot be used multiple times"),
    (["--log-level", os.fsdecode(b"\xff")], {}, "error: invalid value '\ufffd' for '--log-level <LOG_LEVEL>': "
                                                 "not valid UTF-8"),
]


@pytest.mark.parametrize("args,env,message", REFUSED, ids=[" ".join(c[0]) or str(c[1]) for c in REFUSED])
def test_refused(tool, args, env, message):
    proc = tool.run(*args, env=env)
    assert proc.returncode == 2
    assert proc.stdout == b""
    err = proc.stderr.decode()
    assert err.startswith("error: ")
    assert message in err
    assert "\n\nUsage: quendal toolchain-manager" in err
    assert err.endswith("\n\nFor more information, try '--help'.\n")
    assert not (tool.home / "logs").exists()


@pytest.mark.parametrize("args,first_line,marker", [
    ([], "Usage: quendal toolchain-manager [OPTIONS] [COMMAND]", "(see more with '--help')"),
    (["-h"], "Usage: quendal toolchain-manager [OPTIONS] [COMMAND]", "(see more with '--help')"),
    (["--help"], "Usage: quendal toolchain-manager [OPTIONS] [COMMAND]", "See the `help` subcommand"),
    (["help", "-h"], "Show comprehensive documentation", "Usage: quendal toolchain-manager help [OPTIONS]"),
    (["--json", "--help", "--bogus"], "Usage: quendal toolchain-manager [OPTIONS] [COMMAND]", "JSON options:"),
])
def test_help(tool, args, first_line, marker):
    proc = tool.run(*args, check=0)
    assert proc.stderr == b""
    out = proc.stdout.decode()
    assert out.splitlines()[0] == first_line
    assert marker in out
    assert "--json-args" not in out and "--prepare-offline" not in out


def test_short_help_leaves_out_long_texts(tool):
    out = tool.run("-h", check=0).stdout.decode()
    assert "See the `help` subcommand" not in out
    assert "Log options:" in out and "General options:" in out


def test_help_page_shows_the_current_log_variable(tool):
    out = tool.run("-h", env={"QUENDAL_LOG": "debug"}, check=0).stdout.decode()
    assert "[env: QUENDAL_LOG=debug]" in out


@pytest.mark.parametrize("args,env", [
    (["--license", "--skip-overhead"], {}),
    (["--log-output", "file", "--log-output", "stdout", "--json"], {}),
    (["--log-output=stdout", "--json-pretty"], {}),
    (["--log-output", "file"], {}),
    (["--log-level", "DEBUG"], {}),
    ([], {"QUENDAL_LOG": "Warn"}),
    (["--log-level", "error"], {"QUENDAL_LOG": "warn"}),
    (["help", "--text", "--path"], {}),
    (["help", "--json", "--log-level", "debug"], {}),
    (["--version"], {}),
    (["-V"], {}),
    (["--json-args", "--changelog"], {}),
    (["--prepare-offline", "some/dir"], {}),
])
def test_accepted(tool, args, env):
    proc = tool.run(*args, env=env)
    assert proc.returncode != 2, proc.stderr
