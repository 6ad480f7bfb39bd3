#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers on and runs
# every test through CTest.
#
#   bash scripts/test.sh [CTEST ARGUMENTS...]
#   bash scripts/test.sh --stress [RUNS] [CTEST ARGUMENTS...]
#
# The stress mode runs the whole suite RUNS times (3 unless given) on two cores
# only (ZM_STRESS_CPUS, "0,1" unless set), with two busy loops on the same two
# cores competing for them: a loaded two-core machine. It stops at the first
# run that fails.
set -euo pipefail
cd "$(dirname "$0")/.."

STRESS=0
RUNS=3
if [[ ${1:-} == --stress ]]; then
  STRESS=1
  shift
  if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    RUNS=$1
    shift
  fi
fi

bash scripts/install-deps.sh
BUILD=${ZM_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZM_SANITIZE=ON -DZM_BUILD_TESTS=ON -DZM_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
cd "$BUILD"

if [[ $STRESS == 0 ]]; then
  ctest --output-on-failure -j"$(nproc)" "$@"
  exit
fi

CPUS=${ZM_STRESS_CPUS:-0,1}
busy=()
stop_busy() {
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_busy EXIT
for _ in 1 2; do
  taskset -c "$CPUS" bash -c 'while :; do :; done' &
  busy+=("$!")
done

for ((run = 1; run <= RUNS; run++)); do
  echo "== stress run $run of $RUNS: cores $CPUS, two busy loops"
  if ! taskset -c "$CPUS" ctest --output-on-failure -j2 "$@"; then
    echo "== stress run $run of $RUNS failed"
    exit 1
  fi
done
echo "== all $RUNS stress runs passed"
