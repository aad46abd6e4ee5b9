#!/usr/bin/env bash
# Builds and runs the install benchmark. Usage: bench/install/run.sh [BUILD_DIR] [WORK_DIR] [RUNS]
# WORK_DIR decides the file system measured (default: a new folder under /tmp).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target korvanta_bench_install
echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/Mem:/ {print $2}') GiB," \
  "kernel $(uname -r), $(tar --version | head -1)"
work=${2:-}
if [ -n "$work" ]; then
  echo "file system: $(df -T "$(dirname "$work")" | awk 'NR==2 {print $2}')"
else
  echo "file system: $(df -T /tmp | awk 'NR==2 {print $2}')"
fi
exec "$build/bench/install/korvanta_bench_install" ${work:+"$work"} ${3:+"$3"}
