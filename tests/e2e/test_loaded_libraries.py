"""The libraries a run loads: the network, archive and crypto libraries only for the commands that use
them, as the dynamic linker reports (LD_DEBUG=libs)."""

import json
import re

import pytest

ON_DEMAND = ("libcurl", "libarchive", "libcrypto", "libisal")
INDEX = json.dumps([{"json_api_version": 2, "key": "v2.5.0",
                     "metadata": {"version": "1", "filename": "tvx-v2.5.0.tar.gz", "sha512": "00"}}])


def loaded_libraries(tool, *args):
    """The names (up to ".so") of the libraries that the run of `args` loaded, in the program and in any
    command that it launched."""
    report = tool.tmp / "ld-debug"
    tool.run(*args, env={"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": str(report)}, check=0)
    # One file per process, named after its id.
    loaded = set()
    for written in tool.tmp.glob("ld-debug.*"):
        text = written.read_text()
        written.unlink()
        loaded.update(m.group(1) for m in re.finditer(r"calling init: \S*/(lib[^/\s]*?)\.so", text))
    return loaded


BUNDLER = {"name": "bundler", "version": "1.0.0", "commit_hash": "0123456789abcdef0123456789abcdef01234567",
           "commit_date": "2024-01-01", "host": "x86_64-unknown-linux-gnu",
           "build_timestamp": "2024-01-01T00:00:00.000000Z", "classification": None, "dependencies": None}


def make_toolchain(tool):
    folder = tool.tmp / "tc"
    folder.mkdir()
    (folder / "manifest.json").write_text(json.dumps(
        {"tvx_version": {"type": "tag", "tag": "v1.0"}, "bundle_id": None,
         "tvx_repo_url": "https://sdk.example/repo", "toolchain_bundler": BUNDLER}))
    (folder / "environment.json").write_text(json.dumps(
        {"env_vars": [{"type": "string", "key": "TC_NAME", "value": "tc"}]}))
    return folder


@pytest.mark.parametrize("args", [
    ("--version",),
    ("--json", "list", "--install-dir", "{install_dir}"),
    ("list", "--install-dir", "{install_dir}"),
    ("--json", "env", "--toolchain-path", "{toolchain}"),
    ("env", "--toolchain-path", "{toolchain}", "--as-script", "sh"),
    ("launch", "--toolchain-path", "{toolchain}", "--", "true"),
])
def test_commands_that_need_neither_network_nor_archives_load_neither(tool, args):
    toolchain = make_toolchain(tool)
    args = [a.format(install_dir=tool.install_dir, toolchain=toolchain) for a in args]
    loaded = loaded_libraries(tool, *args)
    assert "libc" in loaded
    assert not loaded.intersection(ON_DEMAND), loaded


def test_search_on_an_http_index_loads_libcurl_only(tool, http_server):
    url = http_server.serve("/index.json", INDEX.encode())
    loaded = loaded_libraries(tool, "search", "--toolchain-index", url, "--install-dir", tool.install_dir)
    assert "libcurl" in loaded
    assert "libarchive" not in loaded and "libisal" not in loaded, loaded
