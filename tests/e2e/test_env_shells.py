"""`env --as-script sh` against every shell a user may source it in, run as a script (`sh -c`) and as an
interactive shell on a terminal: a variable name that one of them treats specially (evaluating the value,
refusing it, changing it by itself, or expanding it at the next prompt) is refused, and every other name is
set to exactly the value that `env --json` lists, running nothing and stopping nothing."""

import fcntl
import json
import os
import re
import select
import shlex
import shutil
import subprocess
import termios
import time
from dataclasses import dataclass

import pytest

from conftest import Tool
from test_env import paths, value, write_environment


@dataclass(frozen=True)
class Shell:
    argv: tuple
    quiet: tuple = ()  # options that keep an interactive shell from reading the user's start-up files
    setup: str = ""    # what users' start-up files commonly run first
    select: bool = False  # whether it has `select`, whose prompt it expands


# Modules whose parameters zsh start-up files load, and the option that most prompt themes set.
ZSH_SETUP = ("zmodload zsh/datetime zsh/mapfile zsh/system zsh/langinfo zsh/curses zsh/db/gdbm zsh/watch "
             "zsh/sched zsh/zleparameter zsh/parameter zsh/terminfo zsh/termcap\nsetopt prompt_subst\n")

SHELLS = {
    "dash": Shell(("dash",)),
    "bash": Shell(("bash",), ("--norc", "--noprofile")),
    "bash-posix": Shell(("bash", "--posix"), ("--norc", "--noprofile")),
    "zsh": Shell(("zsh",), ("-f",), select=True),
    "zsh-emulate-sh": Shell(("zsh", "--emulate", "sh"), ("-f",), select=True),
    "zsh-configured": Shell(("zsh",), ("-f",), ZSH_SETUP, select=True),
    "mksh": Shell(("mksh",)),
    "busybox-sh": Shell(("busybox", "sh")),
}

# Values that show arithmetic evaluation, word splitting, numeric conversion, truncation and list handling.
# The command is named by its path, as PATH is one of the names set.
VALUES = (f"a[$({shutil.which('touch')} pwned)]", "1", "x y", "", "-1", "/opt/tc/bin:/usr/bin")

# After sourcing: a traced command (PS4), a continuation line (PS2), and each command's own prompt; and
# where there is one, a `select` (PS3) that reads no answer, in a subshell that keeps the REPLY it sets
# (the `:` after it would be the answer of one that read the terminal instead).
AFTER_SOURCING = "set -x\n:\nset +x\nif :\nthen :\nfi\n"
SELECT = "(select answer in a; do break; done </dev/null)\n:\n"

# Set last by every script: when a shell stops a sourced script early, it is missing.
END_MARK = ("QTM_PROBE_END", "end")

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")

