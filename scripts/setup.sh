#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine (only what is missing),
# then configures and builds. Usage: scripts/setup.sh [BUILD_DIR [cmake options...]]
# or scripts/setup.sh --packages-only (installs and stops there).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
          libbenchmark-dev libsndfile1-dev libcli11-dev sox jackd2 libjack-jackd2-dev libzita-resampler-dev
          clang-format gdb)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [[ ${1:-} == --packages-only ]]; then
  exit 0
fi
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
