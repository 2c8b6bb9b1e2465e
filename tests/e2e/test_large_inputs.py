"""Large inputs as a user may meet them: an index of a hundred thousand entries, searched whole and with
exact error places deep inside it, and toolchain files far larger than any toolchain needs (a sparse file,
or megabytes of spaces that an archive compresses to nothing), which are refused by their size before
they are read."""

import json
import re
import subprocess

import pytest

from test_install import BUNDLE, current_name, records, toolchain_files, write_archive
from test_list import BUNDLER, add_toolchain_folder, list_json, write_store
from test_search import cache_file, error_chain, search, search_json

LIMIT = 10 * 1024 * 1024
ENTRIES = 100_000


def key_of(i):
    """The key of entry `i`: mostly versions, every fifth a pre-release, every eleventh a bundle id."""
    if i % 11 == 5:
        return f"b{i:09d}"
    return f"v{i // 1000}.{i % 1000}.0" + ("-rc1" if i % 5 == 3 else "")


def entry_line(i):
    """Entry `i` in compact JSON, every seventh of version 1; the file names hold a two-byte character."""
    key = key_of(i)
    sha = f"{i:08x}"
    if i % 7 == 0:
        return json.dumps({"json_api_version": 1, "version": key,
                           "toolchains": [{"version": "1", "name": f"tvx-é-{key}.tar.gz", "sha512": sha}]},
                          separators=(",", ":"), ensure_ascii=False)
    return json.dumps({"json_api_version": 2, "key": key, "metadata": ["1", f"tvx-é-{key}.tar.gz", sha]},
                      separators=(",", ":"), ensure_ascii=False)


def large_index(replaced=None):
    """The index of ENTRIES entries, one per line, each line indented by 0 to 3 spaces; with
    `replaced` = (i, text), entry `i` is that text instead. Gives the bytes and each entry's offset."""
    lines, offsets, offset = [], [], 2
    for i in range(ENTRIES):
        text = replaced[1] if replaced and replaced[0] == i else entry_line(i).encode()
        indent = b" " * (i % 4)
        offsets.append(offset + len(indent))
        lines.append(indent + text)
        offset += len(indent) + len(text) + 2
    data = b"[\n" + b",\n".join(lines) + b"\n]\n"
    assert len(data) <= LIMIT
    return data, offsets


def write_index(tool, data):
    path = tool.tmp / "index.json"
    path.write_bytes(data)
    return path.as_uri()


def place(data, offset):
    """The 1-based line of byte `offset` and the bytes of that line before it."""
    before = data[:offset]
    return before.count(b"\n") + 1, len(before) - (before.rfind(b"\n") + 1)


def installable(show_all):
    """What `search` offers, last entry first: the version of every entry of version 1, the key of every
    other entry that is a version."""
    versions = [key_of(i) for i in reversed(range(ENTRIES)) if i % 7 == 0 or key_of(i).startswith("v")]
    return versions if show_all else [v for v in versions if "-" not in v]


def test_an_index_of_a_hundred_thousand_entries_is_searched_whole(tool):
    data, _ = large_index()
    url = write_index(tool, data)
    assert search_json(tool, url) == {"tvx_versions": installable(False)}
    assert search_json(tool, url, "--show-all") == {"tvx_versions": installable(True)}
    found = [v for v in installable(False) if "99.99" in v]
    assert search_json(tool, url, "99.99") == {"tvx_versions": found}
    width = max(len(v) for v in installable(True))
    rows = [f"{v:{width}}  Not installed\n" for v in installable(True)]
    text = search(tool, url, "--show-all").stdout.decode()
    assert text == f"{'Version':{width}}  Status\n{''.join(rows)}\n"
    assert cache_file(tool, url).read_bytes() == data

    # The completion values of `--json-args` come from that cache: the versions in document order,
    # without pre-releases.
    tool.run("config", "--set", f"toolchain-index={url}", check=0)
    described = json.loads(tool.run("--json-args", check=0).stdout)
    install = next(s for s in described["subcommands"] if s["name"] == "install")
    values = next(f for f in install["flags"] if f["name"] == "tvx-version")["values"][0]["possible"]
    assert values == list(reversed(installable(False)))


UNWRAP_V1 = ("Failed to unwrap v1 toolchain for json_api_version 1. Input was ToolchainIndexEntryWrapper {\n"
             "    json_api_version: 1,\n    v1: None,\n    v2: None,\n}")
UNWRAP_V2 = ("Failed to unwrap v2 toolchain for json_api_version 2. Input was ToolchainIndexEntryWrapper {\n"
             "    json_api_version: 2,\n    v1: None,\n    v2: None,\n}")


CONTROL = "control character (\\u0000-\\u001F) found while parsing a string"


# A bad entry near the end of the index: its text, the reader's message, and where the reader stops in
# that text (None: just past it). Columns count bytes: "é" is two.
@pytest.mark.parametrize("text, message, stop", [
    (b'{"json_api_version":1,"version":"v9.9.9"}', UNWRAP_V1, None),
    (b'{\n  "json_api_version": 2,\n  "key": "v9.9.9",\n  "metadata": ["1", "f", 5]\n    }', UNWRAP_V2, None),
    (b'{"json_api_version":3}', "Unknown json api version", None),
    ('{"json_api_version":2,\n"metadata":["1","é","0"],"key":"v9.\x019"}'.encode(), CONTROL,
     len('{"json_api_version":2,\n"metadata":["1","é","0"],"key":"v9.\x01'.encode())),
    (b'{"json_api_version":2,"key":"v9.9.9","json_api_version":2}', "duplicate field `json_api_version`",
     len(b'{"json_api_version":2,"key":"v9.9.9","json_api_version"')),
], ids=["v1 without toolchains", "v2 on several lines", "unknown version", "control character",
        "repeated key"])
