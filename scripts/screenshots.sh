#!/usr/bin/env bash
# Runs the window test programs on a virtual X display under a window manager
# and saves a grab of each state they reach into a folder (default
# build/test/screenshots). Named programs only when given (for example
# finddatabaseserver users partner); the discovery, login and partner tests
# grab their windows at the usual font and at a larger one ("-large").
#   scripts/screenshots.sh [folder] [program...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${TEVIX_TEST_BUILD:-build/test}
out=$(realpath -m "${1:-$build/screenshots}")
shift || true
only=("$@")
mkdir -p "$out"
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTEVIX_SANITIZE=ON >/dev/null
cmake --build "$build" -j3 --target $(ls tests/app/tst_*.cpp | xargs -n1 basename | sed 's/\.cpp$//; s/^/app_/')
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export TEVIX_SCREENSHOT_DIR=$out
export QT_QPA_PLATFORM=xcb
export TEVIX_SOURCE_DIR=$here TEVIX_BINARY_DIR=$(realpath "$build")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in tests/app/tst_*.cpp; do
  name=app_$(basename "$t" .cpp)
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" ${name#app_tst_} "* ]]; then
    continue
  fi
  # Each program gets its own base and settings folders, as under ctest.
  TEVIX_LINK_HOME="$work/$name" XDG_CONFIG_HOME="$work/$name-config" \
    bash tests/app/run-with-wm.sh "$build/tests/app/$name" >"$work/$name.log" 2>&1 \
    || { echo "$name failed:"; tail -20 "$work/$name.log"; status=1; }
done
ls "$out"
exit $status
