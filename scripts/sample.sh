#!/usr/bin/env bash
# Renders a frame through the OpenCL plug-in with celluvia-render: the built-in sample frame, or the
# image given. Installs what is missing and builds only what a render needs first: the OpenCL bundle,
# celluvia-render and the profile fixture tool (not the tests, not the CUDA deliverable). The configure
# and build steps write to BUILD_DIR/sample/setup.log, shown only when they fail; "Rendered: OUTPUT"
# is said once a file is rendered.
#   bash scripts/sample.sh [celluvia-render options] [INPUT] [OUTPUT]
# OUTPUT defaults to BUILD_DIR/sample/<name>-tavo.png. With --help, and with --describe or
# --list-devices without INPUT or OUTPUT, nothing is rendered.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}

# Options of celluvia-render pass through; the first plain argument is INPUT, a second one OUTPUT.
options=()
positional=()
help=0
only_tells=0
while [ $# -gt 0 ]; do
  case $1 in
    --bundle|--plugin|--set|--clip|--time|--frames)
      [ $# -ge 2 ] || { echo "sample: $1 needs a value" >&2; exit 2; }
      options+=("$1" "$2")
      shift 2 ;;
    --help|-h)
      help=1
      options+=("$1")
      shift ;;
    --describe|--list-devices)
      only_tells=1
      options+=("$1")
      shift ;;
    -*)
      options+=("$1")
      shift ;;
    *)
      positional+=("$1")
      shift ;;
  esac
done
[ ${#positional[@]} -le 2 ] || { echo "usage: bash scripts/sample.sh [options] [INPUT] [OUTPUT]" >&2; exit 2; }
input=${positional[0]:-}
output=${positional[1]:-}
if [ -n "$input" ]; then
  [ -f "$input" ] || { echo "sample: no such image: $input" >&2; exit 1; }
  input=$(cd "$(dirname "$input")" && pwd)/$(basename "$input")
fi

# Only --help, or a description or device list asked for alone, renders nothing.
renders=1
if [ $help -eq 1 ] || { [ $only_tells -eq 1 ] && [ ${#positional[@]} -eq 0 ]; }; then renders=0; fi

bash "$root/scripts/install-deps.sh"
if [ -x /usr/local/cuda/bin/nvcc ]; then export PATH=/usr/local/cuda/bin:$PATH; fi
mkdir -p "$build/sample"
log=$build/sample/setup.log
if ! { cmake -S "$root" -B "$build" -DCELLUVIA_OFX_ROOT="$build/OFX/Plugins" &&
       cmake --build "$build" -j "$(nproc)" --target CelluviaTavoOpenCL_x86_64_v5 celluvia-render \
         celluvia-profile-fixture; } > "$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "sample: the configure or build step failed (its last lines above); its whole output is in $log" >&2
  exit 1
fi

if [ $renders -eq 0 ]; then
  output=
elif [ -z "$output" ]; then
  if [ -n "$input" ]; then
    name=$(basename "${input%.*}")
    output=$build/sample/$name-tavo.png
  else
    output=$build/sample/sample-tavo.png
  fi
fi

render=$build/bin/celluvia-render
[ -x "$render" ] || render=$(find "$build" -type f -name celluvia-render -perm -u+x | head -n 1)
[ -n "$render" ] || { echo "sample: celluvia-render was not built" >&2; exit 1; }
bundle=$build/OFX/Plugins/CelluviaTavoOpenCL_x86_64_v5.ofx.bundle

source "$root/scripts/plugin-env.sh" "$build" "${CELLUVIA_USER_LOCAL:-$build/sample/user}" \
  "${CELLUVIA_LOGFILE:-$build/sample/CelluviaPluginLog.txt}"

args=(--bundle "$bundle" "${options[@]}")
[ -n "$input" ] && args+=("$input")
[ -n "$output" ] && args+=("$output")
[ $help -eq 0 ] || echo "usage: bash scripts/sample.sh [options] [INPUT] [OUTPUT]; the options are celluvia-render's:"
"$render" "${args[@]}"
[ -z "$output" ] || echo "Rendered: $output"
