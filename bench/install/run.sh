#!/usr/bin/env bash
# Builds and runs the install benchmark. Usage: bench/install/run.sh [BUILD_DIR] [WORK_DIR] [RUNS]
# WORK_DIR decides the file system measured (default: a new folder under /tmp, removed after).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
work=${2:-}
runs=${3:-5}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target korvanta_bench_install
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/korvanta-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -g | awk '/Mem:/ {print $2}') GiB," \
  "kernel $(uname -r), $(tar --version | head -1)"
echo "file system: $(df -T "$work" | awk 'NR==2 {print $2}')"
"$build/bench/install/korvanta_bench_install" "$work" "$runs"
