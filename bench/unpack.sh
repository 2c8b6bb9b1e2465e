#!/usr/bin/env bash
# Times the unpacking of a toolchain-sized archive (about 150 MB of gzip, 440 MB unpacked, a few thousand
# files) in-process, as the installer does it, against `tar -xzf` on the same archive, and reports the
# peak memory of the in-process unpacking.
# Usage: bench/unpack.sh [FILES]   (default 3000; needs a built release or default preset, and hyperfine)
set -euo pipefail
cd "$(dirname "$0")/.."

files=${1:-3000}
# Prefers the optimised build when there is one.
driver=$PWD/build/release/quendal-toolchain-manager/unpack-driver
[ -x "$driver" ] || driver=$PWD/build/default/quendal-toolchain-manager/unpack-driver
[ -x "$driver" ] || { echo "build the release or default preset first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tree"
# Files of a long-tailed size spread; a third of them part random bytes, like binaries, the rest text.
/usr/bin/python3 - "$scratch/tree" "$files" <<'PY'
import os, random, sys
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
PY
tar -czf "$scratch/toolchain.tar.gz" -C "$scratch/tree" .
echo "archive: $(du -h "$scratch/toolchain.tar.gz" | cut -f1) gzip, $(du -sh "$scratch/tree" | cut -f1) unpacked," \
  "$(find "$scratch/tree" | wc -l) entries"

# The unpacked tree must be the archived one.
mkdir "$scratch/out"
"$driver" "$scratch/toolchain.tar.gz" "$scratch/out"
diff -r "$scratch/tree" "$scratch/out"

# Each run starts with no dirty pages left by the one before, so that the order of the two does not count.
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $scratch/out && mkdir $scratch/out && sync" \
  "$driver $scratch/toolchain.tar.gz $scratch/out" \
  "tar -xzf $scratch/toolchain.tar.gz -C $scratch/out"
rm -rf "$scratch/out" && mkdir "$scratch/out"
/usr/bin/time -v "$driver" "$scratch/toolchain.tar.gz" "$scratch/out" 2>&1 >/dev/null | grep -E "Maximum resident|Elapsed"
