#!/usr/bin/env bash
# Sets up the machine and builds brindle, then runs the demo program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/plain >/dev/null
cmake --build build/plain -j "$(nproc)" >/dev/null
if [ -x build/plain/demo/brindle_demo ]; then
  exec build/plain/demo/brindle_demo "$@"
fi
echo "demo: the demo program is not built yet" >&2
exit 1
