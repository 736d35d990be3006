#!/usr/bin/env bash
# Builds the render benchmark in Release, in a build tree of its own (BENCH_BUILD_DIR, default
# build-bench), and prints its table: the time per frame through the OpenCL plug-in on PoCL at
# 1920x1080 and 3840x2160, each case's ratio to one device copy, each stage's time, peak memory.
#   bash scripts/bench.sh [Google Benchmark flags, e.g. --benchmark_filter=1920 --benchmark_repetitions=3]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

bash "$root/scripts/install-deps.sh"
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Only what the benchmark needs: no tests, no CUDA deliverable.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCELLUVIA_OFX_ROOT="$build/OFX/Plugins" \
  -DCELLUVIA_BUILD_TESTS=OFF -DCELLUVIA_BUILD_CUDA=OFF "${launcher[@]}" > /dev/null
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target celluvia-bench celluvia-profile-fixture

# PoCL serves as the OpenCL device; its compiled programs, the plug-in's user folder and its log
# stay inside the build tree.
export CELLUVIA_DEVICE_KINDS=6
export POCL_CACHE_DIR=$build/pocl-cache
export CELLUVIA_USER_LOCAL=$build/bench-user
export CELLUVIA_LOGFILE=$build/bench-user/CelluviaPluginLog.txt
mkdir -p "$POCL_CACHE_DIR" "$CELLUVIA_USER_LOCAL"

# Test profiles (film, print, camera), so that the profile stages have tables to read.
container=$CELLUVIA_USER_LOCAL/celluvia/com.celluvia.film_tavo.v5
if [ ! -f "$container/film_profiles_1_2.db" ]; then
  fixture=$(find "$build" -type f -name celluvia-profile-fixture -perm -u+x | head -n 1)
  [ -n "$fixture" ] && "$fixture" --container "$container" > /dev/null
fi

echo "Machine: $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
"$build/bin/celluvia-bench" "$@"
