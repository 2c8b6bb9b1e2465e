"""Eight runs of the program at once, over and over, on one install directory and one loopback index of a
few small toolchains: installs by version and by bundle id, uninstalls, `list`, `search` and `env`, some of
the runs killed at a random moment. The operations and the kills follow a fixed seed; the run stops
issuing operations at a count or a deadline. Every run that was not killed must end as its operation
allows, and afterwards the install directory must be sound: the store agrees with the toolchain folders,
nothing is left in `tmp` but what killed runs left, and installing every version then uninstalling them
all leaves an empty store."""

import json
import random
import re
import subprocess
import threading
import time
from dataclasses import dataclass, field

import pytest

import servers
from conftest import BINARY, SANITIZED
from test_install import (archive_files, current_name, folder_files, index_entry, older_name, records, sha512,
                          stored, toolchain_files, toolchains, write_archive)

SEED = 1723
WORKERS = 8
# Each worker stops issuing runs after a count or a time, whichever comes first; a sanitized binary is
# several times slower, so its count is lower.
RUNS_PER_WORKER = 600 if SANITIZED else 2000
ISSUE_FOR_SECONDS = 45
KILLED_SHARE = 0.12

BUNDLE_A, BUNDLE_B = "a1b2c3d4e5", "f0e1d2c3b4"
# Version to the identifier text of the toolchain that serves it (and names its folder). v1.1 is served by
# the archive of v1.0; v3.0 and v3.1 come in archives named in the older form.
SERVED_BY = {"v1.0": BUNDLE_A, "v1.1": BUNDLE_A, "v2.0": BUNDLE_B, "v3.0": "v3.0", "v3.1": "v3.1"}
VERSIONS = sorted(SERVED_BY)
BUNDLES = [BUNDLE_A, BUNDLE_B]
UNKNOWN_VERSION = "v9.9"

# Texts in standard error that no run may ever show.
GARBAGE = re.compile(rb"Traceback|AddressSanitizer|LeakSanitizer|runtime error:|panicked|terminate called|"
                     rb"Segmentation fault|Aborted")
TEMPORARY = re.compile(r"/tmp/(\.tmp[A-Za-z0-9]{6})")


@dataclass
class Toolchains:
    index_url: str
    archives: dict  # identifier text to the archive's path


@pytest.fixture
def site(tool):
    folder = tool.tmp / "site"
    folder.mkdir()
    rng = random.Random(SEED)
    extra = lambda n: {f"lib/f{i}.bin": rng.randbytes(rng.randrange(100, 20_000)) for i in range(n)}
    archives = {
        BUNDLE_A: write_archive(folder / current_name(BUNDLE_A), toolchain_files("v1.0", BUNDLE_A, extra=extra(20))),
        BUNDLE_B: write_archive(folder / current_name(BUNDLE_B), toolchain_files("v2.0", BUNDLE_B, extra=extra(8))),
        "v3.0": write_archive(folder / older_name("v3.0"), toolchain_files("v3.0", extra=extra(5))),
        "v3.1": write_archive(folder / older_name("v3.1"), toolchain_files("v3.1", extra=extra(5))),
    }
    server = servers.Server()
    entries = []
    for text, path in archives.items():
        server.serve(f"/{path.name}", path.read_bytes())
        keys = [v for v, served in SERVED_BY.items() if served == text] + ([text] if text in BUNDLES else [])
        entries += [index_entry(key, path.name, sha512(path)) for key in keys]
    url = server.serve("/index.json", json.dumps(entries).encode())
    yield Toolchains(url, archives)
    server.stop()


@dataclass
class Run:
    worker: int
    args: list
    kind: str  # install, uninstall, list, search, env
    target: str | None  # the version or bundle id the run names
    json: bool
    kill_after: float | None  # seconds; None: never killed
    returncode: int = 0
    stdout: bytes = b""
    stderr: bytes = b""
    killed: bool = False
    problems: list = field(default_factory=list)


