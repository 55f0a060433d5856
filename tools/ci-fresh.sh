#!/usr/bin/env bash
# CI as a fresh machine runs it: clones a branch of this repository into a new temporary folder and
# runs .ci/run there with the compiler cache off, optionally on N cores only and beside loads of its
# own. ci-stages.sh prints each stage's wall and processor time.
#
#   tools/ci-fresh.sh [--cores N] [--branch main] [--keep] [--aside] [--load N] [--busy-aside]
#     --cores N     run on cores 0..N-1 only (taskset); nproc, and so every -j, follows
#     --branch B    what to clone (default main)
#     --keep        leave the clone for a look afterwards
#     --aside       move the account home's Velmor places aside for the run, then back
#     --load N      N busy processes on the run's own cores, as on a starved machine
#     --busy-aside  one busy process on each of the machine's other cores, as on a shared host
# The loads start with the run and end with the script, however it ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores="" branch=main keep=0 aside=0 load=0 busy_aside=0
while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=$2; shift 2 ;;
        --branch) branch=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --aside) aside=1; shift ;;
        --load) load=$2; shift 2 ;;
        --busy-aside) busy_aside=1; shift ;;
        *) echo "usage: $0 [--cores N] [--branch B] [--keep] [--aside] [--load N] [--busy-aside]" >&2; exit 2 ;;
    esac
done
case $load in '' | *[!0-9]*) echo "ci-fresh: --load takes a number" >&2; exit 2 ;; esac
all_cores=$(getconf _NPROCESSORS_ONLN)
if [ "$busy_aside" = 1 ] && { [ -z "$cores" ] || [ "$cores" -ge "$all_cores" ]; }; then
    echo "ci-fresh: --busy-aside needs --cores below the machine's $all_cores" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-ci-fresh.XXXXXX")
account_home=$(getent passwd "$(id -u)" | cut -d: -f6)
account_home=${account_home:-$HOME}
places=(.local/share/velmor .config/velmor .local/state/velmor .cache/velmor "Velmor Scratch" .claude/settings.json)
put_back() {
    if [ "$aside" = 1 ]; then
        for p in "${places[@]}"; do
            [ -e "$work/aside/$p" ] || [ -L "$work/aside/$p" ] || continue
            mkdir -p "$(dirname "$account_home/$p")"
            rm -rf "${account_home:?}/$p"
            mv "$work/aside/$p" "$account_home/$p"
        done
    fi
    if [ "$keep" = 1 ]; then echo "ci-fresh: the clone stays in $work/clone"; else rm -rf "$work"; fi
}
# Busy processes, each pinned and bounded in time too, so none outlives a run gone astray.
load_pids=() run_pid=""
busy() {
    taskset -c "$1" timeout 6h sh -c 'while :; do :; done' &
    load_pids+=($!)
}
finish() {
    local rc=$?
    if [ -n "$run_pid" ]; then kill -- "-$run_pid" 2>/dev/null || true; fi
    for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    put_back
    exit $rc
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
if [ "$aside" = 1 ]; then
    for p in "${places[@]}"; do
        [ -e "$account_home/$p" ] || [ -L "$account_home/$p" ] || continue
        mkdir -p "$(dirname "$work/aside/$p")"
        mv "$account_home/$p" "$work/aside/$p"
    done
fi

git clone -q --branch "$branch" "$here" "$work/clone"
cd "$work/clone"
echo "ci-fresh: $(git log --oneline -1) in $work/clone, compiler cache off${cores:+, on $cores cores}"
export CCACHE_DISABLE=1
run=(bash .ci/run)
if [ -n "$cores" ]; then run=(taskset -c "0-$((cores - 1))" "${run[@]}"); fi
run_cores="0-$((${cores:-$all_cores} - 1))"
for ((i = 0; i < load; i++)); do busy "$run_cores"; done
if [ "$busy_aside" = 1 ]; then
    for ((c = cores; c < all_cores; c++)); do busy "$c"; done
fi
[ ${#load_pids[@]} -eq 0 ] || echo "ci-fresh: ${#load_pids[@]} busy processes beside the run ($load on cores $run_cores, the rest on the other cores)"
start=$SECONDS
# In a process group of its own, so an interrupted script can end all of the run.
setsid "${run[@]}" &
run_pid=$!
set +e
wait "$run_pid"
rc=$?
set -e
run_pid=""
echo "ci-fresh: .ci/run ended with status $rc after $((SECONDS - start)) s"
exit $rc
