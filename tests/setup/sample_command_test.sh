#!/usr/bin/env bash
# sample_command_test.sh SOURCE WORK
# The README's sample command says only what a user needs: a failure with the log that holds it, and
# "Rendered: OUTPUT" once a file is rendered. scripts/sample.sh runs from a copy of the scripts with
# stand-in cmake, dependency installer, plugin-env.sh and celluvia-render, which log their calls and
# print as much as the real ones; one case a line.
set -euo pipefail
source_dir=$1
work=$2
unset BUILD_FAILS RENDER_FAILS
rm -rf "$work"
mkdir -p "$work/scripts" "$work/bin" "$work/build/bin"
cp "$source_dir/scripts/sample.sh" "$work/scripts/"
printf '#!/usr/bin/env bash\n' > "$work/scripts/install-deps.sh"
: > "$work/scripts/plugin-env.sh"
calls=$work/calls.log
# cmake speaks as a configure and a build do, and its build fails when BUILD_FAILS is set.
cat > "$work/bin/cmake" << EOF
#!/usr/bin/env bash
echo "cmake \$*" >> "$calls"
for i in \$(seq 30); do echo "-- step \$i of \$1"; done
if [ "\$1" = --build ] && [ -n "\${BUILD_FAILS:-}" ]; then
  echo "main.cpp:1: error: a compile error" >&2
  echo "gmake: *** [Makefile:1: all] Error 2"
  exit 2
fi
EOF
# celluvia-render writes its OUTPUT unless RENDER_FAILS is set, and prints its help alone with --help.
cat > "$work/build/bin/celluvia-render" << EOF
#!/usr/bin/env bash
echo "celluvia-render \$*" >> "$calls"
for a in "\$@"; do [ "\$a" != --help ] || { echo "usage: celluvia-render [options] [INPUT] OUTPUT"; exit 0; }; done
for a in "\$@"; do [ "\$a" != --describe ] || echo '{"effect": {}}'; done
[ -z "\${RENDER_FAILS:-}" ] || { echo "celluvia-render: cannot read the input" >&2; exit 1; }
case \${!#} in *.png) : > "\${!#}" ;; esac
EOF
chmod +x "$work/bin/cmake" "$work/build/bin/celluvia-render"
out=$work/build/sample/sample-tavo.png
log=$work/build/sample/setup.log
: > "$work/photo.png"

# name | arguments, given from WORK | environment | exit status | all that is printed, both streams
cases=(
  "a render||-|0|Rendered: $out"
  "a render of a file given|--set grainAmount=40 photo.png out.png|-|0|Rendered: out.png"
  "the help|--help|-|0|usage: bash scripts/sample.sh [options] [INPUT] [OUTPUT]; the options are celluvia-render's:
usage: celluvia-render [options] [INPUT] OUTPUT"
  "a description|--describe|-|0|{\"effect\": {}}"
  "a device list|--list-devices|-|0|"
  "a failed render||RENDER_FAILS=1|1|celluvia-render: cannot read the input"
)
status=0
cd "$work"
for case in "${cases[@]}"; do
  IFS='|' read -r name args env expected_status expected <<< "${case%%$'\n'*}"
  [[ $case != *$'\n'* ]] || expected+=$'\n'${case#*$'\n'}
  : > "$calls"
  rm -f "$out" "$work/out.png"
  read -r -a argv <<< "$args"
  [ "$env" != - ] || env=UNUSED=1
  got=0
  printed=$(env "$env" PATH="$work/bin:$PATH" BUILD_DIR="$work/build" bash "$work/scripts/sample.sh" "${argv[@]}" 2>&1) ||
    got=$?
  if [ "$got" != "$expected_status" ] || [ "$printed" != "$expected" ]; then
    printf '%s: exit %s, printed:\n%s\nwanted exit %s and:\n%s\n' "$name" "$got" "$printed" "$expected_status" \
      "$expected" >&2
    status=1
  fi
  # What a render is not asked for is not handed an OUTPUT either.
  if [[ $expected != Rendered:* ]] && [ "$name" != "a failed render" ] && grep -q -e '\.png$' "$calls"; then
    printf '%s: celluvia-render was handed an OUTPUT:\n%s\n' "$name" "$(cat "$calls")" >&2
    status=1
  fi
  grep -q -- '-- step 30 of --build' "$log" || { echo "$name: the build's output is not in $log" >&2; status=1; }
done

# A failed build prints its last lines and where the rest is, and renders nothing.
: > "$calls"
got=0
printed=$(BUILD_FAILS=1 PATH="$work/bin:$PATH" BUILD_DIR="$work/build" bash "$work/scripts/sample.sh" 2>&1) || got=$?
if [ $got -eq 0 ] || [[ $printed != *"main.cpp:1: error: a compile error"* ]] ||
   [[ $printed != *"its whole output is in $log" ]] || [[ $printed == *"step 1 of -S"* ]] ||
   grep -q "^celluvia-render " "$calls"; then
  printf 'a failed build: exit %s, printed:\n%s\ncalls:\n%s\n' "$got" "$printed" "$(cat "$calls")" >&2
  status=1
fi
exit $status