# The variables that the manual pages of bash, zsh (zshparam, zshmodules), mksh and dash describe, and
# ordinary names that toolchains set.
DOCUMENTED = """
    ARGC ARGV0 BASH BASHOPTS BASHPID BASH_ALIASES BASH_ARGC BASH_ARGV BASH_ARGV0 BASH_CMDS BASH_COMMAND
    BASH_COMPAT BASH_ENV BASH_EXECUTION_STRING BASH_LINENO BASH_LOADABLES_PATH BASH_REMATCH BASH_SOURCE
    BASH_SUBSHELL BASH_VERSINFO BASH_VERSION BASH_XTRACEFD BAUD CDPATH CHILD_MAX COLUMNS COMPREPLY COMP_CWORD
    COMP_KEY COMP_LINE COMP_POINT COMP_TYPE COMP_WORDBREAKS COMP_WORDS COPROC CORRECT_IGNORE
    CORRECT_IGNORE_FILE CPUTYPE DIRSTACK DIRSTACKSIZE EGID EMACS ENV EPOCHREALTIME EPOCHSECONDS ERRNO EUID
    EXECIGNORE EXECSHELL FCEDIT FIGNORE FPATH FUNCNAME FUNCNEST GID GLOBIGNORE GROUPS HISTCHARS HISTCMD
    HISTCONTROL HISTFILE HISTFILESIZE HISTIGNORE HISTORY_IGNORE HISTSIZE HISTTIMEFORMAT HOME HOST HOSTFILE
    HOSTNAME HOSTTYPE IFS IGNOREEOF INPUTRC INSIDE_EMACS KEYBOARD_HACK KEYTIMEOUT KSHEGID KSHGID KSHUID
    KSH_MATCH KSH_VERSION LANG LC_ALL LC_COLLATE LC_CTYPE LC_MESSAGES LC_NUMERIC LC_TIME LINENO LINES LISTMAX
    LOGCHECK LOGNAME MACHTYPE MAIL MAILCHECK MAILPATH MANPATH MAPFILE MATCH MBEGIN MEND MODULE_PATH NULLCMD
    OLDPWD OPTARG OPTERR OPTIND OSTYPE PATH PATHSEP PERIOD PGRP PIPESTATUS POSIXLY_CORRECT POSTEDIT PPID
    PROMPT PROMPT2 PROMPT3 PROMPT4 PROMPT_COMMAND PROMPT_DIRTRIM PROMPT_EOL_MARK PS0 PS1 PS2 PS3 PS4 PSVAR PWD
    RANDOM READLINE_ARGUMENT READLINE_LINE READLINE_MARK READLINE_POINT READNULLCMD REPLY REPORTMEMORY
    REPORTTIME RPROMPT RPROMPT2 RPS1 RPS2 SAVEHIST SECONDS SHELL SHELLOPTS SHLVL SPROMPT SRANDOM STTY TERM
    TERMINFO TERMINFO_DIRS TIMEFMT TIMEFORMAT TMOUT TMPDIR TMPPREFIX TMPSUFFIX TRY_BLOCK_ERROR
    TRY_BLOCK_INTERRUPT TTY TTYIDLE TZ UID USERNAME USER_ID VENDOR WATCH WATCHFMT WORDCHARS ZBEEP
    ZCURSES_COLORS ZCURSES_COLOR_PAIRS ZDOTDIR ZLE_LINE_ABORTED ZLE_REMOVE_SUFFIX_CHARS ZLE_RPROMPT_INDENT
    ZLE_SPACE_SUFFIX_CHARS ZSH_ARGZERO ZSH_EVAL_CONTEXT ZSH_EXECUTION_STRING ZSH_NAME ZSH_PATCHLEVEL
    ZSH_SCRIPT ZSH_SUBSHELL ZSH_VERSION _
    aliases argv auto_resume builtins cdpath chpwd_functions commands dirstack dis_aliases dis_builtins
    dis_functions dis_functions_source dis_galiases dis_patchars dis_reswords dis_saliases epochtime errnos
    fignore fpath funcfiletrace funcsourcetrace funcstack functions functions_source functrace galiases
    histchars history historywords jobdirs jobstates jobtexts keymaps langinfo mailpath manpath mapfile match
    mbegin mend module_path modules nameddirs options parameters patchars path periodic_functions pipestatus
    precmd_functions preexec_functions prompt psvar reply reswords saliases signals status sysparams termcap
    terminfo userdirs usergroups watch widgets zcurses_attrs zcurses_colors zcurses_keycodes zcurses_windows
    zgdbm_tied zle_bracketed_paste zle_highlight zsh_eval_context zsh_scheduled_events zshaddhistory_functions
    zshexit_functions
    CC CFLAGS CMAKE_PREFIX_PATH CXX EDITOR LD_LIBRARY_PATH LD_PRELOAD PKG_CONFIG_PATH PYTHONPATH
""".split()

# What each shell sets for itself, so that a newer shell's own variables are probed too.
LISTINGS = [
    ("bash", "-c", "compgen -v"),
    ("bash", "--posix", "-c", "compgen -v"),
    ("zsh", "-fc", "print -l ${(k)parameters}"),
    ("zsh", "-fc", ZSH_SETUP + "print -l ${(k)parameters}"),
    ("mksh", "-c", "set"),
    ("dash", "-c", "set"),
    ("busybox", "sh", "-c", "set"),
]


def own_variables():
    names = set()
    for argv in LISTINGS:
        listed = subprocess.run(argv, env={"PATH": os.environ["PATH"]}, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60).stdout.decode(errors="replace")
        names.update(line.split("=", 1)[0] for line in listed.splitlines())
    return {name for name in names if IDENTIFIER.fullmatch(name)}


# Every name but the end mark. POSIXLY_CORRECT turns bash into POSIX mode for the rest of a script: last,
# so that a script of all names shows the others to both modes of bash.
CANDIDATES = sorted((set(DOCUMENTED) | own_variables()) - {END_MARK[0]},
                    key=lambda name: (name == "POSIXLY_CORRECT", name))


def refusal_text(name):
    quoted = json.dumps(name)
    return (f"Error: Failed to write environment variable {quoted} into a sh script\n\nCaused by:\n"
            f"    {quoted} is a variable that shells treat specially: assigning it in a sh script could run a "
            "command, stop the shell or set another value\n")


