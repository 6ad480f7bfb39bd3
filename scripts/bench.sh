#!/usr/bin/env bash
# Builds an optimised (Release) tree and runs every benchmark in bench/, then
# prints one table: each measured work against its yardstick, the goal, and
# whether it was met. The full output of each benchmark is kept in
# <build>/bench-logs/. The figures are medians of interleaved pairs; the
# "load" column is the machine's one-minute load average while the benchmark
# of that row ran.
#
#   bash scripts/bench.sh                   all benchmarks
#   bash scripts/bench.sh eventbus media    only these (bench_<name>)
#   bash scripts/bench.sh --busy 2 ...      with two busy loops on other cores
#                                           for the whole run (a shared machine)
set -euo pipefail
cd "$(dirname "$0")/.."
BUSY=0
if [ "${1:-}" = --busy ]; then
  BUSY=${2:?--busy needs a number}
  shift 2
fi
bash scripts/install-deps.sh
BUILD=${ZM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

NAMES=("$@")
[ ${#NAMES[@]} -eq 0 ] && NAMES=(eventbus media relay download startup unzip material orvel recorder chat lessonlist overlays)
BUSY_PIDS=()
stop_busy() { [ ${#BUSY_PIDS[@]} -eq 0 ] || kill "${BUSY_PIDS[@]}" 2>/dev/null || true; }
trap stop_busy EXIT
CORES=$(nproc)
for ((i = 0; i < BUSY; i++)); do
  # Pinned to the last cores, where they take one core each from the benchmarks.
  core=$(( (CORES - 1 - i) % CORES ))
  taskset -c "$core" bash -c 'while :; do :; done' &
  BUSY_PIDS+=($!)
done
[ "$BUSY" -gt 0 ] && echo "== $BUSY busy loop(s) running on the last core(s)"
load() { cut -d' ' -f1 /proc/loadavg; }
LOGS="$BUILD/bench-logs"
mkdir -p "$LOGS"
RESULTS="$LOGS/results.tsv"
: > "$RESULTS"
for name in "${NAMES[@]}"; do
  bin="$BUILD/bin/bench_$name"
  echo "== bench_$name (log: $LOGS/$name.log)"
  if [ "$name" = startup ]; then
    run=(xvfb-run -a -s "-screen 0 1920x1080x24" "$bin")
  else
    run=("$bin")
  fi
  load_before=$(load)
  if ! "${run[@]}" > "$LOGS/$name.log" 2>&1; then
    echo "bench_$name failed; see its log" >&2
  fi
  load_after=$(load)
  grep '^ZM_RESULT' "$LOGS/$name.log" | cut -f2- \
    | awk -F'\t' -v OFS='\t' -v l="$load_before-$load_after" '{ print $1, $2, $3, $4, l, $5 }' >> "$RESULTS" || true
done

echo
{
  printf 'work\tvalue\tgoal\tstatus\tload\tdetail\n'
  cat "$RESULTS"
} | column -t -s $'\t'
