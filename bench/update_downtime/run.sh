#!/usr/bin/env bash
# How long the assistant's document service on 127.0.0.1:9566 goes unanswered during an update, under
# Wine: the installed release's assistant, the update started from its tray menu, the newer release
# (padded with incompressible data) served by a stand-in update service at a limited rate, and a poller
# asking `POST /backup/list` every 100 ms until the new assistant answers. Prints the longest stretch
# without an answer beside the whole update's time, then the same for a download that fails (404 after
# some seconds). The releases are those of the end-to-end test. A measurement, not a test.
#
#   bash bench/update_downtime/run.sh [Windows build folder]     (default: build/windows)
#
# PAD_MB (default 20) is the padding, RATE_KBPS (default 1024) the line's speed in KiB/s, FAIL_AFTER
# (default 5) the seconds before the failing download's 404. Ports 9565, 9566 and the stand-in's must be
# free: a running assistant makes the measured one refuse to start.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
pad_mb=${PAD_MB:-20}
rate=$((${RATE_KBPS:-1024} * 1024))
fail_after=${FAIL_AFTER:-5}
cd "$root"

# Every program here talks to stand-ins on the loopback address only.
cmake --preset windows -B "$build" -DQORVEL_MANIFEST_URL=http://127.0.0.1:9580/office/manifest.xml >/dev/null
cmake --build "$build" -j2 --target update_downtime_bench >/dev/null
source "$build/bench/update_downtime/paths.sh"

source scripts/wine-env.sh
work=$(mktemp -d /tmp/qorvel-downtime-bench.XXXXXX)
cleanup() {
  wine_down
  display_down
  rm -rf "$work"
}
trap cleanup EXIT

# Random bytes, stored: nothing on the way can make them smaller.
cp "$newer_zip" "$work/release.zip"
python3 - "$work/release.zip" "$pad_mb" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a", zipfile.ZIP_STORED) as archive:
    archive.writestr("padding.bin", os.urandom(int(sys.argv[2]) * 1024 * 1024))
PY

display_up
wine_up
wine "$bench" "$(winepath -w "$work/release.zip")" "$rate" "$fail_after" </dev/null 2>&1 | tr -d '\r'
