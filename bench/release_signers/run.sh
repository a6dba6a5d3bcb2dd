#!/usr/bin/env bash
# What the signature check costs the update, under Wine: a release of both programs, stripped and signed
# as the release target does it (a throwaway certificate), prepared with and without the check of its
# signers against the installed assistant, signed by the same publisher. A measurement, not a test.
#
#   bash bench/release_signers/run.sh [Windows build folder]     (default: build/windows)
#
# ROUNDS (default 20) prepares of each kind.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
rounds=${ROUNDS:-20}
cd "$root"

cmake --preset windows -B "$build" -DQORVEL_MANIFEST_URL=http://127.0.0.1:9580/office/manifest.xml >/dev/null
cmake --build "$build" -j2 --target release_signers_bench qorvel-office-app updater >/dev/null

source scripts/wine-env.sh
work=$(mktemp -d /tmp/qorvel-signers-bench.XXXXXX)
cleanup() {
  wine_down
  display_down
  rm -rf "$work"
}
trap cleanup EXIT

bash tests/release/make_signing_cert.sh "$work/cert"
mkdir -p "$work/release"
for program in qorvel-office-app updater; do
  x86_64-w64-mingw32-objcopy --strip-all "$(find "$build/src" -name "$program.exe" | head -1)" "$work/$program.exe"
  osslsigncode sign -pkcs12 "$work/cert/signer.pfx" -readpass "$work/cert/password" -h sha256 -n "$program" \
    -in "$work/$program.exe" -out "$work/release/$program.exe" >/dev/null
done
# The updater never replaces itself: a release's updater.exe is not checked. The second program stands in
# under another name so that the check covers both.
cp "$work/release/updater.exe" "$work/release/helper.exe"
(cd "$work/release" && cmake -E tar cf ../release.zip --format=zip qorvel-office-app.exe helper.exe)
ls -l "$work/release"

display_up
wine_up
wine "$(find "$build/bench" -name release_signers_bench.exe | head -1)" "Z:$work/release.zip" \
  "Z:$work/release/qorvel-office-app.exe" "$rounds"
