# shellcheck shell=bash
# Helpers shared by the benchmark scripts; sourced, never run. They build the optimised binaries in
# build/bench, keep a scratch folder and a loopback server for the script's lifetime, measure peak
# memory, and judge a hyperfine run against its goal.
#
# A script that sets BENCH_RESULTS to a file (as bench/run does) gets one tab-separated line per judged
# benchmark appended to it: name, ours, yardstick, ratio, goal, peak memory, verdict.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build_dir=$bench_root/build/bench
cd "$bench_root" || exit 1

# Fails with the script's name unless every TOOL is on the PATH (or is an existing path).
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0") needs $tool" >&2; exit 1; }
  done
}

# Builds TARGET... optimised in build/bench, beside the other builds (few jobs: the machine is shared).
bench_build() {
  cmake -S "$bench_root" -B "$bench_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_TESTS=ON \
    >/dev/null
  cmake --build "$bench_build_dir" --target "$@" -j6 >/dev/null
}

# The path of the built program NAME.
bench_bin() {
  echo "$bench_build_dir/quendal-toolchain-manager/$1"
}

# A fresh scratch folder in $scratch, removed (with the server, if any) when the script ends.
bench_server_pid=
bench_cleanup() {
  if [ -n "$bench_server_pid" ]; then kill "$bench_server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
bench_scratch() {
  scratch=$(mktemp -d)
  trap bench_cleanup EXIT
}

# Serves the folder ROOT over HTTP on 127.0.0.1 with the tests' server and sets $bench_url. The server
# also ends when its standard input, a FIFO held open by this script alone, closes with the script.
bench_serve() {
  mkfifo "$scratch/server-input"
  python3 "$bench_root/quendal-toolchain-manager/tests/data/download_test_server.py" --root "$1" \
    >"$scratch/port" <"$scratch/server-input" &
  bench_server_pid=$!
  exec 3>"$scratch/server-input"
  local _
  for _ in $(seq 100); do
    [ -s "$scratch/port" ] && break
    sleep 0.1
  done
  local port
  port=$(head -n1 "$scratch/port")
  [ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
  # shellcheck disable=SC2034 # read by the scripts
  bench_url=http://127.0.0.1:$port
}

# The maximum resident set size, in kB, of one run of COMMAND... (its output discarded).
bench_peak_kb() {
  /usr/bin/time -v "$@" 2>"$scratch/time.txt" >/dev/null
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt"
}

# Judges one hyperfine run: NAME, the --export-json FILE, the names of OURS and of the YARDSTICK in it,
# the goal on the ratio of their mean wall times (a number, or "-" for none), the PEAK memory of ours in
# kB and its goal in MB ("-" for none). Prints the verdict, records it in $BENCH_RESULTS, and returns 1
# when a goal is missed.
bench_judge() {
  python3 - "$@" "${BENCH_RESULTS:-}" <<'PY'
import json, sys
name, path, ours_name, theirs_name, goal, peak_kb, peak_goal, results_path = sys.argv[1:9]
results = {r["command"]: r for r in json.load(open(path))["results"]}
ours, theirs = results[ours_name], results[theirs_name]
ratio = ours["mean"] / theirs["mean"]
peak_mb = int(peak_kb) / 1024


def seconds(r):
    mean, sd = r["mean"], r["stddev"] or 0.0
    return f"{mean * 1000:.1f} ms ± {sd * 1000:.1f}" if mean < 1 else f"{mean:.3f} s ± {sd:.3f}"


missed = (goal != "-" and ratio > float(goal)) or (peak_goal != "-" and peak_mb > float(peak_goal))
verdict = "-" if goal == "-" and peak_goal == "-" else ("FAIL" if missed else "pass")
goal_text = ", ".join(part for part in [f"<= {goal}x" if goal != "-" else "",
                                       f"<= {peak_goal} MB" if peak_goal != "-" else ""] if part) or "-"
print(f"{name}: {ours_name} {seconds(ours)}; {theirs_name} {seconds(theirs)}; ratio {ratio:.2f}"
      f" (goal {goal_text}); peak memory {peak_mb:.1f} MB; {verdict}")
if results_path:
    with open(results_path, "a") as out:
        out.write("\t".join([name, seconds(ours), f"{theirs_name}: {seconds(theirs)}", f"{ratio:.2f}",
                             goal_text, f"{peak_mb:.1f} MB", verdict]) + "\n")
sys.exit(1 if missed else 0)
PY
}

# Writes COUNT files under ROOT, a toolchain's worth: a long-tailed size spread (most small, a few of
# megabytes), a third of them part random bytes like binaries, the rest text, one in five executable.
bench_make_tree() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12))) for _ in range(400)]
for i in range(count):
    folder = os.path.join(root, f"d{i % 40:02d}", f"s{i % 7}")
    os.makedirs(folder, exist_ok=True)
    size = min(int(rng.paretovariate(1.2) * 30000), 8_000_000)
    if i % 3 == 0:
        data = rng.randbytes(size // 4) + b" ".join(rng.choices(words, k=size * 3 // 28))
    else:
        data = b" ".join(rng.choices(words, k=size // 7))
    with open(os.path.join(folder, f"f{i}.bin"), "wb") as out:
        out.write(data)
    if i % 5 == 0:
        os.chmod(os.path.join(folder, f"f{i}.bin"), 0o755)
PY
}

# Writes COUNT small files under ROOT in FOLDERS folders (two levels), the shape of a toolchain's headers,
# man pages and scripts: sizes spread around a kilobyte (one in 25 up to 32 KiB), most of them
# text, one in eight part random bytes, one in five executable.
bench_make_small_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, count, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12))) for _ in range(2000)]
top = max(1, int(folders ** 0.5))
for i in range(count):
    folder_number = i % folders
    folder = os.path.join(root, f"d{folder_number % top:03d}", f"s{folder_number // top:03d}")
    os.makedirs(folder, exist_ok=True)
    size = int(rng.lognormvariate(6.5, 0.8)) if rng.random() < 0.96 else rng.randint(4096, 32768)
    if i % 8 == 0:
        data = rng.randbytes(size // 3) + b" ".join(rng.choices(words, k=size * 2 // 21))
    else:
        data = b" ".join(rng.choices(words, k=max(1, size // 7)))
    path = os.path.join(folder, f"f{i}.h")
    with open(path, "wb") as out:
        out.write(data)
    if i % 5 == 0:
        os.chmod(path, 0o755)
PY
}

# Writes a toolchain's manifest.json (version v1.0, bundle id a1b2c3d4e5) and an empty environment.json
# into ROOT.
bench_toolchain_files() {
  cat >"$1/manifest.json" <<JSON
{"tvx_version": {"type": "tag", "tag": "v1.0"}, "bundle_id": "a1b2c3d4e5",
 "tvx_repo_url": "https://sdk.example/repo", "toolchain_bundler": $bench_manifest_bundler}
JSON
  echo '{"env_vars": []}' >"$1/environment.json"
}

# Writes DIR/index.json, an index of one version, v1.0, whose archive is DIR/NAME with its SHA-512; the
# hash is left in $bench_sha.
bench_write_index() {
  bench_sha=$(sha512sum "$1/$2" | cut -d' ' -f1)
  printf '[{"json_api_version": 2, "key": "v1.0", "metadata": {"version": "1", "filename": "%s", "sha512": "%s"}}]' \
    "$2" "$bench_sha" >"$1/index.json"
}

# The manifest's bundler record shared by the benchmarks' toolchains.
bench_manifest_bundler='{"name": "bundler", "version": "1.0.0", "commit_hash": "0123456789abcdef0123456789abcdef01234567",
  "commit_date": "2024-01-01", "host": "x86_64-unknown-linux-gnu", "build_timestamp": "2024-01-01T00:00:00.000000Z"}'

# Makes a store of COUNT (at least 2) small toolchains in INSTALL_DIR, as installs leave it, with BIN (the
# program): a real `install` of a first archive, the folders of the next COUNT-2 toolchains written as
# that install left its own (same files, same `.manager-version`), then a real `install` of the last
# archive into the emptied `toolchains.json`, which the program rebuilds from the folders and saves with
# the last toolchain as the default. Bundle ids are b000000000 onwards, versions v1.0.0 onwards. Uses
# $QUENDAL_HOME as it is.
bench_make_store() {
  local bin=$1 install_dir=$2 count=$3
  local work
  work=$(mktemp -d "$scratch/store.XXXXXX")
  python3 - "$work" "$count" "$bench_manifest_bundler" <<'PY'
import io, json, sys, tarfile
work, count, bundler = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])


def toolchain(i):
    bundle, version = f"b{i:09d}", f"v1.{i}.0"
    manifest = {"tvx_version": {"type": "tag", "tag": version}, "bundle_id": bundle,
                "tvx_repo_url": "https://sdk.example/talvix", "toolchain_bundler": bundler}
    environment = {"env_vars": [
        {"type": "relative_paths", "key": "PATH", "values": ["bin"], "existing_value_treatment": "prepend_to"},
        {"type": "relative_paths", "key": "CMAKE_PREFIX_PATH", "values": ["cmake"],
         "existing_value_treatment": "prepend_to"},
        {"type": "string", "key": "TVX_SDK_VERSION", "value": version}]}
    return bundle, [("manifest.json", json.dumps(manifest).encode(), 0o644),
                    ("environment.json", json.dumps(environment).encode(), 0o644),
                    ("bin/tvx-cc", b"#!/bin/sh\necho tvx-cc\n", 0o755),
                    ("cmake/TvxToolchainConfig.cmake", b"message(STATUS \"TvxToolchain\")\n", 0o644)]


for i in (0, count - 1):
    bundle, files = toolchain(i)
    with tarfile.open(f"{work}/tvx-toolchain-x86_64-linux-{bundle}.tar.gz", "w:gz") as tar:
        for name, data, mode in files:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), mode, 1700000000
            tar.addfile(info, io.BytesIO(data))
