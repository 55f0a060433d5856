#!/usr/bin/env bash
# The island's idle cost as a person meets it: the whole application (every thread, and the helper
# it starts) in each resting state, measured by tools/app-idle-cost.py. The island alone, hidden,
# with only its main thread counted, is bench/app/IslandIdleBench (run it under xvfb-run); that
# figure says nothing about the application at rest.
#   tools/island-idle-cost.sh [build dir] [seconds]
set -euo pipefail
exec python3 "$(dirname "$0")/app-idle-cost.py" --build "${1:-build}" --seconds "${2:-30}"
