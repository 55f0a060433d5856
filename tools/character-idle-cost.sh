#!/usr/bin/env bash
# Measures the floating character's idle cost under Xvfb: wake-ups per minute, CPU time and renders
# of the main thread with the drop at rest and then hidden, and the bytes of its picture. Prints one
# JSON line.
#   tools/character-idle-cost.sh [build dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
bin="$build/bin/bench/CharacterIdleBench"
[ -x "$bin" ] || { echo "character-idle-cost: build $bin first" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
exec env HOME="$home" XDG_CONFIG_HOME="$home/.config" xvfb-run -a -s "-screen 0 1920x1080x24" \
    env QT_QPA_PLATFORM=xcb "$bin" "$seconds"
