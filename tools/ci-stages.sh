#!/usr/bin/env bash
# What CI runs, stage by stage, with the time each stage took: the build and every test, then the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (a second build, no
# end-to-end tests). Exits at the first stage that fails.
set -uo pipefail
cd "$(dirname "$0")/.."

declare -a names=() secs=()
start_all=$SECONDS

stage() {
    local name=$1
    shift
    local t0=$SECONDS
    echo "==== $name"
    "$@"
    local rc=$?
    names+=("$name")
    secs+=($((SECONDS - t0)))
    if [ $rc -ne 0 ]; then
        summary
        echo "ci-stages: stage '$name' failed with status $rc"
        exit $rc
    fi
}

summary() {
    echo "==== stage times (seconds, on $(nproc) cores)"
    for i in "${!names[@]}"; do
        printf '%-22s %6d\n' "${names[$i]}" "${secs[$i]}"
    done
    printf '%-22s %6d\n' "total" $((SECONDS - start_all))
}

stage deps make deps
stage configure cmake -S . -B build -G Ninja
stage build cmake --build build -j "$(nproc)"
stage test bash -c 'make test 2>&1 | tee build/ci-test.log; exit ${PIPESTATUS[0]}'
stage sanitize-build make sanitize-build
stage sanitize-test bash -c 'make sanitize-test 2>&1 | tee build-sanitize/ci-test.log; exit ${PIPESTATUS[0]}'
summary
# One closing line over the test runs.
awk '/tests passed, [0-9]+ tests failed out of [0-9]+/ {failed += $(NF-4); total += $NF}
     END {printf "ci: %d passed, %d failed\n", total - failed, failed}' build/ci-test.log build-sanitize/ci-test.log
