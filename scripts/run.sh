#!/usr/bin/env bash
# Builds the program in release mode and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEVIX_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
exec build/release/src/app/tevixlink "$@"
