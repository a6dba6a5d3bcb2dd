#!/usr/bin/env bash
# Installs what is needed, builds everything and runs all tests: natively (sanitizers on), then the
# Windows build under Wine. Fails when any test fails; ends with ctest's own summary.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh || exit 1
jobs=$(nproc)

# Each phase's time, printed as it ends and again at the end.
timings=()
phase_started=$SECONDS
phase() {
  local elapsed=$((SECONDS - phase_started))
  timings+=("$(printf '%-28s %3d min %02d s' "$1" $((elapsed / 60)) $((elapsed % 60)))")
  echo "== ${timings[-1]}"
  phase_started=$SECONDS
}
summary() {
  echo "== phase times"
  printf '   %s\n' "${timings[@]}"
  printf '   %-28s %3d min %02d s\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
}

status=0
phase "packages"
echo "== native build and tests"
cmake --preset native >/dev/null || exit 1
cmake --build --preset native -j "$jobs" || exit 1
phase "native build"
ctest --preset native -j "$jobs" || status=1
phase "native tests"

echo "== Windows build and tests under Wine"
# The programs under test fetch the add-in manifest from a stand-in on the loopback address, never from
# the maker's host.
cmake --preset windows -DQORVEL_MANIFEST_URL=http://127.0.0.1:9580/office/manifest.xml >/dev/null || exit 1
cmake --build --preset windows -j "$jobs" || exit 1
phase "Windows build"

source scripts/wine-env.sh
trap 'wine_down; display_down' EXIT
display_up || exit 1
wine_up
phase "Wine start"
ctest --preset windows -j "$jobs" || status=1
phase "Wine tests"
summary
exit "$status"
