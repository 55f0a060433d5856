#!/usr/bin/env bash
# What CI runs, stage by stage, with the wall time and the processor time (user + system, of every
# process the stage waited for) of each: the build, the Debian package with lintian on it, the
# end-to-end tests, then the unit and widget tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (a second build). Exits at the first stage that fails, and fails when
# a test stage changed the account's own Velmor places.
set -uo pipefail
cd "$(dirname "$0")/.."

declare -a names=() secs=() cpus=()
start_all=$SECONDS

# Processor seconds of this shell's waited-for children so far (the second line of `times`), into
# cpu_now. `times` runs in this shell, not in a subshell, whose counts would start at zero.
times_file=$(mktemp)
sanitize_log=$(mktemp)
sanitize_end=$(mktemp)
sanitize_pid=""
# A run that ends early also ends the sanitizer build going on beside it (a session of its own).
trap 'if [ -n "$sanitize_pid" ]; then kill -- "-$sanitize_pid" 2>/dev/null; fi; rm -f "$times_file" "$sanitize_log" "$sanitize_end"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
read_cpu() {
    times >"$times_file"
    cpu_now=$(tail -n 1 "$times_file" | awk '{
        total = 0
        for (i = 1; i <= NF; i++) { split($i, ms, "m"); sub("s", "", ms[2]); total += ms[1] * 60 + ms[2] }
        printf "%d", total + 0.5 }')
}

stage() {
    local name=$1
    shift
    local t0=$SECONDS c0
    read_cpu
    c0=$cpu_now
    echo "==== $name"
    "$@"
    local rc=$?
    names+=("$name")
    secs+=($((SECONDS - t0)))
    read_cpu
    cpus+=($((cpu_now - c0)))
    if [ $rc -ne 0 ]; then
        summary
        echo "ci-stages: stage '$name' failed with status $rc"
        exit $rc
    fi
}

summary() {
    echo "==== stage times (seconds, on $(nproc) cores)"
    printf '%-22s %8s %8s\n' "stage" "wall" "cpu"
    local cpu_all=0
    for i in "${!names[@]}"; do
        printf '%-22s %8d %8d\n' "${names[$i]}" "${secs[$i]}" "${cpus[$i]}"
        cpu_all=$((cpu_all + cpus[i]))
    done
    printf '%-22s %8d %8d\n' "total" $((SECONDS - start_all)) "$cpu_all"
}

# The account's own home (from the user database: tests move HOME) and the places Velmor keeps
# there. A test never touches them.
account_home=$(getent passwd "$(id -u)" | cut -d: -f6)
account_home=${account_home:-$HOME}
velmor_places=(
    "$account_home/.local/share/velmor"
    "$account_home/.config/velmor"
    "$account_home/.local/state/velmor"
    "$account_home/.cache/velmor"
    "$account_home/Velmor Scratch"
    "$account_home/.claude/settings.json"
)
home_state() {
    local p
    for p in "${velmor_places[@]}"; do
        if [ -e "$p" ] || [ -L "$p" ]; then
            find "$p" -printf '%p %y %s %m %T@\n' 2>/dev/null | sort
        else
            echo "$p absent"
        fi
    done
}
home_unchanged() {
    local after
    after=$(home_state)
    if [ "$after" != "$home_before" ]; then
        echo "ci-stages: the tests changed the account's own Velmor places:"
        diff <(echo "$home_before") <(echo "$after") | head -40
        return 1
    fi
    echo "ci-stages: the account's own Velmor places are as they were"
}

# CI builds lean: no debug information, -O1 (tests -O0), sources compiled in
# unity batches with shared precompiled headers, no benchmark programs (CMakeLists.txt). A warning
# in our own code fails the build (third_party/ apart); the sanitizer build takes the same flags.
export CMAKE_FLAGS="-DVELMOR_LEAN_BUILD=ON -DVELMOR_WERROR=ON"
stage deps make deps
# Every C++ file as .clang-format has it, checked before anything is built.
stage format-check make format-check
# The unit and widget test programs are built and run once, in the sanitizer tree; the plain tree
# builds the programs, the package and the end-to-end tests (which need no test program of those).
stage configure cmake -S . -B build -G Ninja $CMAKE_FLAGS -DVELMOR_UNIT_TESTS=OFF
# The sanitizer tree builds beside the plain build and its tests at the lowest priority, so it takes
# only the processor time they leave idle (links, tests waiting on a window or a process); the
# sanitize-build stage then waits for what is left, prints its output and counts its processor time.
# A session of its own is a scheduling group of its own, which the kernel shares fairly with ours
# whatever its processes' nice: the group itself gets the lowest priority.
setsid -w bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; nice -n 19 make sanitize-build >"$1" 2>&1; rc=$?; echo "$SECONDS" >"$2"; exit $rc' \
    sanitize-build "$sanitize_log" "$sanitize_end" &
sanitize_pid=$!
sanitize_build() {
    wait "$sanitize_pid"
    local rc=$?
    sanitize_pid=""
    cat "$sanitize_log"
    echo "ci-stages: the sanitizer build took $(cat "$sanitize_end") s wall from its start beside the build"
    return $rc
}
stage build cmake --build build -j "$(nproc)"
# The Debian package from the tree just built, and lintian on it (an error fails the stage).
stage package bash tools/check-package.sh build
home_before=$(home_state)
stage test bash -c 'make test 2>&1 | tee build/ci-test.log; exit ${PIPESTATUS[0]}'
stage home-after-test home_unchanged
stage sanitize-build sanitize_build
stage sanitize-test bash -c 'make sanitize-test 2>&1 | tee build-sanitize/ci-test.log; exit ${PIPESTATUS[0]}'
stage home-after-sanitize home_unchanged
summary
# One closing line over the test runs.
awk '/tests passed, [0-9]+ tests failed out of [0-9]+/ {failed += $(NF-4); total += $NF}
     END {printf "ci: %d passed, %d failed\n", total - failed, failed}' build/ci-test.log build-sanitize/ci-test.log
