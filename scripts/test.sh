#!/usr/bin/env bash
# Installs what is missing, builds everything twice and runs every test through
# CTest in both builds:
#   sanitize   Debug with AddressSanitizer and UndefinedBehaviorSanitizer
#              (ZM_TEST_BUILD_DIR, "build-test" unless set);
#   optimised  RelWithDebInfo (-O2) without sanitizers, with the standard
#              library's assertions, as users run it
#              (ZM_TEST_REL_BUILD_DIR, "build-rel" unless set).
# ZM_TEST_BUILDS names the builds to make and test ("sanitize optimised" unless
# set); ZM_TEST_JOBS the parallel jobs of builds and tests (all cores unless set).
#
#   bash scripts/test.sh [CTEST ARGUMENTS...]
#   bash scripts/test.sh --stress [RUNS] [CTEST ARGUMENTS...]
#
# The stress mode runs the whole suite RUNS times (3 unless given) in each
# build on two cores only (ZM_STRESS_CPUS, "0,1" unless set), with two busy
# loops on the same two cores competing for them: a loaded two-core machine.
# It stops at the first run that fails.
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

JOBS=${ZM_TEST_JOBS:-$(nproc)}
read -r -a BUILDS <<<"${ZM_TEST_BUILDS:-sanitize optimised}"

build_dir() {
  case $1 in
    sanitize) echo "${ZM_TEST_BUILD_DIR:-build-test}" ;;
    optimised) echo "${ZM_TEST_REL_BUILD_DIR:-build-rel}" ;;
    *)
      echo "unknown build '$1' in ZM_TEST_BUILDS (sanitize, optimised)" >&2
      exit 2
      ;;
  esac
}

configure() {
  local dir
  dir=$(build_dir "$1")
  case $1 in
    sanitize)
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZM_SANITIZE=ON \
        -DZM_BUILD_TESTS=ON -DZM_BUILD_BENCH=ON >/dev/null
      ;;
    optimised)
      cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_SANITIZE=OFF \
        -DZM_BUILD_TESTS=ON -DZM_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS" >/dev/null
      ;;
  esac
}

bash scripts/install-deps.sh
for b in "${BUILDS[@]}"; do
  echo "== $b build in $(build_dir "$b")"
  configure "$b"
  cmake --build "$(build_dir "$b")" -j"$JOBS"
done

if [[ $STRESS == 0 ]]; then
  failed=()
  for b in "${BUILDS[@]}"; do
    echo "== $b tests"
    if ! ctest --test-dir "$(build_dir "$b")" --output-on-failure -j"$JOBS" "$@"; then
      failed+=("$b")
    fi
  done
  if ((${#failed[@]})); then
    echo "== tests failed in: ${failed[*]}"
    exit 1
  fi
  echo "== all tests passed in: ${BUILDS[*]}"
  exit 0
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

for b in "${BUILDS[@]}"; do
  for ((run = 1; run <= RUNS; run++)); do
    echo "== stress run $run of $RUNS, $b build: cores $CPUS, two busy loops"
    if ! taskset -c "$CPUS" ctest --test-dir "$(build_dir "$b")" --output-on-failure -j2 "$@"; then
      echo "== stress run $run of $RUNS of the $b build failed"
      exit 1
    fi
  done
done
echo "== all $RUNS stress runs passed in: ${BUILDS[*]}"
