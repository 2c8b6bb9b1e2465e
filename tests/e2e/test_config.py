"""The `config` subcommand as a user meets it, with `config.json` checked byte for byte."""

import json

import pytest


def config_file(tool):
    return tool.home / "config" / "quendal-toolchain-manager" / "config.json"


def default_install_dir(tool):
    return tool.tmp / "profile" / "tvx"


def test_show_defaults_without_a_file(tool):
    proc = tool.run("config", "--show", check=0)
    assert proc.stdout == f"Install directory: {default_install_dir(tool)}\n\n".encode()
    assert (tool.home / "config" / "quendal-toolchain-manager").is_dir()
    assert not config_file(tool).exists()


def test_set_show_unset_restore(tool):
    target = tool.tmp / "tc"
    assert tool.run("config", "--set", f"install-dir={target},toolchain-index=HTTPS://Index.EXAMPLE:443",
                    check=0).stdout == b""
    assert config_file(tool).read_bytes() == (
        '{\n  "install_dir": "%s",\n  "toolchain_index": "https://index.example/"\n}' % target).encode()

    shown = tool.run("config", "--show", check=0).stdout
    assert shown == f"Install directory: {target}\nToolchain index: https://index.example/\n\n".encode()
    as_json = json.loads(tool.run("--json", "config", "--show", check=0).stdout)
    assert as_json == {"type": "info", "data": {"install_dir": str(target),
                                                "toolchain_index": "https://index.example/"}}

    tool.run("config", "--unset", "toolchain-index", check=0)
    assert config_file(tool).read_bytes() == ('{\n  "install_dir": "%s"\n}' % target).encode()

    tool.run("config", "--unset", "install-dir", check=0)
    assert config_file(tool).read_bytes() == ('{\n  "install_dir": "%s"\n}' % default_install_dir(tool)).encode()

    tool.run("config", "--set", "toolchain-index=file:///srv/index.json", check=0)
    for flag in ("--restore-default", "--unset-all"):
        tool.run("config", flag, check=0)
        assert config_file(tool).read_bytes() == (
            '{\n  "install_dir": "%s"\n}' % default_install_dir(tool)).encode()


def test_tilde_and_backslashes(tool):
    tool.run("config", "--set", "install-dir=~/tc", check=0)
    assert json.loads(config_file(tool).read_text())["install_dir"] == f"{tool.tmp / 'profile'}/tc"
    tool.run("config", "--set", "install-dir=C:\\tvx\\~", check=0)
    assert config_file(tool).read_bytes() == b'{\n  "install_dir": "C:\\\\tvx\\\\~"\n}'


def test_set_and_unset_in_one_save(tool):
    tool.run("config", "--set", "toolchain-index=https://a.example/i.json", check=0)
    tool.run("config", "--set", "install-dir=/x", "--unset", "toolchain-index", check=0)
    assert config_file(tool).read_bytes() == b'{\n  "install_dir": "/x"\n}'


@pytest.mark.parametrize("args, cause", [
    (["--set", "install-dir=/a,install-dir=/b"], "install-dir"),
    (["--unset", "install-dir,install-dir"], "install-dir"),
    (["--set", "install-dir=/a", "--unset", "install-dir"], "install-dir"),
    (["--set", "toolchain-index=https://x.example/", "--unset", "toolchain-index"], "toolchain-index"),
])
def test_a_variable_named_twice_changes_nothing(tool, args, cause):
    tool.run("config", "--set", "install-dir=/keep", check=0)
    before = config_file(tool).read_bytes()
    proc = tool.run("config", *args, check=1)
    assert proc.stdout == b""
    assert proc.stderr == (b"Error: Can't set/unset the same variable twice\n\nCaused by:\n"
                           b"    Variable `" + cause.encode() + b"` found multiple times\n")
    assert config_file(tool).read_bytes() == before


@pytest.mark.parametrize("value", ["a=b", "index.json", "/abs/index.json"])
def test_index_that_is_no_absolute_url(tool, value):
    tool.run("config", "--set", "install-dir=/keep", check=0)
    before = config_file(tool).read_bytes()
    proc = tool.run("config", "--set", f"toolchain-index={value}", check=1)
    assert proc.stderr.startswith(b"Error: Failed to parse value as URL\n\nCaused by:\n    ")
    assert config_file(tool).read_bytes() == before


@pytest.mark.parametrize("content", [b"", b"\xef\xbb\xbf{\"install_dir\": \"/x\"}", b"{\"install_dir\": \"/x\"} //",
                                     b"{\"install_dir\": \"/x\", \"install_dir\": \"/y\"}", b"[1, 2]", b"{"])
def test_malformed_file_gives_the_defaults_silently(tool, content):
    config_file(tool).parent.mkdir(parents=True)
    config_file(tool).write_bytes(content)
    proc = tool.run("config", "--show", check=0)
    assert proc.stdout == f"Install directory: {default_install_dir(tool)}\n\n".encode()
    assert proc.stderr == b""
    # A change starts from the defaults and replaces the malformed file whole.
    tool.run("config", "--set", "toolchain-index=https://i.example/x.json", check=0)
    assert config_file(tool).read_bytes() == (
        '{\n  "install_dir": "%s",\n  "toolchain_index": "https://i.example/x.json"\n}'
        % default_install_dir(tool)).encode()


def test_unknown_keys_are_read_past_and_dropped_at_the_next_save(tool):
    config_file(tool).parent.mkdir(parents=True)
    config_file(tool).write_text('{"other": [1, {"x": null}], "install_dir": "/d", "toolchain_index": null}')
    assert tool.run("config", "--show", check=0).stdout == b"Install directory: /d\n\n"
    tool.run("config", "--set", "toolchain-index=https://i.example/", check=0)
    assert config_file(tool).read_bytes() == b'{\n  "install_dir": "/d",\n  "toolchain_index": "https://i.example/"\n}'


def test_failed_save_keeps_the_old_file(tool):
    tool.run("config", "--set", "install-dir=/keep", check=0)
    before = config_file(tool).read_bytes()
    folder = config_file(tool).parent
    folder.chmod(0o500)
    try:
        # Root ignores permission bits; only check the outcome where the folder really is read-only.
        proc = tool.run("config", "--set", "install-dir=/other")
        if proc.returncode != 0:
            assert proc.stderr.startswith(b"Error: Unable to open config file for writing\n")
            assert config_file(tool).read_bytes() == before
    finally:
        folder.chmod(0o700)


def test_install_dir_override_is_not_taken_by_config(tool):
    proc = tool.run("config", "--show", "--install-dir", "/x", check=2)
    assert proc.stdout == b""