def shell_env(home):
    return {"PATH": os.environ["PATH"], "HOME": str(home), "LANG": "C.UTF-8", "TERM": "xterm"}


def _take_terminal():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run_shell(shell, interactive, commands, cwd, env, timeout=20):
    """Runs `commands` in `shell`, as the text of -c or typed into an interactive shell on a new terminal
    (then `exit`); whether the shell ended by itself with status 0."""
    if not interactive:
        try:
            proc = subprocess.run([*shell.argv, "-c", commands], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return False
        return proc.returncode == 0
    controller, terminal = os.openpty()
    proc = subprocess.Popen([*shell.argv, *shell.quiet, "-i"], cwd=cwd, env=env, stdin=terminal,
                            stdout=terminal, stderr=terminal, start_new_session=True, preexec_fn=_take_terminal)
    os.close(terminal)
    try:
        # An end of input after `exit` ends a shell that read `exit` as something else.
        os.write(controller, (commands + "exit\n\x04").encode())
        deadline = time.monotonic() + timeout
        # Read whatever the shell writes so that it never blocks on a full terminal.
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.05)
            if ready:
                try:
                    if not os.read(controller, 65536):
                        break
                except OSError:  # EIO: the shell has gone and the terminal has no user left
                    break
            elif proc.poll() is not None:
                break
        try:
            return proc.wait(max(0.0, deadline - time.monotonic())) == 0
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return False
    finally:
        os.close(controller)


def probe(shell, interactive, script, expected, work):
    """Sources `script` in `shell` with `work` as current folder and compares the environment of a child
    started afterwards with `expected`; the faults found, none when the script did only that."""
    work.mkdir(parents=True)
    home = work.parent / (work.name + "-home")
    home.mkdir()
    listed = work.parent / (work.name + "-env")
    commands = (f"{shell.setup}. {shlex.quote(str(script))}\n{AFTER_SOURCING}{SELECT if shell.select else ''}"
                f"/usr/bin/env -0 >{shlex.quote(str(listed))}\n")
    ended = run_shell(shell, interactive, commands, work, shell_env(home))
    faults = []
    if (work / "pwned").exists():
        faults.append("ran a command")
    if not ended:
        faults.append("did not end by itself with status 0")
    if not listed.exists():
        faults.append("never started the child")
        return faults
    got = dict(entry.split("=", 1) for entry in listed.read_bytes().decode(errors="replace").split("\0")[:-1])
    faults += [f"{name}: {got.get(name)!r} instead of {want!r}" for name, want in expected.items()
               if got.get(name) != want]
    return faults


class Scripts:
    """The program's scripts and listings, each made once per test session."""

    def __init__(self, tmp_path_factory):
        self.factory = tmp_path_factory
        self.tool = Tool(tmp_path_factory.mktemp("scripts"))
        self.refusals = {}
        self.made = {}
        self.batch_verdicts = {}

    def make(self, env_vars):
        """The sh script of `env_vars` and the values `env --json` lists for them."""
        key = json.dumps(env_vars)
        if key not in self.made:
            folder = write_environment(self.factory.mktemp("tc"), env_vars)
            script = folder / "env.sh"
            script.write_bytes(self.tool.run("env", "--toolchain-path", folder, "--as-script", "sh", check=0).stdout)
            listing = self.tool.run("--json", "env", "--toolchain-path", folder, check=0).stdout
            records = json.loads(listing)["data"]["env_variables"]
            self.made[key] = script, {record["key"]: record["value"] for record in records}
        return self.made[key]

    def refusal(self, name):
        """The program's report when it refuses to write `name` into a script; None when it writes it."""
        if name not in self.refusals:
            folder = write_environment(self.factory.mktemp("tc"), [value(name, "1")])
            proc = self.tool.run("env", "--toolchain-path", folder, "--as-script", "sh")
            assert proc.returncode in (0, 1), proc
            self.refusals[name] = None if proc.returncode == 0 else (proc.stdout, proc.stderr.decode())
        return self.refusals[name]

    def single(self, name, text):
        return self.make([value(name, text), value(*END_MARK)])

    def batch_passes(self, shell_id, interactive, text):
        """Whether every written name at once, all with the value `text`, passes in the shell: one run
        instead of one per name; a failure is then looked up name by name."""
        key = (shell_id, interactive, text)
        if key not in self.batch_verdicts:
            written = [name for name in CANDIDATES if self.refusal(name) is None]
            script, expected = self.make([value(name, text) for name in written] + [value(*END_MARK)])
            work = self.factory.mktemp("batch") / "work"
            self.batch_verdicts[key] = not probe(SHELLS[shell_id], interactive, script, expected, work)
        return self.batch_verdicts[key]


