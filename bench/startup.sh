#!/usr/bin/env bash
# Times the program's short runs, each side by side with its yardstick in one hyperfine run, and reports
# the ratio of their mean wall times and the program's peak memory:
#   `--version`, `env --json` and `list --json` on a store of 10 toolchains, each against /bin/true;
#   `list --json` on a store of TOOLCHAINS against `jq -c .` on that store's toolchains.json;
#   `env --json` on that store against /bin/true.
# Usage: bench/startup.sh [TOOLCHAINS]   (default 1000; needs hyperfine, jq and /usr/bin/time)
# Goals: at most 3x /bin/true for the three runs on 10 toolchains, at most 0.25x jq for the list of the
# large store (`env --json` on it has none); the script exits 1 when one is missed.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

large=${1:-1000}
bench_need hyperfine jq /usr/bin/time python3
bench_build quendal-toolchain-manager
bin=$(bench_bin quendal-toolchain-manager)
bench_scratch

# Runs log to a file, as they do by default; the home is the script's own.
export QUENDAL_HOME=$scratch/home
bench_make_store "$bin" "$scratch/small" 10
bench_make_store "$bin" "$scratch/large" "$large"
echo "stores: 10 toolchains; $large toolchains ($(du -h "$scratch/large/toolchains/toolchains.json" | cut -f1)" \
  "toolchains.json)"

status=0
# compare NAME GOAL OURS_ARGS YARDSTICK_NAME YARDSTICK: one hyperfine run of the program with OURS_ARGS
# (words) against YARDSTICK, then the program's peak memory, judged against GOAL.
compare() {
  local name=$1 goal=$2 args=$3 yardstick_name=$4 yardstick=$5
  local json=$scratch/$RANDOM.json ours="quendal-toolchain-manager ${args%% --install-dir*}" try
  # A burst of load from elsewhere on the machine can slow a whole series of a yardstick that takes well
  # under a millisecond (a mean several times its fastest run) and so flatter the ratio: such a run is
  # done again, up to twice; one still slowed the third time is marked "(noisy)".
  for try in 1 2 3; do
    hyperfine -N --warmup 10 --runs 200 --export-json "$json" \
      -n "$ours" "$bin $args" -n "$yardstick_name" "$yardstick"
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["results"][1]
sys.exit(0 if r["mean"] <= 2 * r["min"] else 1)' "$json" && break
    echo "$name: the yardstick was slowed by load (mean over twice its fastest run); try $try of 3"
    [ "$try" = 3 ] && name="$name (noisy)"
  done
  local peak
  # shellcheck disable=SC2086 # the arguments are words
  peak=$(bench_peak_kb "$bin" $args)
  bench_judge "$name" "$json" "$ours" "$yardstick_name" "$goal" "$peak" - || status=1
}

compare "start-up: --version" 3 "--version" /bin/true /bin/true
compare "start-up: env --json, 10 toolchains" 3 "env --json --install-dir $scratch/small" /bin/true /bin/true
compare "start-up: list --json, 10 toolchains" 3 "list --json --install-dir $scratch/small" /bin/true /bin/true
compare "list --json, $large toolchains" 0.25 "list --json --install-dir $scratch/large" "jq -c ." \
  "jq -c . $scratch/large/toolchains/toolchains.json"
compare "env --json, $large toolchains" - "env --json --install-dir $scratch/large" /bin/true /bin/true
exit "$status"
