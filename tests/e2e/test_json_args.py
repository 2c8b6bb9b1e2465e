"""`--json-args` as a program that drives the tool meets it: the description of the whole command line on
standard output, with completion values from a hand-made store and a hand-made cached index."""

import hashlib
import json
import shutil
import subprocess
import urllib.parse

import pytest

INDEX_URL = "https://index.example/toolchains/index.json"
OTHER_URL = "https://other.example/index.json"


def possible(*texts):
    return [{"possible": list(texts)}]


def type_(hint):
    return [{"type": hint}]


def optional_type(hint):
    return [{"optional": {"type": hint}}]


def flag(name, values=(), long=None, short=None):
    return {"name": name, "long": long or name, "short": short, "values": list(values)}


HELP = flag("help")
SET_VALUES = [{"key-values": {"key_value_sep": "=", "item_sep": ",",
                              "possible": [["install-dir", []], ["toolchain-index", []]]}}]
UNSET_VALUES = possible("install-dir", "toolchain-index")


def description(version=type_("VERSION"), bundle_hash=type_("UNKNOWN"), tvx_version=type_("TVX_VERSION"),
                bundle_id=type_("UNKNOWN")):
    """The whole description, with the values of the four options that completion values replace."""
    path = type_("PATH")
    chosen = [flag("tvx-version", tvx_version), flag("toolchain-bundle-id", bundle_id),
              flag("toolchain-path", path), flag("install-dir", path)]

    def sub(name, flags, arguments=()):
        return {"name": name, "flags": [*flags, HELP], "arguments": list(arguments), "subcommands": []}

    return {
        "flags": [
            flag("log-level", possible("off", "error", "warn", "info", "debug", "trace")),
            flag("log-output", possible("file", "stdout")),
            flag("json-output", long="json"),
            flag("json-pretty-output", long="json-pretty"),
            flag("skip-overhead"),
            flag("changelog"),
            flag("changelog-full"),
            flag("show-version", long="version", short="V"),
            flag("help-extended"),
            flag("show-license", long="license"),
            HELP,
        ],
        "arguments": [],
        "subcommands": [
            sub("config", [flag("show"), flag("set", SET_VALUES), flag("unset", UNSET_VALUES),
                           flag("restore-default")]),
            sub("list", [flag("install-dir", path)]),
            sub("search", [flag("show-all"), flag("install-dir", path), flag("toolchain-index", type_("URL"))],
                [{"name": "search-substr", "values": optional_type("UNKNOWN")}]),
            sub("launch", [flag("terminal"), flag("chdir", path), *chosen],
                [{"name": "cmd", "values": optional_type("UNKNOWN")}]),
            sub("env", [flag("as-script", possible("cmd", "sh")), *chosen]),
            sub("install", [flag("tvx-version", version), flag("toolchain-bundle-id", bundle_hash),
                            flag("toolchain-bundle", path), flag("keep-old-toolchain-selection"),
                            flag("toolchain-index", type_("URL")), flag("install-dir", path),
                            flag("skip-cmake-registration")]),
            sub("uninstall", [flag("tvx-version", tvx_version), flag("install-dir", path)]),
            sub("help", [flag("text"), flag("show-path-only", long="path")]),
        ],
        "allow_external_subcommands": False,
    }


def v1(version):
    return {"json_api_version": 1, "version": version,
            "toolchains": [{"version": "1", "name": f"tvx-{version}.tar.gz", "sha512": "00"}]}


def v2(key):
    return {"json_api_version": 2, "key": key,
            "metadata": {"version": "1", "filename": f"tvx-{key}.tar.gz", "sha512": "00"}}


def cache_file(tool, url):
    host = urllib.parse.urlsplit(url).hostname
    digest = hashlib.sha256(url.encode()).hexdigest()[:20]
    name = f"{host}-{digest}" if host else digest
    return tool.home / "cache" / "quendal-toolchain-manager" / "toolchain-index" / name


def write_cache(tool, url, content):
    path = cache_file(tool, url)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content if isinstance(content, bytes) else json.dumps(content, indent=2).encode())


def store_path(tool, install_dir=None):
    return (install_dir or tool.install_dir) / "toolchains" / "toolchains.json"


def write_store(tool, content, install_dir=None):
    path = store_path(tool, install_dir)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content if isinstance(content, bytes) else json.dumps(content).encode())


def configure(tool, url=INDEX_URL):
    tool.run("config", "--set", f"install-dir={tool.install_dir},toolchain-index={url}", check=0)


