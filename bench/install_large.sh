#!/usr/bin/env bash
# Installs a large archive (1 000 files, about 1 GB unpacked) from its file with the real program
# (`install --toolchain-bundle`: no download, the unpacking, the flush and the store), side by side with
# the floor of this disk: `tar -xf` of the same archive already decoded, then `sync -f` of the tree.
# Reports the ratio of their mean wall times and the install's peak memory.
# Usage: bench/install_large.sh [MEGABYTES]   (default 1000; needs hyperfine, tar, gzip and /usr/bin/time)
# Goals: wall time at most 1.2x the floor, peak memory at most 32 MB; the script exits 1 when either is
# missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

megabytes=${1:-1000}
bench_need hyperfine tar gzip /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch
mkdir -p "$scratch/tree"

# 1 000 files of one size, each a third random bytes and the rest text (binaries compress about so).
python3 - "$scratch/tree" "$megabytes" <<'PY'
import os, random, sys
root, megabytes = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12))) for _ in range(2000)]
text = b" ".join(rng.choices(words, k=1 << 20))
size = megabytes * 1000 * 1000 // 1000
for i in range(1000):
    folder = os.path.join(root, f"lib{i % 20:02d}")
    os.makedirs(folder, exist_ok=True)
    random_part = rng.randbytes(size // 3)
    start = rng.randrange(len(text) // 2)
    data = (random_part + text[start:] + text)[:size]
    with open(os.path.join(folder, f"part{i}.a"), "wb") as out:
        out.write(data)
PY
bench_toolchain_files "$scratch/tree"
archive=$scratch/tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz
tar -cf "$scratch/plain.tar" -C "$scratch/tree" .
gzip -c "$scratch/plain.tar" >"$archive"
echo "archive: $(du -h "$archive" | cut -f1) gzip, $(du -sh "$scratch/tree" | cut -f1) unpacked," \
  "$(find "$scratch/tree" | wc -l) entries"
export QUENDAL_HOME=$scratch/home

install_args=(install --install-dir "$scratch/tvx" --toolchain-bundle "$archive" --skip-cmake-registration)
"$bin" "${install_args[@]}"
diff -r "$scratch/tree" "$scratch/tvx/toolchains/a1b2c3d4e5" -x .manager-version
rm -rf "${scratch:?}/tree"

ours="$bin ${install_args[*]}"
floor="tar -xf $scratch/plain.tar -C $scratch/out && sync -f $scratch/out"
hyperfine --warmup 1 --runs 5 --prepare "rm -rf $scratch/tvx $scratch/home $scratch/out && mkdir $scratch/out && sync" \
  --export-json "$scratch/times.json" -n install "$ours" -n "tar -xf + sync" "$floor"

rm -rf "${scratch:?}/tvx" "${scratch:?}/home" && sync
peak_kb=$(bench_peak_kb "$bin" "${install_args[@]}")
bench_judge "install, $megabytes MB in 1000 files" "$scratch/times.json" install "tar -xf + sync" 1.2 "$peak_kb" 32
