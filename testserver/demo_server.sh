#!/usr/bin/env bash
# The demo's default database: this test server on 127.0.0.1:27017, keeping its
# data in <repo>/.demo-data/ (or $BRINDLE_DEMO_DATA).
#
#   demo_server.sh start    start it in the background, unless something already
#                           listens on 127.0.0.1:27017 (then that server is used)
#   demo_server.sh stop     stop the server this script started, and only that one
#   demo_server.sh status   say what is listening there
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
script="$here/server.py"
data=${BRINDLE_DEMO_DATA:-$repo/.demo-data}
pidfile="$data/server.pid"
host=127.0.0.1
port=27017
start_timeout=10  # seconds
stop_timeout=5    # seconds

# Is anything accepting connections on host:port?
listening() {
  /usr/bin/python3 - "$host" "$port" <<'EOF'
import socket, sys
try:
    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=1).close()
except OSError:
    sys.exit(1)
EOF
}

# Does process $1 run (and is not a zombie waiting to be reaped)?
alive() {
  local state
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 1
  [ "$state" != Z ]
}

# The pid of the server this script started, if it still runs (checked against
# its command line, so a recycled pid is never taken for it).
our_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$script --host $host --port $port" || return 1
  echo "$pid"
}

start() {
  local pid
  if pid=$(our_pid); then
    echo "demo server already running (pid $pid) on $host:$port"
    return 0
  fi
  if listening; then
    echo "something already listens on $host:$port; brindle will use that server"
    return 0
  fi
  mkdir -p "$data/db"
  # Nothing in the data folder belongs in git.
  [ -f "$data/.gitignore" ] || echo '*' >"$data/.gitignore"
  rm -f "$data/port" "$pidfile"
  # In a session of its own, so that a Ctrl-C at the terminal reaches only the program in the
  # foreground and the server stops when `stop` says so. (setsid execs in place here: a
  # background child of a script is not a process group leader, so $! stays the server's pid.)
  nohup setsid /usr/bin/python3 "$script" --host "$host" --port "$port" \
    --dbpath "$data/db" --port-file "$data/port" \
    </dev/null >"$data/server.log" 2>&1 &
  pid=$!
  echo "$pid" >"$pidfile"
  local waited=0
  while [ ! -s "$data/port" ]; do
    if ! alive "$pid"; then
      rm -f "$pidfile"
      echo "demo server failed to start:" >&2
      cat "$data/server.log" >&2
      return 1
    fi
    if [ "$waited" -ge $((start_timeout * 20)) ]; then
      kill -TERM "$pid" 2>/dev/null || true
      rm -f "$pidfile"
      echo "demo server did not come up within ${start_timeout}s; see $data/server.log" >&2
      return 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  echo "demo server running (pid $pid) on $host:$port, data in $data/db"
}

stop() {
  local pid
  if ! pid=$(our_pid); then
    rm -f "$pidfile"
    echo "no demo server started by this script is running"
    return 0
  fi
  kill -TERM "$pid"
  local waited=0
  while alive "$pid"; do
    if [ "$waited" -ge $((stop_timeout * 20)) ]; then
      echo "demo server (pid $pid) ignored SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  rm -f "$pidfile"
  echo "demo server (pid $pid) stopped"
}

status() {
  local pid
  if pid=$(our_pid); then
    echo "demo server running (pid $pid) on $host:$port, data in $data/db"
  elif listening; then
    echo "another server listens on $host:$port; brindle will use it"
  else
    echo "nothing listens on $host:$port"
    return 3
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
