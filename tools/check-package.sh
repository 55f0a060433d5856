#!/usr/bin/env bash
# Makes the Debian package from an already-built tree (default: build/) and runs lintian on it.
# Fails on any lintian error; warnings are printed, and each one kept has its reason in
# packaging/lintian-overrides.
set -euo pipefail
build=${1:-build}
cd "$build"
rm -f velmor_*.deb
cpack -G DEB >cpack.log || { cat cpack.log; exit 1; }
deb=$(ls velmor_*.deb)
echo "check-package: $build/$deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Installed-Size
# Installed-Size is what the files take as dpkg counts it: each regular file's KiB rounded up, one
# for every link and folder (the listing's "./" aside).
listed=$(dpkg-deb -c "$deb" | awk '$6 != "./" { if (substr($1, 1, 1) == "-") kib += int(($3 + 1023) / 1024); else kib += 1 } END { print kib }')
declared=$(dpkg-deb -f "$deb" Installed-Size)
if [ "$declared" != "$listed" ]; then
    echo "check-package: Installed-Size is $declared KiB, the files take $listed KiB" >&2
    exit 1
fi
lintian --fail-on error "$deb"
