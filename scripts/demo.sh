#!/usr/bin/env bash
# Runs the demo program, brindle_demo, attached to this terminal.
#
#   bash scripts/demo.sh          the server on 127.0.0.1:27017; when nothing listens there, the
#                                 project's test server is started there for the run (data kept
#                                 in .demo-data/ of the checkout) and stopped afterwards
#   bash scripts/demo.sh HOST     the server on HOST, port 27017; no server is started
#
# First it sets up the machine (scripts/setup.sh) and builds what is missing of the program in
# build/plain, quietly (the build's output goes to build-demo.log, shown when the build fails).
# A server that already listens on 127.0.0.1:27017 is used and left alone; the server this
# script started is stopped when the program ends, also after Ctrl-C.
#
# For the tests of this script: BRINDLE_DEMO_PROGRAM names a brindle_demo that is already built;
# set-up and build are then skipped and that program is run. BRINDLE_DEMO_DATA (read by
# testserver/demo_server.sh) moves the server's data folder.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${BRINDLE_DEMO_PROGRAM:-}
if [ -z "$program" ]; then
  bash scripts/setup.sh >/dev/null
  log=build-demo.log
  {
    [ -f build/plain/CMakeCache.txt ] || cmake --preset plain
    cmake --build build/plain --target brindle_demo -j "$(nproc)"
  } >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    echo "demo: the build failed; the whole output is in $log" >&2
    exit 1
  }
  rm -f "$log"
  program=build/plain/demo/brindle_demo
fi

server=testserver/demo_server.sh
started=
stop_server() {
  if [ -n "$started" ]; then
    started=
    bash "$server" stop
  fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ $# -eq 0 ] && ! bash "$server" status >/dev/null; then
  # Set before the start, so that a Ctrl-C during it still stops what was started.
  started=1
  bash "$server" start
fi

status=0
"$program" "$@" || status=$?
exit "$status"
