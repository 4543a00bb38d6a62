#!/usr/bin/env bash
# The demo: a throw-away practice server with the database "Demo Practice" on
# 127.0.0.1:22007, a fresh demo folder under the build folder with one partner
# ("DEMO", folder transport, the Summit Rehab definition), the user demo /
# password demo123, auto start and a 15-second polling interval, three sample
# messages waiting in the inbound folder, and then the program itself. The
# practice server stops when the program's window closes.
#
#   scripts/demo.sh [--setup-only] [--first-run]
#
# --setup-only prepares everything and starts the practice server, then ends
# (the server stops with it). --first-run seeds no user and no auto start, so
# the program opens on the welcome, the new-user editor and the settings, and
# the server starts when the user presses Start. TEVIX_DEMO_BUILD names the build folder
# (default build/release), TEVIX_DEMO_PORT the port (default 22007). Exit code 3:
# the port is in use.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
setup_only=0
first_run=0
for arg in "$@"; do
  case "$arg" in
    --setup-only) setup_only=1 ;;
    --first-run) first_run=1 ;;
    *) echo "demo: $arg is not an option of the demo; ignored." >&2 ;;
  esac
done

build=$(realpath -m "${TEVIX_DEMO_BUILD:-$here/build/release}")
port=${TEVIX_DEMO_PORT:-22007}
program=$build/src/app/tevixlink
seed=$build/tools/tevix-seed/tevix-seed
definition=$build/samples/definitions/summit-rehab.hl7
demo=$build/demo

for f in "$program" "$seed" "$definition"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (scripts/run.sh builds it)." >&2; exit 1; }
done

if [ $setup_only -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "demo: there is no display (DISPLAY is not set). Run the demo in a desktop session," >&2
  echo "      or drive a pass without a window: tools/tevix-seed and tools/tevix-pass (see README.md)." >&2
  exit 1
fi

# One demo at a time: the lock stays held by the program after exec.
mkdir -p "$build"
exec 9>"$build/demo.lock"
if ! flock -n 9; then
  echo "demo: a demo is already running from $build; close its window first." >&2
  exit 1
fi

rm -rf "$demo"
mkdir -p "$demo/inbound" "$demo/outbound"
export TEVIX_LINK_HOME=$demo/home
export XDG_CONFIG_HOME=$demo/config

json() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }
users='[ { "Login Name": "demo", "Full Name": "Demo User", "Password": "demo123" } ]'
options='{ "Auto Start": "T", "Polling Interval": "15" }'
if [ $first_run -eq 1 ]; then
  users='[]'
  options='{ "Polling Interval": "15" }'
fi
port_entry=""
[ "$port" = "22007" ] || port_entry=", \"ServerPort\": \"$port\""
cat >"$demo/seed.json" <<JSON
{
  "partners": [ {
    "Code": "DEMO", "Name": "Demo Partner", "Active": true, "Transport Mode": "Folder",
    "FTP Inbound Folder": $(json "$demo/inbound"), "FTP Outbound Folder": $(json "$demo/outbound"),
    "Data Name": "Demo Practice", "Definition": $(json "$definition")
  } ],
  "users": $users,
  "options": $options,
  "discovery": { "ServerIP": "127.0.0.1"$port_entry }
}
JSON
"$seed" "$demo/seed.json"
cp "$here"/samples/messages/*.msg "$demo/inbound/"
echo "demo: messages waiting in $demo/inbound"

# PostgreSQL runs as its own user, which must reach the cluster folder.
cluster=$(mktemp -d /tmp/tevix-demo-practice.XXXXXX)
rmdir "$cluster"
started=0
python3 "$here/tools/practice-server/practice-server" start "$cluster" --host 127.0.0.1 --port "$port" \
  --database "Demo Practice" --owner-pid $$ >"$demo/practice-server.json" 9>&- || started=$?
if [ $started -eq 3 ]; then
  echo "demo: 127.0.0.1:$port is in use; choose another port with TEVIX_DEMO_PORT." >&2
  exit 3
elif [ $started -ne 0 ]; then
  echo "demo: the practice server could not start on 127.0.0.1:$port." >&2
  exit 1
fi
echo "demo: practice server on 127.0.0.1:$port with the database \"Demo Practice\""
echo "demo: base folder $TEVIX_LINK_HOME (definition files in $TEVIX_LINK_HOME/Definitions)"
if [ $first_run -eq 1 ]; then
  echo "demo: first run: no user and no auto start. The window opens on the welcome: create a user in the"
  echo "      new-user editor, close the settings, then press Start (log in as that user for Message List)."
else
  echo "demo: the server starts by itself about 10 seconds after the window opens;"
  echo "      log in as demo (password demo123) for Message List."
fi

if [ $setup_only -eq 1 ]; then
  echo "demo: ready in $demo"
  exit 0
fi
exec "$program"
