#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it.
# Usage: scripts/run.sh [teacher|student|supervisor]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${ZM_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
exec "$BUILD/bin/zemiko"
