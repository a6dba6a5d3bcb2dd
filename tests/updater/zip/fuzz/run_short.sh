#!/usr/bin/env bash
# A short libFuzzer run of the ZIP reader, seeded with the test archives: fuzzer SECONDS ARCHIVES WORK
# Fails when the fuzzer finds a crash, a sanitizer report or a leak.
set -euo pipefail
fuzzer=$1 seconds=$2 archives=$3 work=$4
rm -rf "$work" && mkdir -p "$work/corpus"
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$archives"
