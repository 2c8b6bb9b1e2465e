"""`list` as a user meets it: the store read as it is, or rebuilt from the toolchain folders."""

import json

import pytest


BUNDLER = {"name": "bundler", "version": "1.0.0", "commit_hash": "0123456789abcdef0123456789abcdef01234567",
           "commit_date": "2024-01-01", "host": "x86_64-unknown-linux-gnu",
           "build_timestamp": "2024-01-01T00:00:00.000000Z", "classification": None, "dependencies": None}


def root(tool):
    return tool.install_dir / "toolchains"


def write_store(tool, text):
    root(tool).mkdir(parents=True, exist_ok=True)
    path = root(tool) / "toolchains.json"
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def add_toolchain_folder(tool, name, version, bundle_id=None):
    folder = root(tool) / name
    folder.mkdir(parents=True)
    manifest = {"tvx_version": {"type": "tag", "tag": version}, "bundle_id": bundle_id,
                "tvx_repo_url": "https://sdk.example/repo", "toolchain_bundler": BUNDLER}
    (folder / "manifest.json").write_text(json.dumps(manifest))
    (folder / ".manager-version").write_text(json.dumps({"name": "quendal-toolchain-manager",
                                                          "version": "0.14.1"}))
    return folder


def list_text(tool, *args):
    proc = tool.run("list", "--install-dir", tool.install_dir, *args, check=0)
    assert proc.stderr == b""
    return proc.stdout.decode()


def list_json(tool, *args):
    proc = tool.run("list", "--install-dir", tool.install_dir, "--json", *args, check=0)
    lines = proc.stdout.decode().splitlines()
    assert len(lines) == 1, lines
    message = json.loads(lines[0])
    assert message["type"] == "info"
    return message["data"]


# Two other entries around the schema-1 entry; one toolchain record in array form; the default serves v2.0.
HAND_MADE = """[
  {"schema": 3, "future": {"b": 1, "a": 2}},
  {"toolchains": [
     {"identifier": {"tvx_version": "v2.0"}, "tvx_versions": ["v2.0", "v2.0-hotfix"]},
     [{"bundle_id": "a1b2c3d4e5"}, ["v10.0"]]
   ],
   "schema": 1,
   "default_toolchain": {"tvx_version": "v2.0"}},
  {"schema": 1}
]"""


def test_no_toolchains_folder_is_an_empty_list(tool):
    assert list_text(tool) == "\n"
    assert list_text(tool, "--list-by", "identifier") == "\n"
    assert list_json(tool) == {"toolchains": []}
    assert not tool.install_dir.exists()


def test_hand_made_store_by_version(tool):
    path = write_store(tool, HAND_MADE)
    r = root(tool)
    assert list_text(tool) == (
        "  Version      Toolchain\n"
        f"* v2.0         {r / 'v2.0'}\n"
        f"  v2.0-hotfix  {r / 'v2.0'}\n"
        f"  v10.0        {r / 'a1b2c3d4e5'}\n"
        "\n")
    assert list_text(tool, "--list-by", "tvx-version") == list_text(tool)
    assert list_json(tool) == {"toolchains": [
        {"path": str(r / "v2.0"), "tvx_version": "v2.0"},
        {"path": str(r / "v2.0"), "tvx_version": "v2.0-hotfix"},
        {"path": str(r / "a1b2c3d4e5"), "tvx_version": "v10.0"},
    ]}
    # Reading never writes.
    assert path.read_text() == HAND_MADE


def test_hand_made_store_by_identifier(tool):
    write_store(tool, HAND_MADE)
    assert list_text(tool, "--list-by", "identifier") == (
        "  Toolchain   Versions\n"
        "* v2.0        [ v2.0  v2.0-hotfix ]\n"
        "  a1b2c3d4e5  [ v10.0 ]\n"
        "\n")
    assert list_json(tool, "--list-by", "identifier") == {"toolchains": [
        {"identifier": {"tvx_version": "v2.0"}, "tvx_versions": ["v2.0", "v2.0-hotfix"]},
        {"identifier": {"bundle_id": "a1b2c3d4e5"}, "tvx_versions": ["v10.0"]},
    ]}


