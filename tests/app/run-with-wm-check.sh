#!/usr/bin/env bash
# Checks run-with-wm.sh itself: a test that passes while its window manager
# stays passes; one whose window manager is killed during it fails, and the
# runner says why.
set -uo pipefail
runner=$(dirname "$0")/run-with-wm.sh
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "run-with-wm-check: $*" >&2; cat "$out" >&2; exit 1; }

bash "$runner" bash -c 'exit 0' >"$out" 2>&1 || fail "a passing test failed"
bash "$runner" bash -c 'exit 3' >"$out" 2>&1
[ $? -eq 3 ] || fail "a failing test did not keep its exit status"

# The window manager killed during a test that itself passes; the test then
# waits (up to a minute, checked each second) until it has gone.
bash "$runner" bash -c 'kill -KILL "$TEVIX_WM_PID"; timeout 60 tail --pid="$TEVIX_WM_PID" -f /dev/null; exit 0' \
  >"$out" 2>&1 && fail "a test whose window manager ended passed"
grep -q 'openbox ended before the test did' "$out" || fail "the runner did not say that openbox ended"
echo "run-with-wm-check: ok"
