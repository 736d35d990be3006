#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Arguments go to the configure step
# (e.g. -DCELLUVIA_BUILD_CUDA=OFF).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/configure.sh" "$@"
cd "$build"
status=0
# The timeout only catches a hung case: on a machine at load 65 the slowest take 9 minutes.
ctest --output-on-failure -j "$(nproc)" --timeout 1800 || status=$?
bash "$root/scripts/skipped.sh" "$build"
exit $status
