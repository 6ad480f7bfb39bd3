#!/usr/bin/env bash
# Builds an optimised (Release) tree and runs every benchmark in bench/, then
# prints one table: each measured work against its yardstick, the goal, and
# whether it was met. The full output of each benchmark is kept in
# <build>/bench-logs/. Run it on an idle machine: the figures are medians of
# repeated runs, but a busy machine still moves them.
#
#   bash scripts/bench.sh                 all benchmarks
#   bash scripts/bench.sh eventbus media  only these (bench_<name>)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ZM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

NAMES=("$@")
[ ${#NAMES[@]} -eq 0 ] && NAMES=(eventbus media relay download startup unzip material orvel recorder chat)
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
  if ! "${run[@]}" > "$LOGS/$name.log" 2>&1; then
    echo "bench_$name failed; see its log" >&2
  fi
  grep '^ZM_RESULT' "$LOGS/$name.log" | cut -f2- >> "$RESULTS" || true
done

echo
{
  printf 'work\tvalue\tgoal\tstatus\tdetail\n'
  cat "$RESULTS"
} | column -t -s $'\t'
