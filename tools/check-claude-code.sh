#!/usr/bin/env bash
# Runs every end-to-end test against one Claude Code release instead of the pinned one, to see
# whether the pin (resources/runner/runner_keys.py) may move to it. The release is installed with
# npm into a scratch folder of its own, so the tests' usual node_modules and the pin stay as they
# are; CI keeps testing the pin. Velmor's own runner still installs the pinned version for its
# guarded sessions.
#
#   tools/check-claude-code.sh VERSION [BUILD_DIR] [-- extra ctest arguments]
#
# BUILD_DIR defaults to ./build, which must hold a finished build. Exits with ctest's status.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
    echo "usage: $0 VERSION [BUILD_DIR] [-- ctest arguments]" >&2
    exit 2
fi
version=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    build=$(cd "$1" && pwd)
    shift
fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "check-claude-code: no build in $build" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmor-claude-$version-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Installed once here, as the tests install it, so that a release npm does not have fails at once
# rather than in every test.
npm install --prefix "$scratch" --no-save --no-package-lock --ignore-scripts --no-audit --no-fund \
    --loglevel=error "@anthropic-ai/claude-code@$version"
echo "check-claude-code: Claude Code $version in $scratch" >&2

export VELMOR_CLAUDE_CODE_VERSION=$version
export VELMOR_CLAUDE_CODE_INSTALL=$scratch
cd "$build"
ctest -L e2e --output-on-failure --timeout 900 "$@"
