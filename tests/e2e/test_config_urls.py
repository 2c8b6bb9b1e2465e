"""A toolchain index URL set with `config` is saved in a form that the next run reads back as itself."""

import json

import pytest


def config_file(tool):
    return tool.home / "config" / "quendal-toolchain-manager" / "config.json"


def shown(tool):
    """The configuration as the JSON view shows it."""
    message = json.loads(tool.run("--json", "config", "--show", check=0).stdout)
    assert message["type"] == "info"
    return message["data"]


@pytest.mark.parametrize("value, normal", [
    ("HTTPS://Index.EXAMPLE:443", "https://index.example/"),
    ("https://h.example/a b/\u00e4.json?q=1#top", "https://h.example/a%20b/%C3%A4.json?q=1#top"),
    ("https://\u00fc@h.example/i.json", "https://%C3%BC@h.example/i.json"),
    ("https://%C3%A4.example/i.json", "https://\u00e4.example/i.json"),
    ("file:///srv/index.json?sig=1", "file:///srv/index.json?sig=1"),
    ("FILE:/srv/index.json", "file:///srv/index.json"),
    # URLs of other schemes are taken whatever they hold; without an authority they stay as written.
    ("x-custom:/p", "x-custom:/p"),
    ("X-Custom://Host/p", "x-custom://host/p"),
    ("C:/x", "c:/x"),
    ("mailto:someone@example.com", "mailto:someone@example.com"),
    ("urn:isbn:0451450523", "urn:isbn:0451450523"),
])
def test_saved_index_reads_back_as_itself(tool, value, normal):
    tool.run("config", "--set", "install-dir=/keep", check=0)
    tool.run("config", "--set", f"toolchain-index={value}", check=0)
    saved = json.loads(config_file(tool).read_bytes().decode("utf-8"))
    assert saved == {"install_dir": "/keep", "toolchain_index": normal}

    # A file that did not read back would give the defaults here, without the index.
    expected = {"install_dir": "/keep", "toolchain_index": normal}
    assert shown(tool) == expected
    assert tool.run("config", "--show", check=0).stdout == (
        f"Install directory: /keep\nToolchain index: {normal}\n\n".encode())

    # The next save starts from what was read, so the index survives a change of another setting.
    tool.run("config", "--set", "install-dir=/other", check=0)
    assert shown(tool) == {"install_dir": "/other", "toolchain_index": normal}


@pytest.mark.parametrize("value, cause", [
    ("https://%A2/x", "invalid host name"),
    ("https:/qo\x7f", "invalid host name"),
    ("file:///x/../e:/", "invalid file URL (only an empty host or localhost is supported)"),
    ("http://0x7f%41/", "URL does not read back as itself in its normalised form"),
    ("http:h/x", 'unsupported number of slashes after the scheme ("//" expected)'),
])
def test_index_that_cannot_be_saved_faithfully_is_refused(tool, value, cause):
    tool.run("config", "--set", "install-dir=/keep,toolchain-index=https://i.example/", check=0)
    before = config_file(tool).read_bytes()
    proc = tool.run("config", "--set", f"toolchain-index={value}", check=1)
    assert proc.stdout == b""
    assert proc.stderr == f"Error: Failed to parse value as URL\n\nCaused by:\n    {cause}\n".encode()
    assert config_file(tool).read_bytes() == before
    assert shown(tool) == {"install_dir": "/keep", "toolchain_index": "https://i.example/"}
