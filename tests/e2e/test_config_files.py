"""`config.json` and the paths it names, as users' set-ups and mistakes leave them."""

import json
import os

from test_config import config_file


def write_config(tool, text):
    path = config_file(tool)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return path


def test_an_install_dir_holding_nul_names_no_other_folder(tool):
    # Cut at the NUL, the path would name this folder and its store.
    decoy = tool.tmp / "decoy"
    (decoy / "toolchains").mkdir(parents=True)
    (decoy / "toolchains" / "toolchains.json").write_text(
        '[{"schema":1,"toolchains":[{"identifier":{"tvx_version":"v9"},"tvx_versions":["v9"]}]}]')
    write_config(tool, json.dumps({"install_dir": f"{decoy}\u0000/../elsewhere"}))

    shown = json.loads(tool.run("--json", "config", "--show", check=0).stdout)
    assert shown["data"]["install_dir"] == str(tool.tmp / "profile" / "tvx")
    listed = json.loads(tool.run("--json", "list", "--list-by", "identifier", check=0).stdout)
    assert listed["data"] == {"toolchains": []}


def test_a_profile_folder_that_is_not_utf8_still_gets_back_to_the_defaults(tool):
    profile = os.fsencode(tool.tmp) + b"/j\xf6rg"
    os.makedirs(profile)
    env = {"HOME": os.fsdecode(profile)}
    tool.run("config", "--set", "install-dir=/srv/tc,toolchain-index=https://a.example/i.json", env=env, check=0)

    tool.run("config", "--unset", "install-dir", env=env, check=0)
    assert config_file(tool).read_bytes() == (
        b'{\n  "install_dir": "/opt/tvx",\n  "toolchain_index": "https://a.example/i.json"\n}')
    tool.run("config", "--restore-default", env=env, check=0)
    assert config_file(tool).read_bytes() == b'{\n  "install_dir": "/opt/tvx"\n}'
    assert tool.run("config", "--show", env=env, check=0).stdout == b"Install directory: /opt/tvx\n\n"
