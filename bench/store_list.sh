#!/usr/bin/env bash
# Times `list` (both views, text and JSON) on a store of many toolchains, and reports its peak memory.
# Usage: bench/store_list.sh [TOOLCHAINS]   (default 2000; needs a built release or default preset, and hyperfine)
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-2000}
# Prefers the optimised build when there is one.
bin=$PWD/build/release/quendal-toolchain-manager/quendal-toolchain-manager
[ -x "$bin" ] || bin=$PWD/build/default/quendal-toolchain-manager/quendal-toolchain-manager
[ -x "$bin" ] || { echo "build the release or default preset first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QUENDAL_HOME="$scratch/home" QUENDAL_LOG=off
mkdir -p "$scratch/tvx/toolchains"
/usr/bin/python3 - "$scratch/tvx/toolchains/toolchains.json" "$count" <<'PY'
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
toolchains = [{"identifier": {"bundle_id": f"b{i:09d}"}, "tvx_versions": [f"v{i}.0.0", f"v{i}.0.1"]}
              for i in range(count)]
entry = {"default_toolchain": {"tvx_version": "v1.0.0"}, "schema": 1, "toolchains": toolchains}
open(path, "w").write(json.dumps([entry], indent=2))
PY

hyperfine --warmup 3 --runs 20 \
  "$bin list --install-dir $scratch/tvx" \
  "$bin list --list-by identifier --install-dir $scratch/tvx" \
  "$bin --json list --install-dir $scratch/tvx"
/usr/bin/time -v "$bin" list --install-dir "$scratch/tvx" 2>&1 >/dev/null | grep -E "Maximum resident|Elapsed"
