#!/usr/bin/env bash
# Screenshots of the progress window at an information, an error, a progress and a long error
# state, to look at by eye (not a test): bash tests/updater_window/screenshots.sh [output folder]
# Needs the Windows build of updater_window_driver; starts its own display when there is none.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${1:-/tmp/updater-window-screenshots}
driver=$root/build/windows/tests/updater_window/updater_window_driver.exe
[ -x "$driver" ] || { echo "build updater_window_driver first (cmake --preset windows)" >&2; exit 1; }
source "$root/scripts/wine-env.sh"
display_up
trap 'wine_down; display_down' EXIT
mkdir -p "$out"

window_id() {
  xwininfo -name '软件更新' 2>/dev/null | awk '/Window id:/ {print $4}' || true
}

for state in information error progress restart; do
  wine_up
  wine "$driver" "$state" </dev/null >/dev/null 2>&1 &
  driver_pid=$!
  id=
  for _ in $(seq 100); do
    id=$(window_id)
    [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || { echo "no window for $state" >&2; exit 1; }
  # The driver sends its messages 0.2 s apart.
  sleep 2
  import -window "$id" "$out/$state.png"
  echo "$out/$state.png"
  # Ends the driver with everything else in the prefix.
  wine_down
  wait "$driver_pid" || true  # ended, not finished
done
