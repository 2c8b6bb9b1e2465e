#!/usr/bin/env bash
# Installs a toolchain-sized archive (about 150 MB of gzip, a few thousand files) from a loopback HTTP index
# with the real program, side by side with `curl -o` + `sha512sum -c` + `tar -xzf` on the same archive and
# server, and reports the ratio of their mean wall times and the install's peak memory.
# Usage: bench/install.sh [FILES]   (default 3000; needs hyperfine, curl, sha512sum, tar and /usr/bin/time)
# Goals: wall time at most 0.5x that of curl + sha512sum + tar, peak memory at most 32 MB; the script exits 1
# when either is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-3000}
for tool in hyperfine curl sha512sum tar /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench/install.sh needs $tool" >&2; exit 1; }
done

# An optimised build of the program alone, beside the other builds.
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target quendal-toolchain-manager -j6 >/dev/null
bin=$PWD/$build/quendal-toolchain-manager/quendal-toolchain-manager

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree" "$scratch/serve"

# Files of a long-tailed size spread; a third of them part random bytes, like binaries, the rest text.
/usr/bin/python3 - "$scratch/tree" "$files" <<'PY'
import json, os, random, sys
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
bundler = {"name": "bundler", "version": "1", "commit_hash": "c", "commit_date": "d", "host": "h",
           "build_timestamp": "t"}
with open(os.path.join(root, "manifest.json"), "w") as out:
    json.dump({"tvx_version": {"type": "tag", "tag": "v1.0"}, "bundle_id": "a1b2c3d4e5",
               "tvx_repo_url": "https://sdk.example/repo", "toolchain_bundler": bundler}, out)
with open(os.path.join(root, "environment.json"), "w") as out:
    json.dump({"env_vars": []}, out)
PY
name=tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz
tar -czf "$scratch/serve/$name" -C "$scratch/tree" .
sha=$(sha512sum "$scratch/serve/$name" | cut -d' ' -f1)
echo "$sha  archive.tar.gz" >"$scratch/archive.sha512"
printf '[{"json_api_version": 2, "key": "v1.0", "metadata": {"version": "1", "filename": "%s", "sha512": "%s"}}]' \
  "$name" "$sha" >"$scratch/serve/index.json"
echo "archive: $(du -h "$scratch/serve/$name" | cut -f1) gzip, $(du -sh "$scratch/tree" | cut -f1) unpacked," \
  "$(find "$scratch/tree" | wc -l) entries"

# The server ends when its standard input, a FIFO held open by this script alone, closes with the script.
mkfifo "$scratch/server-input"
python3 quendal-toolchain-manager/tests/data/download_test_server.py --root "$scratch/serve" \
  >"$scratch/port" <"$scratch/server-input" &
exec 3>"$scratch/server-input"
for _ in $(seq 100); do
  [ -s "$scratch/port" ] && break
  sleep 0.1
done
port=$(head -n1 "$scratch/port")
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
url=http://127.0.0.1:$port
export QUENDAL_HOME=$scratch/home

install_args=(install --install-dir "$scratch/tvx" --toolchain-index "$url/index.json" --tvx-version v1.0
  --skip-cmake-registration)

# The installed tree must be the archived one.
"$bin" "${install_args[@]}"
diff -r "$scratch/tree" "$scratch/tvx/toolchains/a1b2c3d4e5" -x .manager-version

ours="$bin ${install_args[*]}"
theirs="curl -sS -o $scratch/base/archive.tar.gz $url/$name && (cd $scratch/base && sha512sum -c --quiet \
$scratch/archive.sha512) && tar -xzf $scratch/base/archive.tar.gz -C $scratch/base/out"
# Each run starts with no dirty pages left by the one before, so that the order of the two does not count.
hyperfine --warmup 1 --runs 10 \
  --prepare "rm -rf $scratch/tvx $scratch/home $scratch/base && mkdir -p $scratch/base/out && sync" \
  --export-json "$scratch/times.json" -n install "$ours" -n "curl + sha512sum + tar" "$theirs"

rm -rf "$scratch/tvx" "$scratch/home" && sync
/usr/bin/time -v "$bin" "${install_args[@]}" 2>"$scratch/time.txt" >/dev/null
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt")

python3 - "$scratch/times.json" "$peak_kb" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, theirs = results["install"]["mean"], results["curl + sha512sum + tar"]["mean"]
peak_mb = int(sys.argv[2]) / 1024
ratio = ours / theirs
print(f"install: {ours:.3f} s; curl + sha512sum + tar: {theirs:.3f} s; ratio {ratio:.2f} (goal <= 0.50)")
print(f"peak memory of the install: {peak_mb:.1f} MB (goal <= 32 MB)")
sys.exit(0 if ratio <= 0.5 and peak_mb <= 32 else 1)
PY
