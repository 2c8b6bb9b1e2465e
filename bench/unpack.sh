#!/usr/bin/env bash
# Times the unpacking of a toolchain-sized archive (about 150 MB of gzip, 440 MB unpacked, a few thousand
# files) by the real program, `install --toolchain-bundle` (no index and no download: the unpacking, the
# flush of the tree and the store), against `tar -xzf` of the same archive followed by `sync -f` of the
# tree, and reports the ratio of their mean wall times and the install's peak memory.
# Usage: bench/unpack.sh [FILES]   (default 3000; needs hyperfine, tar and /usr/bin/time)
# Goals: no slower than `tar -xzf` + `sync -f`, peak memory at most 32 MB; the script exits 1 when either
# is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

files=${1:-3000}
bench_need hyperfine tar /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch
export QUENDAL_HOME=$scratch/home

mkdir "$scratch/tree"
bench_make_tree "$scratch/tree" "$files"
bench_toolchain_files "$scratch/tree"
archive=$scratch/tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz
tar -czf "$archive" -C "$scratch/tree" .
echo "archive: $(du -h "$archive" | cut -f1) gzip, $(du -sh "$scratch/tree" | cut -f1) unpacked," \
  "$(find "$scratch/tree" | wc -l) entries"

install_args=(install --install-dir "$scratch/tvx" --toolchain-bundle "$archive" --skip-cmake-registration)

# The unpacked tree must be the archived one.
"$bin" "${install_args[@]}" >/dev/null
diff -r "$scratch/tree" "$scratch/tvx/toolchains/a1b2c3d4e5" -x .manager-version

# Each run starts with no dirty pages left by the one before, so that the order of the two does not count.
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $scratch/tvx $scratch/out && mkdir $scratch/out && sync" \
  --export-json "$scratch/times.json" \
  -n "install --toolchain-bundle" "$bin ${install_args[*]}" \
  -n "tar -xzf + sync" "tar -xzf $archive -C $scratch/out && sync -f $scratch/out"
rm -rf "${scratch:?}/tvx"
peak_kb=$(bench_peak_kb "$bin" "${install_args[@]}")
bench_judge "unpack, $files files" "$scratch/times.json" "install --toolchain-bundle" "tar -xzf + sync" 1 \
  "$peak_kb" 32
