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
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
lintian --fail-on error "$deb"
