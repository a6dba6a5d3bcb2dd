#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's packages only. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3
  g++-mingw-w64-x86-64-posix
  wine wine64 xvfb fonts-wqy-microhei
  imagemagick x11-utils xdotool
  libboost1.81-dev nlohmann-json3-dev
  libz-mingw-w64-dev zlib1g-dev
  googletest libgtest-dev libbenchmark-dev
  chromium chromium-driver
  zip unzip time clang-19 libclang-rt-19-dev
  openssl osslsigncode nsis
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi
true
