#!/usr/bin/env bash
# Times `list` (both views, text and JSON) and `env --json` (the default toolchain's environment) on a
# store of many toolchains, side by side with `jq -c .` on that store's toolchains.json in one hyperfine
# run, and reports each one's ratio to jq and peak memory.
# Usage: bench/store_list.sh [TOOLCHAINS]   (default 2000; needs hyperfine, jq and /usr/bin/time)
# No goal is set at this size (the goal on the list of 1000 toolchains is judged by bench/startup.sh).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

count=${1:-2000}
bench_need hyperfine jq /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch

export QUENDAL_HOME=$scratch/home
bench_make_store "$bin" "$scratch/tvx" "$count"
echo "store: $count toolchains ($(du -h "$scratch/tvx/toolchains/toolchains.json" | cut -f1) toolchains.json)"

views=("list" "list --list-by identifier" "list --json" "list --json --list-by identifier" "env --json")
commands=()
for view in "${views[@]}"; do
  commands+=(-n "$view" "$bin $view --install-dir $scratch/tvx")
done
hyperfine -N --warmup 3 --runs 50 --export-json "$scratch/times.json" "${commands[@]}" \
  -n "jq -c ." "jq -c . $scratch/tvx/toolchains/toolchains.json"

for view in "${views[@]}"; do
  # shellcheck disable=SC2086 # the view is words
  peak_kb=$(bench_peak_kb "$bin" $view --install-dir "$scratch/tvx")
  bench_judge "$view, $count toolchains" "$scratch/times.json" "$view" "jq -c ." - "$peak_kb" -
done
