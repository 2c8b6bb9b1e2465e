#!/usr/bin/env bash
# Installs a toolchain-sized archive (about 150 MB of gzip, a few thousand files) from a loopback HTTP index
# with the real program, side by side with `curl -o` + `sha512sum -c` + `tar -xzf` on the same archive and
# server, and reports the ratio of their mean wall times and the install's peak memory.
# Usage: bench/install.sh [FILES]   (default 3000; needs hyperfine, curl, sha512sum, tar and /usr/bin/time)
# Goals: wall time at most 0.5x that of curl + sha512sum + tar, peak memory at most 32 MB; the script exits 1
# when either is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

files=${1:-3000}
bench_need hyperfine curl sha512sum tar /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch
mkdir -p "$scratch/tree" "$scratch/serve"

bench_make_tree "$scratch/tree" "$files"
cat >"$scratch/tree/manifest.json" <<JSON
{"tvx_version": {"type": "tag", "tag": "v1.0"}, "bundle_id": "a1b2c3d4e5",
 "tvx_repo_url": "https://sdk.example/repo", "toolchain_bundler": $bench_manifest_bundler}
JSON
echo '{"env_vars": []}' >"$scratch/tree/environment.json"
name=tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz
tar -czf "$scratch/serve/$name" -C "$scratch/tree" .
bench_write_index "$scratch/serve" "$name"
echo "$bench_sha  archive.tar.gz" >"$scratch/archive.sha512"
echo "archive: $(du -h "$scratch/serve/$name" | cut -f1) gzip, $(du -sh "$scratch/tree" | cut -f1) unpacked," \
  "$(find "$scratch/tree" | wc -l) entries"

bench_serve "$scratch/serve"
url=$bench_url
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

rm -rf "${scratch:?}/tvx" "${scratch:?}/home" && sync
peak_kb=$(bench_peak_kb "$bin" "${install_args[@]}")
bench_judge "install, $files files" "$scratch/times.json" install "curl + sha512sum + tar" 0.5 "$peak_kb" 32