def test_bundle_id_default_marks_only_the_toolchain(tool):
    write_store(tool, '[{"schema":1,"default_toolchain":{"bundle_id":"v1"},'
                      '"toolchains":[{"identifier":{"bundle_id":"v1"},"tvx_versions":["v1"]}]}]')
    assert list_text(tool).splitlines()[1].startswith("  v1 ")
    assert list_text(tool, "--list-by", "identifier").splitlines()[1] == "* v1         [ v1 ]"


def test_skip_overhead_writes_the_data_alone(tool):
    write_store(tool, HAND_MADE)
    proc = tool.run("list", "--install-dir", tool.install_dir, "--list-by", "identifier", "--json",
                    "--skip-overhead", check=0)
    assert json.loads(proc.stdout) == {"toolchains": [
        {"identifier": {"tvx_version": "v2.0"}, "tvx_versions": ["v2.0", "v2.0-hotfix"]},
        {"identifier": {"bundle_id": "a1b2c3d4e5"}, "tvx_versions": ["v10.0"]},
    ]}


@pytest.mark.parametrize("store_file", ["missing", "empty"])
def test_rebuilt_from_the_folders(tool, store_file):
    add_toolchain_folder(tool, "v2.5.0", "v2.5.0")
    # Named after a version, but the manifest's bundle id names the toolchain.
    add_toolchain_folder(tool, "v3.0.0", "v3.0.0", bundle_id="a1b2c3d4e5")
    (root(tool) / "broken").mkdir()
    path = root(tool) / "toolchains.json"
    if store_file == "empty":
        path.write_bytes(b"")
    rows = sorted(list_text(tool, "--list-by", "identifier").splitlines()[1:-1])
    assert rows == ["  a1b2c3d4e5  [ v3.0.0 ]", "  v2.5.0      [ v2.5.0 ]"]
    assert sorted(list_json(tool)["toolchains"], key=lambda row: row["tvx_version"]) == [
        {"path": str(root(tool) / "v2.5.0"), "tvx_version": "v2.5.0"},
        {"path": str(root(tool) / "a1b2c3d4e5"), "tvx_version": "v3.0.0"},
    ]
    # Nothing is written by a reader.
    if store_file == "missing":
        assert not path.exists()
    else:
        assert path.read_bytes() == b""


def test_rebuild_skips_a_folder_whose_version_no_command_line_can_name(tool):
    add_toolchain_folder(tool, "v2.5.0", "v2.5.0")
    add_toolchain_folder(tool, "a1b2c3d4e5", "v1\0x", bundle_id="a1b2c3d4e5")
    assert list_json(tool, "--list-by", "identifier")["toolchains"] == [
        {"identifier": {"tvx_version": "v2.5.0"}, "tvx_versions": ["v2.5.0"]}]
    log = "".join(path.read_text() for path in tool.logs())
    assert ('Skipping toolchain entry: Version "v1\\0x" in the manifest of '
            f'{root(tool) / "a1b2c3d4e5" / "manifest.json"} holds a NUL character') in log


def test_corrupt_store_is_an_error_and_left_unchanged(tool):
    path = write_store(tool, "[5]")
    proc = tool.run("list", "--install-dir", tool.install_dir)
    assert proc.returncode == 1
    assert proc.stdout == b""
    assert proc.stderr.decode() == (
        "Error: Failed to parse toolchains.json\n"
        "\n"
        "Caused by:\n"
        "    0: Failed to parse 5\n"
        "    1: data did not match any variant of untagged enum ToolchainsFileEntry\n")
    assert path.read_bytes() == b"[5]"


def test_store_that_is_not_json(tool):
    path = write_store(tool, "   ")
    proc = tool.run("list", "--install-dir", tool.install_dir, "--json")
    assert proc.returncode == 1
    assert proc.stderr.decode() == (
        "Error: Failed to parse toolchains.json\n"
        "\n"
        "Caused by:\n"
        "    0: Failed to parse file content as json list. Raw content:    \n"
        "    1: EOF while parsing a value at line 1 column 3\n")
    assert path.read_bytes() == b"   "