def plan(rng, tool, site, worker, seconds_per_run):
    """The next operation of a worker, with whether and when it is killed."""
    base = ["--install-dir", str(tool.install_dir)]
    index = ["--toolchain-index", site.index_url]
    roll = rng.random()
    as_json = rng.random() < 0.7
    version = UNKNOWN_VERSION if rng.random() < 0.03 else rng.choice(VERSIONS)
    if roll < 0.3:
        run = Run(worker, ["install", *base, *index, "--tvx-version", version, "--skip-cmake-registration"],
                  "install", version, as_json, None)
    elif roll < 0.42:
        bundle = rng.choice(BUNDLES)
        run = Run(worker, ["install", *base, *index, "--toolchain-bundle-id", bundle, "--skip-cmake-registration"],
                  "install", bundle, as_json, None)
    elif roll < 0.65:
        version = rng.choice(VERSIONS)
        run = Run(worker, ["uninstall", *base, "--tvx-version", version], "uninstall", version, as_json, None)
    elif roll < 0.8:
        run = Run(worker, ["list", *base], "list", None, as_json, None)
    elif roll < 0.9:
        run = Run(worker, ["search", *base, *index], "search", None, as_json, None)
    else:
        version = rng.choice(VERSIONS)
        run = Run(worker, ["env", *base, "--tvx-version", version], "env", version, True, None)
    if run.kind in ("install", "uninstall") and rng.random() < KILLED_SHARE:
        # Killed runs speak JSON, so that the temporary folders they name can be told from the others'.
        run.json = True
        # Most runs are short (the toolchain is there already, or the version is not): early moments are
        # the likelier ones.
        run.kill_after = seconds_per_run * rng.random() ** 2
    if run.json:
        run.args.append("--json")
    return run