def test_the_place_of_a_bad_entry_deep_in_a_large_index(tool, text, message, stop):
    bad = ENTRIES - 17
    data, offsets = large_index((bad, text))
    line, column = place(data, offsets[bad] + (len(text) if stop is None else stop))
    assert error_chain(search(tool, write_index(tool, data))) == [
        "Failed to retrieve toolchain-index", "Failed to parse index",
        f"{message} at line {line} column {column}"]


# Files of a toolchain larger than the bound: one byte over it in valid JSON (spaces after the value), or
# 20 MB of a sparse file.
def over_the_bound(path):
    text = path.read_bytes()
    path.write_bytes(text + b" " * (LIMIT + 1 - len(text)))


def sparse(path):
    subprocess.run(["truncate", "-s", "20M", str(path)], check=True)


def at_the_bound(path):
    text = path.read_bytes()
    path.write_bytes(text + b" " * (LIMIT - len(text)))


def larger(path):
    return f"{path} is larger than 10485760 bytes"


def installed_toolchain(tool):
    """A toolchain installed from an archive file, the default; gives its folder."""
    archive = write_archive(tool.tmp / current_name(BUNDLE), toolchain_files(
        "v1.0", BUNDLE, env_vars=[{"type": "string", "key": "WHO", "value": "me"}]))
    tool.run("install", "--install-dir", tool.install_dir, "--toolchain-bundle", archive,
             "--skip-cmake-registration", check=0)
    return tool.install_dir / "toolchains" / BUNDLE


@pytest.mark.parametrize("grow", [over_the_bound, sparse])
def test_env_and_launch_refuse_an_environment_file_over_the_bound(tool, grow):
    environment = installed_toolchain(tool) / "environment.json"
    grow(environment)
    report = ("Error: Failed to discern toolchain environment\n\nCaused by:\n"
              f"    0: Failed to read toolchain environment from `{environment}`\n"
              "    1: Failed to deserialize and read environment from file\n"
              f"    2: {larger(environment)}\n")
    for command in (["env", "--install-dir", tool.install_dir],
                    ["launch", "--install-dir", tool.install_dir, "--", "true"]):
        proc = tool.run(*command, check=1)
        assert proc.stderr.decode() == report


def test_an_environment_file_at_the_bound_is_read(tool):
    environment = installed_toolchain(tool) / "environment.json"
    at_the_bound(environment)
    proc = tool.run("--json", "env", "--install-dir", tool.install_dir, check=0)
    assert json.loads(proc.stdout)["data"]["env_variables"] == [{"key": "WHO", "value": "me"}]


def spaces_archive(tool, files):
    """An archive made by tarfile whose manifest is followed by 20 MB of spaces: about 20 kB of gzip."""
    files["manifest.json"] += b" " * (20 << 20)
    return write_archive(tool.tmp / current_name(BUNDLE), files)


def sparse_archive(tool, files):
    """An archive made by GNU tar --sparse whose manifest is a sparse file of 20 MB: a few kB."""
    folder = tool.tmp / "tree"
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    sparse(folder / "manifest.json")
    archive = tool.tmp / current_name(BUNDLE)
    subprocess.run(["tar", "--sparse", "-czf", str(archive), "-C", str(folder), *files], check=True)
    return archive


@pytest.mark.parametrize("make", [spaces_archive, sparse_archive])
def test_install_refuses_a_manifest_over_the_bound(tool, make):
    archive = make(tool, toolchain_files("v1.0", BUNDLE))
    assert archive.stat().st_size < 100_000
    proc = tool.run("install", "--install-dir", tool.install_dir, "--toolchain-bundle", archive,
                    "--skip-cmake-registration", check=1)
    text = proc.stderr.decode()
    found = re.fullmatch(r"Error: Failed to read manifest of installed toolchain\n\nCaused by:\n"
                         r"    0: Failed to deserialize and read the toolchain manifest from file\n"
                         r"    1: (.*/manifest\.json) is larger than 10485760 bytes\n", text)
    assert found, text
    assert found.group(1).startswith(str(tool.install_dir / "tmp") + "/")
    assert records(tool) == []
    assert sorted(p.name for p in (tool.install_dir / "tmp").iterdir()) == []


def test_list_rebuilt_from_the_folders_passes_over_a_manifest_over_the_bound(tool):
    add_toolchain_folder(tool, "v1.0", "v1.0")
    large_manifest = add_toolchain_folder(tool, "v2.0", "v2.0") / "manifest.json"
    sparse(large_manifest)
    large_version = add_toolchain_folder(tool, "v3.0", "v3.0") / ".manager-version"
    over_the_bound(large_version)
    write_store(tool, "")
    listed = list_json(tool, "--list-by", "identifier")["toolchains"]
    assert sorted(t["identifier"]["tvx_version"] for t in listed) == ["v1.0", "v3.0"]
    log = "".join(path.read_text() for path in tool.logs())
    assert f"Skipping toolchain entry: Failed to read toolchain manifest from `{large_manifest}`\n" in log
    assert (f"Failed to read toolchain manager version file: Failed to parse {large_version}: "
            f"{larger(large_version)}\n") in log


@pytest.mark.parametrize("grow, honoured", [(at_the_bound, True), (over_the_bound, False), (sparse, False)])
def test_a_configuration_over_the_bound_gives_way_to_the_defaults(tool, grow, honoured):
    chosen = tool.tmp / "chosen"
    tool.run("config", "--set", f"install-dir={chosen}", check=0)
    config_file = tool.home / "config" / "quendal-toolchain-manager" / "config.json"
    grow(config_file)
    shown = json.loads(tool.run("--json", "config", "--show", check=0).stdout)["data"]
    assert (shown["install_dir"] == str(chosen)) == honoured
