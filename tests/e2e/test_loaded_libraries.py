"""The libraries a run loads: the network, archive and crypto libraries only for the commands that use
them, as the dynamic linker reports (LD_DEBUG=libs)."""

import json
import re

import pytest

ON_DEMAND = ("libcurl", "libarchive", "libcrypto", "libisal")
INDEX = json.dumps([{"json_api_version": 2, "key": "v2.5.0",
                     "metadata": {"version": "1", "filename": "tvx-v2.5.0.tar.gz", "sha512": "00"}}])


def loaded_libraries(tool, *args):
    """The names (up to ".so") of the libraries that the run of `args` loaded."""
    report = tool.tmp / "ld-debug"
    tool.run(*args, env={"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": str(report)}, check=0)
    # One file per process, named after its id: the program starts no other process here.
    (written,) = tool.tmp.glob("ld-debug.*")
    text = written.read_text()
    written.unlink()
    return {m.group(1) for m in re.finditer(r"calling init: \S*/(lib[^/\s]*?)\.so", text)}


def make_toolchain(tool):
    folder = tool.tmp / "tc"
    folder.mkdir()
    (folder / "environment.json").write_text(json.dumps(
        {"env_vars": [{"type": "string", "key": "TC_NAME", "value": "tc"}]}))
    return folder


@pytest.mark.parametrize("args", [
    ("--version",),
    ("--json", "list", "--install-dir", "{install_dir}"),
    ("list", "--install-dir", "{install_dir}"),
    ("--json", "env", "--toolchain-path", "{toolchain}"),
    ("env", "--toolchain-path", "{toolchain}", "--as-script", "sh"),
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
