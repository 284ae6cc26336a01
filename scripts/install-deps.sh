#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkgconf git
  clang libclang-rt-14-dev llvm clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev ffmpeg
  libopencore-amrnb-dev
  libasound2-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-liberation # "Arial" of the program's dialogs: metric-compatible Liberation Sans
  sox libsox-fmt-all espeak-ng
  xvfb xauth xdotool x11-utils xdg-utils # the end-to-end run: real input, window facts, help
  python3 # scripts/check-include-cycles.py
  python3-numpy python3-scipy # only to redesign the resampler's filters (engine/proc/tools)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { echo "install-deps: everything is installed"; exit 0; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
