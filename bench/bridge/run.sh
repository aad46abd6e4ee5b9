#!/usr/bin/env bash
# Builds shell-demo optimised (RelWithDebInfo) and runs the bridge benchmark:
#   bench/bridge/run.sh [build-dir (default build-bench)] [--runs N]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target shell-demo >/dev/null
exec /usr/bin/python3 "$root/bench/bridge/run.py" --demo "$build/tests/e2e/shell/shell-demo" "$@"
