#!/usr/bin/env bash
# Times the updater's extraction (native Release build, no sanitizers) against Info-ZIP's `unzip -o -q`
# and, as the durable peer, `unzip -o -q` followed by one flush of the folder's file system (`sync -f`), on
# the same archive of 2,000 files (about 200 MB), in turns, each over a folder that already holds the
# previous run's files, as an update does. Prints wall time and peak memory per run (GNU time) and the
# medians. A measurement, not a test.
#
#   bash bench/extract/run.sh [runs, default 5]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}
build=$root/build/extract-bench

bash "$root/scripts/install-deps.sh"
command -v /usr/bin/time >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVEL_SANITIZE=OFF -DQORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target extract_bench -j2 >/dev/null

work=$(mktemp -d /tmp/qorvel-extract-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/extract/make_bench_archive.py" "$work/release.zip"
ls -l "$work/release.zip" | awk '{printf "archive: %.0f MB\n", $5 / 1e6}'

measure() {  # label, command...: prints "label seconds kilobytes"
  local label=$1
  shift
  /usr/bin/time -f "$label %e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

# A first run of each fills its folder, so every counted run replaces existing files.
"$build/bench/extract/extract_bench" "$work/release.zip" "$work/ours"
unzip -o -q "$work/release.zip" -d "$work/unzip"
unzip -o -q "$work/release.zip" -d "$work/durable"
for ((i = 0; i < runs; i++)); do
  sync
  measure ours "$build/bench/extract/extract_bench" "$work/release.zip" "$work/ours"
  sync
  measure unzip unzip -o -q "$work/release.zip" -d "$work/unzip"
  sync
  measure unzip+sync sh -c 'unzip -o -q "$1" -d "$2" && sync -f "$2"' - "$work/release.zip" "$work/durable"
done | tee "$work/results"

python3 - "$work/results" <<'PY'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(label, column):
    return statistics.median(float(r[column]) for r in rows if r[0] == label)
ours, unzip, durable = median("ours", 1), median("unzip", 1), median("unzip+sync", 1)
print("median wall: ours %.2f s, unzip %.2f s (%.2fx), unzip + sync -f %.2f s (%.2fx)"
      % (ours, unzip, ours / unzip, durable, ours / durable))
print("median peak memory: ours %.0f MB, unzip %.0f MB" % (median("ours", 2) / 1024, median("unzip", 2) / 1024))
PY