def json_args(tool, *args):
    proc = tool.run("--json-args", *args, check=0)
    assert proc.stderr == b""
    return proc.stdout


def described(tool, *args):
    return json.loads(json_args(tool, *args))


# Three versions in the cache, one of them a pre-release, and a bundle id; stored order kept.
CACHED_INDEX = [v2("v2.0.0"), v1("v1.0.0"), v2("a1b2c3d4e5"), v2("v2.1.0-rc1"), v1("v1.0.0"),
                v2("Z9Y8X7W6V5")]
# The same three versions installed, in two toolchains; duplicates and pre-releases stay.
STORE = [{"schema": 1, "default_toolchain": None, "toolchains": [
    {"identifier": {"tvx_version": "v2.0.0"}, "tvx_versions": ["v2.0.0", "v2.1.0-rc1"]},
    {"identifier": {"bundle_id": "b0b1b2b3b4"}, "tvx_versions": ["v1.0.0", "v2.0.0"]},
    {"identifier": {"tvx_version": "v9.0.0"}, "tvx_versions": []},
]}]

CACHED_VERSIONS = possible("v2.0.0", "v1.0.0", "v1.0.0")
CACHED_HASHES = possible("a1b2c3d4e5", "Z9Y8X7W6V5")
STORED_VERSIONS = possible("v2.0.0", "v2.1.0-rc1", "v1.0.0", "v2.0.0")
STORED_BUNDLE_IDS = possible("b0b1b2b3b4")
FULL = description(version=CACHED_VERSIONS, bundle_hash=CACHED_HASHES, tvx_version=STORED_VERSIONS,
                   bundle_id=STORED_BUNDLE_IDS)


def test_fresh_machine(tool):
    # No cache: the fallback types; no store: empty lists; the variables of `config` always.
    assert described(tool) == description(tvx_version=possible(), bundle_id=possible())


def test_text_is_pretty_json_with_keys_in_record_order(tool):
    configure(tool)
    write_cache(tool, INDEX_URL, CACHED_INDEX)
    write_store(tool, STORE)
    out = json_args(tool)
    # Comparing dictionaries ignores key order; the text written back from the expected value does not.
    assert out.decode() == json.dumps(FULL, indent=2) + "\n"


def test_output_parses_with_jq(tool):
    jq = shutil.which("jq")
    assert jq, "jq is one of the packages that scripts/install-deps installs"
    configure(tool)
    write_cache(tool, INDEX_URL, CACHED_INDEX)
    write_store(tool, STORE)
    out = json_args(tool)
    query = ('[.subcommands[] | select(.name == "install") | .flags[] | select(.name == "tvx-version")'
             ' | .values[0].possible[]] | join(" ")')
    proc = subprocess.run([jq, "-r", query], input=out, capture_output=True, check=True)
    assert proc.stdout == b"v2.0.0 v1.0.0 v1.0.0\n"
    proc = subprocess.run([jq, "-c", "[.subcommands[].name], (.flags | map(.name) | length)"], input=out,
                          capture_output=True, check=True)
    assert proc.stdout == b'["config","list","search","launch","env","install","uninstall","help"]\n11\n'


@pytest.mark.parametrize("mode", [["--json"], ["--json-pretty"], ["--json", "--skip-overhead"]])
def test_same_plain_text_in_json_mode(tool, mode):
    configure(tool)
    write_cache(tool, INDEX_URL, CACHED_INDEX)
    assert json_args(tool, *mode) == json_args(tool)


@pytest.mark.parametrize("others", [
    ["--changelog"],
    ["--license"],
    ["--help-extended"],
    ["list"],
    ["help", "--path"],
    ["uninstall", "--tvx-version", "v2.0.0"],
])
def test_description_is_the_only_action(tool, others):
    configure(tool)
    write_store(tool, STORE)
    assert json_args(tool, *others) == json_args(tool)
    # The uninstall did not run.
    assert json.loads(store_path(tool).read_text()) == STORE


def test_overrides_on_the_command_line_change_nothing(tool):
    configure(tool)
    write_cache(tool, INDEX_URL, CACHED_INDEX)
    write_store(tool, STORE)
    other_dir = tool.tmp / "other"
    write_cache(tool, OTHER_URL, [v2("v7.7.7")])
    write_store(tool, [{"schema": 1, "default_toolchain": None, "toolchains": [
        {"identifier": {"tvx_version": "v7.7.7"}, "tvx_versions": ["v7.7.7"]}]}], install_dir=other_dir)
    assert described(tool, "install", "--tvx-version", "v1", "--toolchain-index", OTHER_URL,
                     "--install-dir", other_dir) == FULL
    assert described(tool, "search", "--toolchain-index", OTHER_URL, "--install-dir", other_dir) == FULL


