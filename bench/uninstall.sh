#!/usr/bin/env bash
# Uninstalls a toolchain of many files (100 000 by default) with the real program, side by side with
# `rm -rf` of the same tree, in two shapes: 2 000 folders of 50 files, and 10 folders of 10 000. Each run
# starts from a fresh copy of an install directory that the program made, flushed to the disk first.
# Reports the ratio of their mean wall times for each shape, and the uninstall's peak memory.
# Usage: bench/uninstall.sh [FILES]   (default 100000; needs hyperfine, tar and /usr/bin/time)
# Goals: wall time at most 0.5x that of `rm -rf`, peak memory at most 32 MB; the script exits 1 when
# either is missed for either shape.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

files=${1:-100000}
bench_need hyperfine tar /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch
export QUENDAL_HOME=$scratch/home
status=0

for folders in 2000 10; do
  rm -rf "${scratch:?}/tree" "${scratch:?}/template" && mkdir "$scratch/tree"
  bench_make_small_tree "$scratch/tree" "$files" "$folders"
  bench_toolchain_files "$scratch/tree"
  archive=$scratch/tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz
  tar -czf "$archive" -C "$scratch/tree" .
  rm -rf "${scratch:?}/tree"
  "$bin" install --install-dir "$scratch/template" --toolchain-bundle "$archive" --skip-cmake-registration \
    >/dev/null
  echo "toolchain: $(du -sh "$scratch/template/toolchains/a1b2c3d4e5" | cut -f1) in" \
    "$(find "$scratch/template/toolchains/a1b2c3d4e5" -type d | wc -l) folders," \
    "$(find "$scratch/template/toolchains/a1b2c3d4e5" | wc -l) entries"

  ours="$bin uninstall --install-dir $scratch/tvx --tvx-version v1.0"
  theirs="rm -rf $scratch/tvx/toolchains/a1b2c3d4e5"
  hyperfine --warmup 1 --runs 5 \
    --prepare "rm -rf $scratch/tvx && cp -a $scratch/template $scratch/tvx && sync" \
    --export-json "$scratch/times.json" -n uninstall "$ours" -n "rm -rf" "$theirs"
  [ ! -e "$scratch/tvx/toolchains/a1b2c3d4e5" ]

  rm -rf "${scratch:?}/tvx" && cp -a "$scratch/template" "$scratch/tvx" && sync
  peak_kb=$(bench_peak_kb $ours)
  bench_judge "uninstall, $files files in $folders folders" "$scratch/times.json" uninstall "rm -rf" 0.5 \
    "$peak_kb" 32 || status=1
done
exit "$status"
