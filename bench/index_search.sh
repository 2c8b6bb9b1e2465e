#!/usr/bin/env bash
# Times `search` on a `file` index of many entries, side by side with `jq -c .` on that index in one
# hyperfine run, and reports the ratio of their mean wall times and the program's peak memory; then
# `search --json`, `--json-args` reading the index's cache for its completion values, and `search` beside
# a store of 100 000 toolchains (written by the script), without a goal.
# Usage: bench/index_search.sh [ENTRIES]   (default 50000, about 7 MB; needs hyperfine, jq and /usr/bin/time)
# Goal: `search` at most 0.5x `jq -c .`; the script exits 1 when it is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

count=${1:-50000}
bench_need hyperfine jq /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch

# One entry a line: four in five of version 2, one in ten a pre-release, an SDK version each.
python3 - "$scratch/index.json" "$count" <<'PY'
import hashlib, json, sys
path, count = sys.argv[1], int(sys.argv[2])
lines = []
for i in range(count):
    version = f"v{i // 1000}.{i % 1000}.0" + ("-rc1" if i % 10 == 3 else "")
    sha = hashlib.sha512(version.encode()).hexdigest()[:20]
    if i % 5 == 0:
        entry = {"json_api_version": 1, "version": version,
                 "toolchains": [{"version": "1", "name": f"tvx-{version}.tar.gz", "sha512": sha}]}
    else:
        entry = {"json_api_version": 2, "key": version,
                 "metadata": {"version": "1", "filename": f"tvx-{version}.tar.gz", "sha512": sha}}
    lines.append(json.dumps(entry))
with open(path, "w") as out:
    out.write("[\n" + ",\n".join(lines) + "\n]\n")
PY
index=$scratch/index.json
url=file://$index
# A store of 100 000 toolchains, one in a hundred serving a version of the index, for the "Installed"
# column of a large install directory.
python3 - "$scratch/big/toolchains/toolchains.json" "$count" <<'PY'
import json, os, sys
path, count = sys.argv[1], int(sys.argv[2])
toolchains = [{"identifier": {"bundle_id": f"b{i:09d}"},
               "tvx_versions": [f"v{i % count // 1000}.{i % 1000}.0" if i % 100 == 0 else f"v1{i}.0.0"]}
              for i in range(100000)]
os.makedirs(os.path.dirname(path))
with open(path, "w") as out:
    json.dump([{"default_toolchain": None, "schema": 1, "toolchains": toolchains}], out, indent=2)
PY
size=$(stat -c %s "$index")
[ "$size" -le 10485760 ] || { echo "the index of $count entries has $size bytes, more than an index may" >&2; exit 1; }
echo "index: $count entries ($(du -h "$index" | cut -f1))"

# The runs log to a file, as they do by default, in a home of the script's own; the first one checks
# what `search` finds and writes the cache that `--json-args` reads.
export QUENDAL_HOME=$scratch/home
found=$("$bin" --json search --show-all --toolchain-index "$url" --install-dir "$scratch/tvx" |
  python3 -c 'import json, sys; print(len(json.loads(sys.stdin.readline())["data"]["tvx_versions"]))')
[ "$found" = "$count" ] || { echo "search found $found versions, not $count" >&2; exit 1; }
"$bin" config --set "toolchain-index=$url,install-dir=$scratch/tvx"

hyperfine -N --warmup 3 --runs 30 --export-json "$scratch/times.json" \
  -n "search" "$bin search --toolchain-index $url --install-dir $scratch/tvx" \
  -n "search --json" "$bin search --json --toolchain-index $url --install-dir $scratch/tvx" \
  -n "cached --json-args" "$bin --json-args" \
  -n "search, store of 100000" "$bin search --toolchain-index $url --install-dir $scratch/big" \
  -n "jq -c ." "jq -c . $index"

status=0
bench_judge "search, index of $count entries" "$scratch/times.json" "search" "jq -c ." 0.5 \
  "$(bench_peak_kb "$bin" search --toolchain-index "$url" --install-dir "$scratch/tvx")" - || status=1
bench_judge "search --json, index of $count entries" "$scratch/times.json" "search --json" "jq -c ." - \
  "$(bench_peak_kb "$bin" search --json --toolchain-index "$url" --install-dir "$scratch/tvx")" -
bench_judge "--json-args, cached index of $count entries" "$scratch/times.json" "cached --json-args" "jq -c ." - \
  "$(bench_peak_kb "$bin" --json-args)" -
bench_judge "search, index of $count entries, store of 100000 toolchains" "$scratch/times.json" \
  "search, store of 100000" "jq -c ." - \
  "$(bench_peak_kb "$bin" search --toolchain-index "$url" --install-dir "$scratch/big")" -
exit "$status"
