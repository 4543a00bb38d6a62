#!/usr/bin/env bash
# Runs one window test program on a display of its own under a real window
# manager (Xvfb and openbox, local connections only): windows are framed,
# placed and activated, and the focus moves, as on a desktop.
#   run-with-wm.sh <program> [arguments...]
set -uo pipefail
work=$(mktemp -d)
xvfb='' wm=''
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null; }
finish() {
  stop "$wm"
  stop "$xvfb"
  rm -rf "$work"
}
trap finish EXIT

# Waits up to 60 seconds (a loaded machine) for a condition; gives up at once
# when the process named by the first argument has ended.
await() {
  local pid=$1
  shift
  for _ in $(seq 600); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# A display number of our own: chosen at random far from the usual ones (other
# programs on this machine run their own virtual displays), and taken only when
# the server could lock it; it writes the number once it takes clients.
start_display() {
  local n
  for _ in $(seq 20); do
    n=$((1000 + RANDOM % 29000))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    : >"$work/display"
    Xvfb ":$n" -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    if await "$xvfb" test -s "$work/display" && await "$xvfb" xprop -root -display ":$n" _NET_WM_NAME; then
      export DISPLAY=:$n
      return 0
    fi
    stop "$xvfb"
    xvfb=''
  done
  return 1
}

if ! start_display; then
  echo "run-with-wm: no virtual display could be started:" >&2; cat "$work/xvfb.log" >&2; exit 1
fi
export XDG_CACHE_HOME=$work/cache

# openbox is ready once it names itself and what it supports on the root
# window (a program reads the list once, when it connects).
wm_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    && xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_FRAME_EXTENTS
}
for _ in 1 2 3; do
  XDG_CONFIG_HOME=$work/config openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm=$!
  await "$wm" wm_ready && break
  stop "$wm"
  wm=''
done
if [ -z "$wm" ]; then
  echo "run-with-wm: openbox did not start on $DISPLAY:" >&2; cat "$work/wm.log" "$work/xvfb.log" >&2; exit 1
fi

# The X client libraries read strings with strndup past their terminators,
# which strict string checks stop at once.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0
# For a check of this script: the window manager a test may take away.
export TEVIX_WM_PID=$wm
QT_QPA_PLATFORM=xcb "$@"
status=$?
# A test that ran without its window manager or display proved nothing:
# openbox or Xvfb ending before the test did fails it.
lost=''
kill -0 "$wm" 2>/dev/null || lost='openbox'
if ! kill -0 "$xvfb" 2>/dev/null || ! xprop -root _NET_SUPPORTED >/dev/null 2>&1; then
  lost="${lost:+$lost and }the display"
fi
if [ -n "$lost" ]; then
  echo "run-with-wm: $lost ended before the test did (on $DISPLAY); the test fails." >&2
  cat "$work/wm.log" >&2
  [ $status -ne 0 ] || status=1
elif [ $status -ne 0 ]; then
  echo "run-with-wm: on $DISPLAY; openbox running:" >&2
  cat "$work/wm.log" >&2
fi
exit $status
