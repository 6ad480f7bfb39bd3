#!/usr/bin/env bash
# Builds an optimised tree and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ZM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
for b in "$BUILD"/bin/bench_*; do
  echo "== $(basename "$b")"
  "$b"
done
