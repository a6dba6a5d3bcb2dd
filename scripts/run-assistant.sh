#!/usr/bin/env bash
# Installs what is needed, builds the Windows programs and runs the assistant under Wine, on a
# virtual display when there is none. The assistant writes its log into the folder it starts in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
# The tests build against a loopback manifest stand-in; the assistant itself uses the built-in address.
cmake --preset windows -UQORVEL_MANIFEST_URL >/dev/null
cmake --build --preset windows -j "$(nproc)" --target qorvel-office-app updater

source scripts/wine-env.sh
trap 'wine_down; display_down' EXIT
display_up
wine_up

workdir=$root/build/run
mkdir -p "$workdir"
cp build/windows/src/assistant/qorvel-office-app.exe build/windows/src/updater/updater.exe "$workdir/"
cd "$workdir"
echo "Log file: $workdir/app_all_levels_zero.log"
echo "Display: $DISPLAY (stop with Ctrl+C)"
wine ./qorvel-office-app.exe
