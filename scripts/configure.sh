#!/usr/bin/env bash
# Installs what is missing and configures and builds the project in BUILD_DIR (default: build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
if [ -x /usr/local/cuda/bin/nvcc ]; then export PATH=/usr/local/cuda/bin:$PATH; fi
cmake -S "$root" -B "$build" -DCELLUVIA_OFX_ROOT="$build/OFX/Plugins" "$@"
cmake --build "$build" -j "$(nproc)"
