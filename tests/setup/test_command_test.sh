#!/usr/bin/env bash
# test_command_test.sh SOURCE WORK
# The README's test command hands its arguments to the configure step: scripts/test.sh runs from a
# copy of the scripts with stand-in cmake, ctest and dependency installer that only log their calls,
# and each argument must reach the configure line as it was given.
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/scripts" "$work/bin"
cp "$source_dir/scripts/test.sh" "$source_dir/scripts/configure.sh" "$source_dir/scripts/skipped.sh" "$work/scripts/"
log=$work/calls.log
printf '#!/usr/bin/env bash\necho "install-deps" >> "%s"\n' "$log" > "$work/scripts/install-deps.sh"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\nprintf "%%s" "%s" >> "%s"\nprintf "|%%s" "$@" >> "%s"\necho >> "%s"\n' \
    "$tool" "$log" "$log" "$log" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
: > "$log"
mkdir -p "$work/build"
PATH="$work/bin:$PATH" BUILD_DIR="$work/build" \
  bash "$work/scripts/test.sh" -DCELLUVIA_BUILD_CUDA=OFF "-DCELLUVIA_OFX_ROOT=$work/a folder"
configure=$(grep -m1 '^cmake|-S|' "$log" || true)
wanted="cmake|-S|$work|-B|$work/build|-DCELLUVIA_OFX_ROOT=$work/build/OFX/Plugins|-DCELLUVIA_BUILD_CUDA=OFF|-DCELLUVIA_OFX_ROOT=$work/a folder"
status=0
if [ "$configure" != "$wanted" ]; then
  printf 'configure line:\n  %s\nwanted:\n  %s\n' "$configure" "$wanted" >&2
  status=1
fi
for step in install-deps "cmake|--build|$work/build|" "ctest|--output-on-failure|"; do
  if ! grep -q -F -- "$step" "$log"; then
    echo "no call of $step" >&2
    status=1
  fi
done
[ $status -eq 0 ] || { echo "calls:" >&2; cat "$log" >&2; }
exit $status