def test_configured_index_chooses_the_cache(tool):
    write_cache(tool, INDEX_URL, CACHED_INDEX)
    configure(tool, OTHER_URL)
    assert described(tool) == description(tvx_version=possible(), bundle_id=possible())
    configure(tool, INDEX_URL)
    assert described(tool) == description(version=CACHED_VERSIONS, bundle_hash=CACHED_HASHES,
                                          tvx_version=possible(), bundle_id=possible())


def test_empty_cache_and_store_give_empty_lists(tool):
    configure(tool)
    write_cache(tool, INDEX_URL, [])
    write_store(tool, [])
    assert described(tool) == description(version=possible(), bundle_hash=possible(),
                                          tvx_version=possible(), bundle_id=possible())


def test_only_bundle_ids_or_only_prereleases(tool):
    configure(tool)
    write_cache(tool, INDEX_URL, [v2("v3.0.0-beta"), v2("a1b2c3d4e5"), v1("v0.1-dev")])
    assert described(tool) == description(version=possible(), bundle_hash=possible("a1b2c3d4e5"),
                                          tvx_version=possible(), bundle_id=possible())


@pytest.mark.parametrize("content", [
    b"",
    b"not json",
    b'{"json_api_version": 2}',
    b'[{"json_api_version": 1, "version": "v9.0"}]',  # a version-1 entry needs toolchains
    b'[{"json_api_version": 3, "key": "v1.0"}]',
    json.dumps([v2("v1.0.0")]).encode() + b" trailing",
    b'["\xff"]',
])
def test_malformed_cache_is_skipped(tool, content):
    configure(tool)
    write_cache(tool, INDEX_URL, content)
    write_store(tool, STORE)
    assert described(tool) == description(tvx_version=STORED_VERSIONS, bundle_id=STORED_BUNDLE_IDS)


def test_cache_that_is_a_folder_is_skipped(tool):
    configure(tool)
    cache_file(tool, INDEX_URL).mkdir(parents=True)
    assert described(tool) == description(tvx_version=possible(), bundle_id=possible())


@pytest.mark.parametrize("content", [
    b"not json",
    b'{"schema": 1}',
    b'[{"schema": 300}]',
    b'[{"schema": "1"}]',
    b'[1]',
    b'[{"schema": 1, "default_toolchain": null, "toolchains": []}] trailing',
])
def test_malformed_store_is_skipped(tool, content):
    configure(tool)
    write_cache(tool, INDEX_URL, CACHED_INDEX)
    write_store(tool, content)
    assert described(tool) == description(version=CACHED_VERSIONS, bundle_hash=CACHED_HASHES)
    # Nothing was repaired or rewritten.
    assert store_path(tool).read_bytes() == content


@pytest.mark.parametrize("key", ["not a key", "1.0.0", "a1b2c3d4e", "v1.0\n", ""])
def test_cached_key_that_is_no_identifier_ends_the_run(tool, key):
    configure(tool)
    write_cache(tool, INDEX_URL, [v2("v1.0.0"), v2(key)])
    proc = tool.run("--json-args", check=1)
    assert proc.stdout == b""
    assert proc.stderr == f"Error: String {key} did not match any known identifier patterns\n".encode()


def test_missing_config_uses_the_defaults(tool):
    # The default install directory is in the profile folder; the default index has no cache here.
    write_store(tool, STORE, install_dir=tool.tmp / "profile" / "tvx")
    assert described(tool) == description(tvx_version=STORED_VERSIONS, bundle_id=STORED_BUNDLE_IDS)


def test_malformed_config_uses_the_defaults(tool):
    configure(tool)
    write_cache(tool, INDEX_URL, CACHED_INDEX)
    write_store(tool, STORE)
    config = tool.home / "config" / "quendal-toolchain-manager" / "config.json"
    config.write_text("{")
    assert described(tool) == description(tvx_version=possible(), bundle_id=possible())


def test_invocation_is_logged(tool):
    json_args(tool, "--log-level", "info")
    logs = tool.logs()
    assert len(logs) == 1
    assert "invoked with --json-args --log-level info \n" in logs[0].read_text()