def execute(tool, run):
    proc = subprocess.Popen([BINARY, *run.args], env=tool.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        run.stdout, run.stderr = proc.communicate(timeout=run.kill_after if run.kill_after is not None else 120)
    except subprocess.TimeoutExpired:
        if run.kill_after is None:
            proc.kill()
            run.stdout, run.stderr = proc.communicate()
            run.returncode = proc.returncode
            run.problems.append("did not end within 120 s")
            return run
        proc.kill()
        run.stdout, run.stderr = proc.communicate(timeout=60)
    run.returncode = proc.returncode
    run.killed = proc.returncode == -9 and run.kill_after is not None
    return run


def json_messages(run):
    out = []
    for line in run.stdout.decode(errors="replace").splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            run.problems.append(f"not a JSON line: {line[:200]!r}")
    return out


def task_ends(messages):
    return {m["data"]["task"]["name"]: m["data"]["message"] for m in messages if m["type"] == "task_end"}


def folder(tool, text):
    return toolchains(tool) / text


def check_install(tool, run, messages):
    if run.returncode == 1:
        allowed = [f"No toolchain available for TVX version {UNKNOWN_VERSION}"] if run.target == UNKNOWN_VERSION \
            else ["Installed toolchain not found"]  # a removal took it away before the install could report it
        return allowed
    if not run.json:
        return None
    served = SERVED_BY.get(run.target, run.target)
    closing = task_ends(messages).get("install_toolchain")
    texts = [f"Toolchain installed at {folder(tool, served)}", f"Compatible toolchain found in {folder(tool, served)}",
             f"Toolchain with bundle-id {run.target} already installed"]
    # An install by bundle id that finds the toolchain recorded once it has unpacked it names the version.
    texts += [f"Toolchain with version {v} already installed" for v, text in SERVED_BY.items()
              if v == run.target or text == run.target]
    if closing not in texts:
        run.problems.append(f"install closed with {closing!r}")
    return None


def check_uninstall(tool, run, messages):
    if run.returncode == 1:
        return [f"Toolchain with version {run.target} not found"]
    if not run.json:
        return None
    ends = task_ends(messages)
    if ends.get("remove_tvx_version") != f"Removed version {run.target}":
        run.problems.append(f"removal closed with {ends!r}")
    served = folder(tool, SERVED_BY[run.target])
    # Another run may have given the toolchain a version again, or removed it first.
    if "remove_toolchain" in ends and ends["remove_toolchain"] not in (f"Removed toolchain at {served}",
                                                                       f"Toolchain at {served} already removed") \
            and not ends["remove_toolchain"].startswith(f"Kept toolchain at {served}: it serves "):
        run.problems.append(f"toolchain removal closed with {ends['remove_toolchain']!r}")
    return None


def check_list(tool, run, messages):
    if run.json and run.returncode == 0:
        (info,) = [m for m in messages if m["type"] == "info"]
        for row in info["data"]["toolchains"]:
            if row["tvx_version"] not in VERSIONS or row["path"] != str(folder(tool, SERVED_BY[row["tvx_version"]])):
                run.problems.append(f"listed {row!r}")
    return None


def check_search(tool, run, messages):
    if run.json and run.returncode == 0:
        (info,) = [m for m in messages if m["type"] == "info"]
        if sorted(info["data"]["tvx_versions"]) != VERSIONS:
            run.problems.append(f"search found {info!r}")
    return None


def check_env(tool, run, messages):
    if run.returncode == 1:
        # The toolchain may be removed between the look at the store and the reading of its folder.
        environment = f"{folder(tool, SERVED_BY[run.target])}/environment.json"
        removed = f"Failed to read toolchain environment from `{environment}`".encode() in run.stderr
        return [f'Selected toolchain was not found: ToolchainSelection(TvxVersion("{run.target}"))'] + \
            (["Failed to discern toolchain environment"] if removed else [])
    (info,) = [m for m in messages if m["type"] == "info"]
    if "env_variables" not in info["data"]:
        run.problems.append(f"env gave {info!r}")
    return None


CHECKS = {"install": check_install, "uninstall": check_uninstall, "list": check_list, "search": check_search,
          "env": check_env}


def check(tool, run):
    """Adds to `run.problems` what its end does not allow."""
    if GARBAGE.search(run.stderr) or GARBAGE.search(run.stdout):
        run.problems.append("crash traces in its output")
    if run.killed:
        return
    if run.returncode not in (0, 1):
        run.problems.append(f"status {run.returncode}")
        return
    messages = json_messages(run) if run.json else []
    if not run.json and run.kind in ("install", "uninstall") and run.stdout:
        run.problems.append(f"text on standard output: {run.stdout[:200]!r}")
    allowed = CHECKS[run.kind](tool, run, messages)
    if run.returncode == 0:
        if run.stderr:
            run.problems.append(f"standard error: {run.stderr[:300]!r}")
    else:
        first = run.stderr.decode(errors="replace").split("\n", 1)[0]
        if first.removeprefix("Error: ") not in (allowed or []) or not first.startswith("Error: "):
            run.problems.append(f"failed with {run.stderr[:1500]!r}")


def whole(tool, text, archives):
    """What is wrong with the toolchain folder `text`, or None when it has every file of its archive and the
    `.manager-version` of its install."""
    found = folder_files(folder(tool, text))
    expected = archive_files(archives[text])
    if ".manager-version" not in found:
        return "no .manager-version"
    missing = [name for name, data in expected.items() if found.get(name) != data]
    return f"missing or changed: {missing[:5]}" if missing else None


def identifier_text(entry):
    return next(iter(entry["identifier"].values()))


def test_soak(tool, site):
    tool.install_dir.mkdir(parents=True)
    # One whole install (index, download, unpacking, record) gives the length of a run, which sets the range
    # of the kill moments.
    started = time.monotonic()
    tool.run("install", "--install-dir", tool.install_dir, "--toolchain-index", site.index_url, "--tvx-version",
             "v2.0", "--skip-cmake-registration", check=0)
    seconds_per_run = time.monotonic() - started
    tool.run("uninstall", "--install-dir", tool.install_dir, "--tvx-version", "v2.0", check=0)

    deadline = time.monotonic() + ISSUE_FOR_SECONDS
    runs = []
    lock = threading.Lock()

    def worker(number):
        rng = random.Random(SEED * 100 + number)
        for _ in range(RUNS_PER_WORKER):
            if time.monotonic() > deadline:
                break
            run = execute(tool, plan(rng, tool, site, number, seconds_per_run))
            check(tool, run)
            with lock:
                runs.append(run)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(WORKERS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    problems = [(r.worker, r.args[0], r.target, r.returncode, p) for r in runs for p in r.problems]
    assert problems == [], "\n".join(map(str, problems))
    killed = [r for r in runs if r.killed]
    assert len(runs) >= WORKERS * 5 and killed, (len(runs), len(killed))
    print(f"{len(runs)} runs, {len(killed)} killed, a run of {seconds_per_run:.3f} s")

    # The store is readable and agrees with the folders.
    listed = tool.run("list", "--json", "--install-dir", tool.install_dir)
    assert (listed.returncode, listed.stderr) == (0, b"")
    folders = sorted(p.name for p in toolchains(tool).iterdir() if p.is_dir())
    for text in folders:
        assert whole(tool, text, site.archives) is None, (text, whole(tool, text, site.archives))
    if stored(tool) is not None:
        by_text = {}
        for entry in records(tool):
            by_text.setdefault(identifier_text(entry), []).extend(entry["tvx_versions"])
        for text, versions in by_text.items():
            # A record without versions and without a folder is what an uninstall killed after moving the
            # folder away leaves; the next install of the toolchain forgets it.
            assert text in folders or (not versions and any(r.kind == "uninstall" for r in killed)), text
            assert all(SERVED_BY[v] == text for v in versions), (text, versions)
        unrecorded = [text for text in folders if text not in by_text]
        # Each is a folder that an install killed between its move into place and its save left.
        assert len(unrecorded) <= sum(r.kind == "install" for r in killed), unrecorded

    # Temporary folders are left only by killed runs: an install leaves at most two (its unpacked copy and a
    # leftover it moved aside), an uninstall one; each may have its lock file beside it.
    tmp = tool.install_dir / "tmp"
    entries = list(tmp.iterdir()) if tmp.exists() else []
    left = {p.name for p in entries if p.is_dir()}
    assert all(p.name.endswith(".lock") for p in entries if not p.is_dir()), entries
    named_by_finished = {name for r in runs if not r.killed for name in TEMPORARY.findall(r.stdout.decode())}
    assert left & named_by_finished == set()
    assert len(left) <= sum(2 if r.kind == "install" else 1 for r in killed)

    # Whatever the kills left, installing every version works and gives whole toolchains, and uninstalling
    # every version then leaves an empty store and no toolchain folder.
    for version in VERSIONS:
        proc = tool.run("install", "--install-dir", tool.install_dir, "--toolchain-index", site.index_url,
                        "--tvx-version", version, "--skip-cmake-registration")
        assert (proc.returncode, proc.stderr) == (0, b""), version
        assert whole(tool, SERVED_BY[version], site.archives) is None, version
    assert sorted(v for entry in records(tool) for v in entry["tvx_versions"]) == VERSIONS
    for version in VERSIONS:
        proc = tool.run("uninstall", "--install-dir", tool.install_dir, "--tvx-version", version)
        assert (proc.returncode, proc.stderr) == (0, b""), version
    assert records(tool) == []
    assert sorted(p.name for p in toolchains(tool).iterdir()) == ["toolchains.json"]
    assert {p.name for p in tmp.iterdir() if p.is_dir()} <= left
