#!/usr/bin/env bash
# Brings USearch's sources from its npm package into third_party/usearch/src (git-ignored),
# after checking the tarball against the integrity hash published with that version.
set -euo pipefail

version=2.26.2
here=$(cd "$(dirname "$0")" && pwd)
dest="$here/../third_party/usearch/src"
stamp="$dest/.velmor-version"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=$(cat "$here/../third_party/usearch/INTEGRITY")
(cd "$work" && npm pack --silent "usearch@$version" >/dev/null)
tarball=$(ls "$work"/usearch-*.tgz)
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | openssl base64 -A)"
if [ "$actual" != "$expected" ]; then
    echo "fetch-usearch: integrity mismatch for usearch@$version" >&2
    echo "  expected $expected" >&2
    echo "  got      $actual" >&2
    exit 1
fi

rm -rf "$dest"
mkdir -p "$dest"
tar -xzf "$tarball" -C "$dest" --strip-components=1
echo "$version" >"$stamp"