# The folders in between, for the second step.
with open(f"{work}/folders.json", "w") as out:
    json.dump([[bundle, [[n, d.decode(), m] for n, d, m in files]]
               for bundle, files in (toolchain(i) for i in range(1, count - 1))], out)
PY
  local first=b000000000 last
  last=$(printf 'b%09d' "$((count - 1))")
  "$bin" install --install-dir "$install_dir" --toolchain-bundle "$work/tvx-toolchain-x86_64-linux-$first.tar.gz" \
    --skip-cmake-registration >/dev/null
  python3 - "$work/folders.json" "$install_dir/toolchains" "$first" <<'PY'
import json, os, shutil, sys
folders, root, first = sys.argv[1:4]
for bundle, files in json.load(open(folders)):
    for name, text, mode in files:
        path = os.path.join(root, bundle, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, mode)
    shutil.copy2(os.path.join(root, first, ".manager-version"), os.path.join(root, bundle, ".manager-version"))
PY
  : >"$install_dir/toolchains/toolchains.json"
  "$bin" install --install-dir "$install_dir" --toolchain-bundle "$work/tvx-toolchain-x86_64-linux-$last.tar.gz" \
    --skip-cmake-registration >/dev/null
  rm -rf "$work"
  local listed
  listed=$("$bin" --json list --list-by identifier --install-dir "$install_dir" |
    python3 -c 'import json, sys; print(len(json.loads(sys.stdin.readline())["data"]["toolchains"]))')
  [ "$listed" = "$count" ] || { echo "the store holds $listed toolchains, not $count" >&2; exit 1; }
}
