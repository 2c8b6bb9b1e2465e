#!/usr/bin/env bash
# Installs an archive of many small files (100 000 by default, in 2 000 folders: a toolchain's headers,
# man pages and scripts) from a `file` index with the real program, side by side with what a user would
# do by hand with the same archive: `cp` into a downloads folder, `sha512sum -c`, `tar -xzf` and `sync -f`
# of the tree. Reports the ratio of their mean wall times and the install's peak memory.
# Usage: bench/install_files.sh [FILES]   (default 100000; needs hyperfine, sha512sum, tar and /usr/bin/time)
# Goals: wall time at most 0.5x that of cp + sha512sum + tar + sync, peak memory at most 32 MB; the script
# exits 1 when either is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

files=${1:-100000}
bench_need hyperfine sha512sum tar /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch
mkdir -p "$scratch/tree" "$scratch/serve"

bench_make_small_tree "$scratch/tree" "$files" "$((files / 50 > 0 ? files / 50 : 1))"
bench_toolchain_files "$scratch/tree"
name=tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz
tar -czf "$scratch/serve/$name" -C "$scratch/tree" .
bench_write_index "$scratch/serve" "$name"
echo "$bench_sha  archive.tar.gz" >"$scratch/archive.sha512"
echo "archive: $(du -h "$scratch/serve/$name" | cut -f1) gzip, $(du -sh "$scratch/tree" | cut -f1) unpacked," \
  "$(find "$scratch/tree" | wc -l) entries"
export QUENDAL_HOME=$scratch/home

install_args=(install --install-dir "$scratch/tvx" --toolchain-index "file://$scratch/serve/index.json"
  --tvx-version v1.0 --skip-cmake-registration)

# The installed tree must be the archived one.
"$bin" "${install_args[@]}"
diff -r "$scratch/tree" "$scratch/tvx/toolchains/a1b2c3d4e5" -x .manager-version

ours="$bin ${install_args[*]}"
theirs="cp $scratch/serve/$name $scratch/base/archive.tar.gz && (cd $scratch/base && sha512sum -c --quiet \
$scratch/archive.sha512) && tar -xzf $scratch/base/archive.tar.gz -C $scratch/base/out && sync -f $scratch/base/out"
# Each run starts with no dirty pages left by the one before, so that the order of the two does not count.
hyperfine --warmup 1 --runs 5 \
  --prepare "rm -rf $scratch/tvx $scratch/home $scratch/base && mkdir -p $scratch/base/out && sync" \
  --export-json "$scratch/times.json" -n install "$ours" -n "cp + sha512sum + tar + sync" "$theirs"

rm -rf "${scratch:?}/tvx" "${scratch:?}/home" && sync
peak_kb=$(bench_peak_kb "$bin" "${install_args[@]}")
bench_judge "install, $files small files" "$scratch/times.json" install "cp + sha512sum + tar + sync" 0.5 \
  "$peak_kb" 32
