#!/usr/bin/env bash
# Builds the render benchmark in Release, in a build tree of its own (BENCH_BUILD_DIR, default
# build-bench), and prints its table: the time per frame through the OpenCL plug-in on PoCL at
# 1920x1080 and 3840x2160, each case's ratio to one device copy kernel, each stage's time, peak
# memory, and the shipped defaults against ffmpeg's CPU filter chain on the same frames.
#   bash scripts/bench.sh [Google Benchmark flags, e.g. --benchmark_filter=1920 --benchmark_repetitions=3]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# No tests and no CUDA deliverable: the benchmark runs the OpenCL bundles only.
BUILD_DIR=$build bash "$root/scripts/configure.sh" -DCMAKE_BUILD_TYPE=Release -DCELLUVIA_BUILD_TESTS=OFF \
  -DCELLUVIA_BUILD_CUDA=OFF -DCELLUVIA_BUILD_BENCHMARK=ON "${launcher[@]}" > /dev/null

# ffmpeg's chain is the yardstick of the shipped defaults.
if ! command -v ffmpeg > /dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ffmpeg > /dev/null
fi

source "$root/scripts/plugin-env.sh" "$build" "$build/bench-user" "$build/bench-user/CelluviaPluginLog.txt"

echo "Machine: $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'); load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/celluvia-bench" "$@"
