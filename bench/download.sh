#!/usr/bin/env bash
# Downloads and verifies a large archive from a loopback server with the tool's download step
# (bench-download), side by side with `curl -o FILE URL` followed by `sha512sum FILE` on the same server and
# archive, and reports the ratio of their mean wall times and the download's peak memory.
# Usage: bench/download.sh [MEGABYTES]   (default 200; needs hyperfine, curl and /usr/bin/time)
# Goals: wall time at most 0.8x that of curl + sha512sum, peak memory at most 32 MB; the script exits 1
# when either is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

megabytes=${1:-200}
bench_need hyperfine curl sha512sum /usr/bin/time python3
bench_build bench-download
bin=$(bench_bin bench-download)
bench_scratch

mkdir -p "$scratch/serve"
head -c "$((megabytes * 1000 * 1000))" /dev/urandom >"$scratch/serve/archive.tar.gz"
sha=$(sha512sum "$scratch/serve/archive.tar.gz" | cut -d' ' -f1)
bench_serve "$scratch/serve"
url=$bench_url

ours="$bin $url/index.json $scratch/tvx archive.tar.gz $sha >/dev/null"
theirs="curl -sS -o $scratch/curl.bin $url/archive.tar.gz && sha512sum $scratch/curl.bin >/dev/null"
hyperfine --warmup 2 --runs 10 --prepare "rm -rf $scratch/tvx $scratch/curl.bin" \
  --export-json "$scratch/times.json" -n bench-download "$ours" -n "curl + sha512sum" "$theirs"

peak_kb=$(bench_peak_kb "$bin" "$url/index.json" "$scratch/tvx2" archive.tar.gz "$sha")
bench_judge "download and verify, $megabytes MB" "$scratch/times.json" bench-download "curl + sha512sum" 0.8 \
  "$peak_kb" 32