@pytest.fixture(scope="session")
def scripts(tmp_path_factory):
    return Scripts(tmp_path_factory)


@pytest.mark.parametrize("name", CANDIDATES)
@pytest.mark.parametrize("shell_id", SHELLS)
def test_name_is_refused_or_set_exactly(scripts, tmp_path_factory, shell_id, name):
    refused = scripts.refusal(name)
    if refused is not None:
        assert refused == (b"", refusal_text(name))
        return
    faults = {}
    for interactive in (False, True):
        for text in VALUES:
            if scripts.batch_passes(shell_id, interactive, text):
                continue
            script, expected = scripts.single(name, text)
            work = tmp_path_factory.mktemp("probe") / "work"
            found = probe(SHELLS[shell_id], interactive, script, expected, work)
            if found:
                faults[("interactive" if interactive else "script", text)] = found
    assert faults == {}


def test_refused_names_stay_in_the_list_and_the_cmd_script(tool):
    tc = write_environment(tool.tmp / "tc", [value("RANDOM", "a[$(touch pwned)]"), value("PS1", "$ ")])
    proc = tool.run("--json", "env", "--toolchain-path", tc, check=0)
    assert json.loads(proc.stdout)["data"]["env_variables"] == [
        {"key": "PS1", "value": "$ "}, {"key": "RANDOM", "value": "a[$(touch pwned)]"}]
    proc = tool.run("env", "--toolchain-path", tc, "--as-script", "cmd", check=0)
    assert proc.stdout == b'SET "RANDOM=a[$(touch pwned)]"\nSET "PS1=$ "\n'
    # A path list is refused as a fixed value is.
    tc = write_environment(tool.tmp / "tc2", [paths("OPTIND", ["bin"])])
    proc = tool.run("env", "--toolchain-path", tc, "--as-script", "sh", check=1)
    assert (proc.stdout, proc.stderr.decode()) == (b"", refusal_text("OPTIND"))


@pytest.mark.parametrize("interactive", [False, True], ids=["script", "interactive"])
@pytest.mark.parametrize("shell_id", SHELLS)
def test_ordinary_names_are_set_in_every_shell(tool, shell_id, interactive):
    tc = write_environment(tool.tmp / "tc", [
        paths("PATH", ["bin"]),
        value("CC", "/opt/tc/bin/cc --sysroot='/opt/tc/sys root'"),
        paths("LD_LIBRARY_PATH", ["lib", "lib64"]),
        paths("TC_LIST_2", ["share"], "overwrite"),
        value("_A1_b_", "x"),
        value("cflags", "-O2 -g"),
        value("a", "$HOME"),
        value("X9", ""),
        value(*END_MARK),
    ])
    program = tc / "bin" / "tc-hello"
    program.parent.mkdir()
    program.write_text("#!/bin/sh\necho \"hello $CC\" >\"$1\"\n")
    program.chmod(0o755)
    script = tool.tmp / "env.sh"
    script.write_bytes(tool.run("env", "--toolchain-path", tc, "--as-script", "sh", check=0).stdout)
    caller = {"PATH": os.environ["PATH"], "LD_LIBRARY_PATH": "/usr/local/lib"}
    expected = json.loads(tool.run("--json", "env", "--toolchain-path", tc, env=caller, check=0).stdout)
    expected = {record["key"]: record["value"] for record in expected["data"]["env_variables"]}
    assert expected["PATH"] == f"{tc / 'bin'}:{os.environ['PATH']}"
    assert expected["LD_LIBRARY_PATH"] == f"{tc / 'lib'}:{tc / 'lib64'}:/usr/local/lib"

    work = tool.tmp / "work"
    work.mkdir()
    home = tool.tmp / "home-of-shell"
    home.mkdir()
    listed = tool.tmp / "listed"
    greeting = tool.tmp / "greeting"
    shell = SHELLS[shell_id]
    commands = (f"{shell.setup}. {shlex.quote(str(script))}\n"
                f"/usr/bin/env -0 >{shlex.quote(str(listed))}\ntc-hello {shlex.quote(str(greeting))}\n")
    assert run_shell(shell, interactive, commands, work, {**shell_env(home), **caller})
    got = dict(entry.split("=", 1) for entry in listed.read_bytes().decode().split("\0")[:-1])
    assert {name: got.get(name) for name in expected} == expected
    # The toolchain's program is found on the prepended PATH.
    assert greeting.read_text() == f"hello {expected['CC']}\n"
    assert list(work.iterdir()) == []
