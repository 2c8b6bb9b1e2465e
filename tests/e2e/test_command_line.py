"""The toolchain manager's subcommands as the real binary parses them: refused command lines and the
messages of the config value conversions."""

import os

import pytest

AVAILABLE = '(available variables: ["install-dir", "toolchain-index"])'
CONFIG_REQUIRED = ("the following required arguments were not provided:\n"
                   "  <--show|--set <NAME=VALUE>|--unset <NAME>|--restore-default>")
INSTALL_REQUIRED = ("the following required arguments were not provided:\n"
                    "  <--tvx-version <VERSION>|--toolchain-bundle-id <HASH>|--toolchain-bundle <PATH>>")

# (arguments, the usage error's message after "error: ", the usage line's command)
REFUSED = [
    # config: required options, conflicts, repeats
    (["config"], CONFIG_REQUIRED, "config"),
    (["config", "--show", "--set", "install-dir=x"],
     "the argument '--show' cannot be used with '--set <NAME=VALUE>'", "config"),
    (["config", "--show", "--unset-all"], "the argument '--show' cannot be used with '--restore-default'", "config"),
    (["config", "--restore-default", "--unset", "toolchain-index"],
     "the argument '--restore-default' cannot be used with '--unset <NAME>'", "config"),
    (["config", "--set", "install-dir=a", "--set", "toolchain-index=b"],
     "the argument '--set <NAME=VALUE>' cannot be used multiple times", "config"),
    (["config", "--install-dir", "/tc"], "unexpected argument '--install-dir' found", "config"),
    # config: the conversions of --set and --unset
    (["config", "--set", "install-dir="],
     "invalid value 'install-dir=' for '--set <NAME=VALUE>': value was empty", "config"),
    (["config", "--set", "foo="], f"invalid value 'foo=' for '--set <NAME=VALUE>': unknown variable 'foo' {AVAILABLE}",
     "config"),
    (["config", "--set", "=x"], "invalid value '=x' for '--set <NAME=VALUE>': input was empty", "config"),
    (["config", "--set", "install-dir"],
     "invalid value 'install-dir' for '--set <NAME=VALUE>': incorrect format, expected 'NAME=VALUE'", "config"),
    (["config", "--set", "install-dir=/tc,"],
     "invalid value 'install-dir=/tc,' for '--set <NAME=VALUE>': incorrect format, expected 'NAME=VALUE'",
     "config"),
    (["config", "--set=Install-Dir=x"],
     f"invalid value 'Install-Dir=x' for '--set <NAME=VALUE>': unknown variable 'Install-Dir' {AVAILABLE}",
     "config"),
    (["config", "--set", "install-dir=,foo=x"],
     "invalid value 'install-dir=,foo=x' for '--set <NAME=VALUE>': value was empty", "config"),
    (["config", "--unset", "toolchain-index,,install-dir"],
     "invalid value 'toolchain-index,,install-dir' for '--unset <NAME>': input was empty", "config"),
    (["config", "--unset", ""], "invalid value '' for '--unset <NAME>': input was empty", "config"),
    (["config", "--unset", "install-dir,foo"],
     f"invalid value 'install-dir,foo' for '--unset <NAME>': unknown variable 'foo' {AVAILABLE}", "config"),
    # list
    (["list", "--list-by", "Identifier"],
     "invalid value 'Identifier' for '--list-by <STRATEGY>'\n  [possible values: tvx-version, identifier]", "list"),
    (["list", "--install-dir="], "a value is required for '--install-dir <PATH>' but none was supplied", "list"),
    (["list", "--install-dir", ""], "a value is required for '--install-dir <PATH>' but none was supplied", "list"),
    (["list", "--toolchain-index", "https://example.com/index.json"],
     "unexpected argument '--toolchain-index' found", "list"),
    (["list", "--license"],
     "unexpected argument '--license' found\n\n  tip: '--license' is accepted only before the subcommand name",
     "list"),
    # search and install: --toolchain-index carries the URL parser's message
    (["search", "--toolchain-index", "index.json"],
     "invalid value 'index.json' for '--toolchain-index <URL>': relative URL without a base", "search"),
    (["install", "--tvx-version", "v2.5.0", "--toolchain-index", "index.json"],
     "invalid value 'index.json' for '--toolchain-index <URL>': relative URL without a base", "install"),
    # launch
    (["launch"], "the following required arguments were not provided:\n  <COMMAND...|--terminal>", "launch"),
    (["launch", "tool", "--flag"], "unexpected argument '--flag' found", "launch"),
    (["launch", "--tvx-version", "v2.5.0", "--toolchain-path", "/tc", "tool"],
     "the argument '--tvx-version <TVX_VERSION>' cannot be used with '--toolchain-path <PATH>'", "launch"),
    # env
    (["env", "--tvx-version", "v2.5.0", "--toolchain-path", "/tc"],
     "the argument '--tvx-version <TVX_VERSION>' cannot be used with '--toolchain-path <PATH>'", "env"),
    (["env", "--as-script", "bash"],
     "invalid value 'bash' for '--as-script [<SCRIPT_TYPE>]'\n  [possible values: cmd, sh]", "env"),
    (["env", "--as-script="], "invalid value '' for '--as-script [<SCRIPT_TYPE>]'\n  [possible values: cmd, sh]",
     "env"),
    (["env", "--tvx-version", os.fsdecode(b"v\xff")],
     "invalid value 'v\ufffd' for '--tvx-version <TVX_VERSION>': not valid UTF-8", "env"),
    # install
    (["install"], INSTALL_REQUIRED, "install"),
    (["install", "--tvx-version", "v2.5.0", "--tarball", "bundle.tar.gz"],
     "the argument '--tvx-version <VERSION>' cannot be used with '--toolchain-bundle <PATH>'", "install"),
    # uninstall
    (["uninstall"], "the following required arguments were not provided:\n  --tvx-version <TVX_VERSION>",
     "uninstall"),
    (["remove"], "the following required arguments were not provided:\n  --tvx-version <TVX_VERSION>", "uninstall"),
]


@pytest.mark.parametrize("args,message,command", REFUSED, ids=[" ".join(c[0]) for c in REFUSED])
def test_refused(tool, args, message, command):
    proc = tool.run(*args)
    assert proc.returncode == 2, proc
    assert proc.stdout == b""
    assert proc.stderr.decode().startswith(f"error: {message}\n\nUsage: quendal toolchain-manager {command} ")
    assert proc.stderr.decode().endswith("\n\nFor more information, try '--help'.\n")
    assert not (tool.home / "logs").exists()
    assert not (tool.home / "config").exists()


@pytest.mark.parametrize("args,marker,absent", [
    (["-h"], "  uninstall  Uninstall toolchains [aliases: remove]\n", "--list-by"),
    (["config", "--help"], "\nVariables:\n  [install-dir] <PATH>\n  [toolchain-index] <URL>\n", "--install-dir"),
    (["list", "--help"], "--install-dir <PATH>", "--list-by"),
    (["install", "-h"], "Install a toolchain from an Talvix SDK version\n", "--tarball"),
    (["remove", "--help"], "Usage: quendal toolchain-manager uninstall [OPTIONS] --tvx-version <TVX_VERSION>\n",
     "--license"),
])
def test_help(tool, args, marker, absent):
    proc = tool.run(*args, check=0)
    assert proc.stderr == b""
    out = proc.stdout.decode()
    assert marker in out
    assert absent not in out
