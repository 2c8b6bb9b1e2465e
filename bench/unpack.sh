#!/usr/bin/env bash
# Times the unpacking of a toolchain-sized archive (about 150 MB of gzip, 440 MB unpacked, a few thousand
# files) in-process, as the installer does it, against `tar -xzf` on the same archive, and reports the
# ratio of their mean wall times and the peak memory of the in-process unpacking.
# Usage: bench/unpack.sh [FILES]   (default 3000; needs hyperfine, tar and /usr/bin/time)
# Goals: no slower than `tar -xzf`, peak memory at most 32 MB; the script exits 1 when either is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

files=${1:-3000}
bench_need hyperfine tar /usr/bin/time python3
bench_build unpack-driver
driver=$(bench_bin unpack-driver)
bench_scratch

mkdir "$scratch/tree"
bench_make_tree "$scratch/tree" "$files"
tar -czf "$scratch/toolchain.tar.gz" -C "$scratch/tree" .
echo "archive: $(du -h "$scratch/toolchain.tar.gz" | cut -f1) gzip, $(du -sh "$scratch/tree" | cut -f1) unpacked," \
  "$(find "$scratch/tree" | wc -l) entries"

# The unpacked tree must be the archived one.
mkdir "$scratch/out"
"$driver" "$scratch/toolchain.tar.gz" "$scratch/out"
diff -r "$scratch/tree" "$scratch/out"

# Each run starts with no dirty pages left by the one before, so that the order of the two does not count.
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $scratch/out && mkdir $scratch/out && sync" \
  --export-json "$scratch/times.json" \
  -n unpack-driver "$driver $scratch/toolchain.tar.gz $scratch/out" \
  -n "tar -xzf" "tar -xzf $scratch/toolchain.tar.gz -C $scratch/out"
rm -rf "${scratch:?}/out" && mkdir "$scratch/out"
peak_kb=$(bench_peak_kb "$driver" "$scratch/toolchain.tar.gz" "$scratch/out")
bench_judge "unpack, $files files" "$scratch/times.json" unpack-driver "tar -xzf" 1 "$peak_kb" 32
