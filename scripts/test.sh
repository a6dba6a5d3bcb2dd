#!/usr/bin/env bash
# Installs what is needed, builds everything and runs all tests: natively (sanitizers on), then the
# Windows build under Wine. Fails when any test fails; ends with ctest's own summary.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh || exit 1
jobs=$(nproc)

status=0
echo "== native build and tests"
cmake --preset native >/dev/null || exit 1
cmake --build --preset native -j "$jobs" || exit 1
ctest --preset native -j "$jobs" || status=1

echo "== Windows build and tests under Wine"
# The programs under test fetch the add-in manifest from a stand-in on the loopback address, never from
# the maker's host.
cmake --preset windows -DQORVEL_MANIFEST_URL=http://127.0.0.1:9580/office/manifest.xml >/dev/null || exit 1
cmake --build --preset windows -j "$jobs" || exit 1

source scripts/wine-env.sh
trap 'wine_down; display_down' EXIT
display_up || exit 1
wine_up
ctest --preset windows -j "$jobs" || status=1
exit "$status"
