#!/usr/bin/env bash
# Builds the program in release mode and runs it; runs the demo instead when
# the discovery settings name no practice server (or with --demo). Only the
# program, its tools and the sample definitions are built (scripts/test.sh
# builds the tests); TEVIX_BUILD_JOBS limits the parallel build jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEVIX_BENCH=OFF >/dev/null
cmake --build build/release -j"${TEVIX_BUILD_JOBS:-$(nproc)}" \
  --target tevixlink tevix_seed tevix_pass tevix_deftool tevix_samples

ini="${XDG_CONFIG_HOME:-$HOME/.config}/Tevix Link/TVXDS.ini"
names_server() {
  [ -f "$ini" ] && grep -Eiq '^[[:space:]]*(ServerIP[[:space:]]*=[[:space:]]*[^[:space:]]|LocalServer[[:space:]]*=[[:space:]]*1)' "$ini"
}
if [ "${1:-}" = "--demo" ] || ! names_server; then
  [ "${1:-}" = "--demo" ] && shift
  TEVIX_DEMO_BUILD=build/release exec bash scripts/demo.sh "$@"
fi
exec build/release/src/app/tevixlink "$@"
