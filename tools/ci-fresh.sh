#!/usr/bin/env bash
# CI as a fresh machine runs it: clones a branch of this repository into a new temporary folder and
# runs .ci/run there with the compiler cache off, optionally on N cores only. ci-stages.sh prints
# each stage's wall and processor time.
#
#   tools/ci-fresh.sh [--cores N] [--branch main] [--keep] [--aside]
#     --cores N   run on cores 0..N-1 only (taskset); nproc, and so every -j, follows
#     --branch B  what to clone (default main)
#     --keep      leave the clone for a look afterwards
#     --aside     move the account home's Velmor places aside for the run, then back
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores="" branch=main keep=0 aside=0
while [ $# -gt 0 ]; do
    case $1 in
        --cores) cores=$2; shift 2 ;;
        --branch) branch=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --aside) aside=1; shift ;;
        *) echo "usage: $0 [--cores N] [--branch B] [--keep] [--aside]" >&2; exit 2 ;;
    esac
done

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
trap put_back EXIT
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
start=$SECONDS
set +e
"${run[@]}"
rc=$?
set -e
echo "ci-fresh: .ci/run ended with status $rc after $((SECONDS - start)) s"
exit $rc
