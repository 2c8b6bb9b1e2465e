#!/usr/bin/env bash
# Downloads and verifies a large archive from a loopback server with the tool's download step
# (bench-download), side by side with `curl -o FILE URL` followed by `sha512sum FILE` on the same server and
# archive, and reports the ratio of their mean wall times and the download's peak memory.
# Usage: bench/download.sh [MEGABYTES]   (default 200; needs hyperfine, curl and /usr/bin/time)
# Goals: wall time at most 0.8x that of curl + sha512sum, peak memory at most 32 MB; the script exits 1
# when either is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes=${1:-200}
for tool in hyperfine curl sha512sum /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench/download.sh needs $tool" >&2; exit 1; }
done

# An optimised build of the benchmark program alone, beside the other builds.
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target bench-download -j6 >/dev/null
bin=$PWD/$build/quendal-toolchain-manager/bench-download

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/serve"
head -c "$((megabytes * 1000 * 1000))" /dev/urandom >"$scratch/serve/archive.tar.gz"
sha=$(sha512sum "$scratch/serve/archive.tar.gz" | cut -d' ' -f1)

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

ours="$bin $url/index.json $scratch/tvx archive.tar.gz $sha >/dev/null"
theirs="curl -sS -o $scratch/curl.bin $url/archive.tar.gz && sha512sum $scratch/curl.bin >/dev/null"
hyperfine --warmup 2 --runs 10 --prepare "rm -rf $scratch/tvx $scratch/curl.bin" \
  --export-json "$scratch/times.json" -n bench-download "$ours" -n "curl + sha512sum" "$theirs"

/usr/bin/time -v "$bin" "$url/index.json" "$scratch/tvx2" archive.tar.gz "$sha" 2>"$scratch/time.txt" >/dev/null
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt")

python3 - "$scratch/times.json" "$peak_kb" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, theirs = results["bench-download"]["mean"], results["curl + sha512sum"]["mean"]
peak_mb = int(sys.argv[2]) / 1024
ratio = ours / theirs
print(f"download and verify: {ours:.3f} s; curl + sha512sum: {theirs:.3f} s; ratio {ratio:.2f} (goal <= 0.80)")
print(f"peak memory of the download: {peak_mb:.1f} MB (goal <= 32 MB)")
sys.exit(0 if ratio <= 0.8 and peak_mb <= 32 else 1)
PY
