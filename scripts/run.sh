#!/usr/bin/env bash
# Builds and runs the system. Extended as the pieces land.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HALDEN_BUILD_DIR:-$root/build}"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALDEN_BUILD_DESKTOP=ON -DHALDEN_BUILD_TESTS=ON
cmake --build "$build" -j "$(nproc)"
echo "Build finished; nothing to run yet."
