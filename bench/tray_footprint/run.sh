#!/usr/bin/env bash
# The assistant's footprint under Wine, against a minimal Win32 program that only shows a tray icon:
# resident memory after start-up, CPU time and wake-ups (context switches of all threads) while idle,
# and the size of the assistant's executable. The assistant is measured stripped, as it ships: Wine
# reads the debug sections of an unstripped build into memory, which Windows never does.
#
#   bash bench/tray_footprint/run.sh [Windows build folder]     (default: build/windows)
#
# IDLE_SECONDS (default 60) sets the idle window, SETTLE_SECONDS (default 10) the wait after start.
# Ports 9565 and 9566 must be free: a running assistant makes the measured one refuse to start.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
idle=${IDLE_SECONDS:-60}
settle=${SETTLE_SECONDS:-10}
cd "$root"

cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target qorvel-office-app minimal_tray >/dev/null
assistant=$build/src/assistant/qorvel-office-app.exe
baseline=$build/bench/tray_footprint/minimal_tray.exe

export WINEPREFIX=${WINEPREFIX:-$build/footprint-wineprefix}
source scripts/wine-env.sh
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  wine_down
  display_down
  rm -rf "$work"
}
trap cleanup EXIT
display_up
wine_up

# Sums a per-thread counter of /proc/PID/task/*/status.
thread_sum() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk -v key="$2:" '$1 == key { sum += $2 } END { print sum + 0 }'
}
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' /proc/"$1"/status; }

# Prints: name rss_kb anon_kb threads cpu_percent wakeups_per_second
measure() {
  local name=$1 program=$2
  mkdir -p "$work/$name"
  cp "$program" "$work/$name/"
  (cd "$work/$name" && exec wine "./$(basename "$program")" </dev/null >/dev/null 2>&1) &
  pid=$!
  sleep "$settle"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$name ended during start-up (is a copy already running?)" >&2
    exit 1
  fi
  local ticks0 switches0 ticks1 switches1
  ticks0=$(cpu_ticks "$pid")
  switches0=$(($(thread_sum "$pid" voluntary_ctxt_switches) + $(thread_sum "$pid" nonvoluntary_ctxt_switches)))
  sleep "$idle"
  ticks1=$(cpu_ticks "$pid")
  switches1=$(($(thread_sum "$pid" voluntary_ctxt_switches) + $(thread_sum "$pid" nonvoluntary_ctxt_switches)))
  local hz
  hz=$(getconf CLK_TCK)
  printf '%s %s %s %s %s %s\n' "$name" "$(status_kb "$pid" VmRSS)" "$(status_kb "$pid" RssAnon)" \
    "$(ls /proc/"$pid"/task | wc -l)" \
    "$(awk -v t=$((ticks1 - ticks0)) -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.3f", 100 * t / hz / s }')" \
    "$(awk -v n=$((switches1 - switches0)) -v s="$idle" 'BEGIN { printf "%.2f", n / s }')"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

stripped=$work/stripped/$(basename "$assistant")
mkdir -p "$(dirname "$stripped")"
x86_64-w64-mingw32-strip -o "$stripped" "$assistant"

results=$work/results
measure minimal_tray "$baseline" >"$results"
measure assistant "$stripped" >>"$results"

echo "Idle window ${idle} s after ${settle} s of start-up, under $(wine --version)"
awk 'BEGIN { printf "%-14s %10s %10s %8s %10s %12s\n", "program", "RSS KiB", "anon KiB", "threads", "idle CPU %", "wake-ups/s" }
     { printf "%-14s %10s %10s %8s %10s %12s\n", $1, $2, $3, $4, $5, $6; rss[NR] = $2 }
     END { printf "RSS ratio assistant / minimal: %.2f\n", rss[2] / rss[1] }' "$results"
echo "assistant executable: $(stat -c %s "$assistant") bytes as built, $(stat -c %s "$stripped") stripped"
