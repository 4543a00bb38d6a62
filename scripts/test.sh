#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test inside a private network namespace (loopback only).
# TEVIX_BUILD_JOBS limits the parallel build jobs, TEVIX_TEST_JOBS the tests run at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
build=${TEVIX_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTEVIX_SANITIZE=ON >/dev/null
cmake --build "$build" -j"${TEVIX_BUILD_JOBS:-$(nproc)}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}
jobs=${TEVIX_TEST_JOBS:-$(nproc)}
# unshare -n: a new network namespace holds only a loopback interface, which we bring up.
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
exec "${ns[@]}" bash -c 'ip link set lo up && cd "$0" && exec ctest --output-on-failure -j"$1" "${@:2}"' "$build" "$jobs" "$@"
