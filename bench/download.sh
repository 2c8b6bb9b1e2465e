#!/usr/bin/env bash
# Downloads and verifies a large archive from a loopback server with the real program, side by side with
# `curl -o FILE URL` followed by `sha512sum FILE` on the same server and archive, and reports the ratio of
# their mean wall times and the download's peak memory. The program runs a whole `install --tvx-version`
# whose archive is random bytes with the index's SHA-512: it fetches the index, downloads the archive into
# `downloads/`, verifies it, and stops at the first read of the unpacking ("invalid gzip header"), so that
# the run times the download and its verification alone.
# Usage: bench/download.sh [MEGABYTES]   (default 200; needs hyperfine, curl and /usr/bin/time)
# Goals: wall time at most 0.5x that of curl + sha512sum, peak memory at most 32 MB; the script exits 1
# when either is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

megabytes=${1:-200}
bench_need hyperfine curl sha512sum /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch

mkdir -p "$scratch/serve"
name=tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz
head -c "$((megabytes * 1000 * 1000))" /dev/urandom >"$scratch/serve/$name"
bench_write_index "$scratch/serve" "$name"
bench_serve "$scratch/serve"
url=$bench_url
export QUENDAL_HOME=$scratch/home

install_args=(--json install --install-dir "$scratch/tvx" --toolchain-index "$url/index.json" --tvx-version v1.0
  --skip-cmake-registration)
# The run must get as far as the unpacking, with the archive downloaded and verified.
if "$bin" "${install_args[@]}" >"$scratch/out.json" 2>"$scratch/err.txt"; then
  echo "the install of random bytes succeeded" >&2
  exit 1
fi
grep -q '"message":"Toolchain downloaded"' "$scratch/out.json"
grep -q 'invalid gzip header' "$scratch/err.txt"

ours="$bin ${install_args[*]}"
theirs="curl -sS -o $scratch/curl.bin $url/$name && sha512sum $scratch/curl.bin"
hyperfine --warmup 2 --runs 10 --ignore-failure --prepare "rm -rf $scratch/tvx $scratch/home $scratch/curl.bin" \
  --export-json "$scratch/times.json" -n install "$ours" -n "curl + sha512sum" "$theirs"

rm -rf "${scratch:?}/tvx"
peak_kb=$(bench_peak_kb "$bin" "${install_args[@]}" || true)
bench_judge "download and verify, $megabytes MB" "$scratch/times.json" install "curl + sha512sum" 0.5 \
  "$peak_kb" 32
