#!/usr/bin/env bash
# Measures the island's idle cost under Xvfb: wake-ups per minute and CPU time of the main thread
# with no session and the pointer far away, and resident memory after start. Prints one JSON line.
#   tools/island-idle-cost.sh [build dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
bin="$build/bin/bench/IslandIdleBench"
[ -x "$bin" ] || { echo "island-idle-cost: build $bin first" >&2; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb "$bin" "$seconds"
