#!/usr/bin/env bash
# plugin_env_test.sh SOURCE BUILD WORK CASE
# scripts/plugin-env.sh as the README has users source it: with relative paths, from any folder.
# CASE: touched, relative or mistyped.
set -euo pipefail
source_dir=$1
build=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
unset CELLUVIA_USER_LOCAL CELLUVIA_LOGFILE POCL_CACHE_DIR CELLUVIA_DEVICE_KINDS OFX_PLUGIN_PATH
fail() {
  echo "$*" >&2
  exit 1
}

case $4 in
  touched)
    # A user folder that a render has already touched gets the test profiles all the same: a render
    # in an empty container leaves an empty film database there.
    container=$work/touched/celluvia/com.celluvia.film_tavo.v5
    mkdir -p "$container"
    : > "$container/film_profiles_1_2.db"
    source "$source_dir/scripts/plugin-env.sh" "$build" "$work/touched" "$work/touched.log"
    if ! compgen -G "$container/LUTs/film/*.mlut" > /dev/null || [ ! -s "$container/film_profiles_1_2.db" ]; then
      fail "no film profiles were written into $container"
    fi
    ;;
  relative)
    # Relative paths from one folder; a render from another folder reads the profiles, and leaves
    # nothing there but its output. Sourcing leaves nothing behind but the four variables.
    mkdir -p "$work/setup" "$work/elsewhere"
    cd "$work/setup"
    before=$(compgen -v | sort)
    source "$source_dir/scripts/plugin-env.sh" "$(realpath --relative-to=. "$build")" user log.txt
    added=$(comm -13 <(echo "$before") <(compgen -v | grep -vx before | sort) | tr '\n' ' ')
    [ "$added" = "CELLUVIA_DEVICE_KINDS CELLUVIA_LOGFILE CELLUVIA_USER_LOCAL POCL_CACHE_DIR " ] ||
      fail "sourcing left these variables: $added"
    ! declare -F celluvia_plugin_env > /dev/null || fail "sourcing left its function"
    for path in "$CELLUVIA_USER_LOCAL" "$CELLUVIA_LOGFILE" "$POCL_CACHE_DIR"; do
      [[ $path == /* ]] || fail "a relative path was exported: $path"
    done
    cd ../elsewhere
    "$build/bin/celluvia-render" --set profileList=1 out.exr || fail "the render from another folder failed"
    [ "$(ls -A)" = out.exr ] || fail "the render left more than its output in its folder: $(ls -A | tr '\n' ' ')"
    ;;
  mistyped)
    # A mistyped build folder is refused with one line naming it, and nothing is set or made.
    mkdir -p "$work/typo"
    cd "$work/typo"
    status=0
    source "$source_dir/scripts/plugin-env.sh" buidl user log.txt 2> "$work/typo.err" || status=$?
    [ "$status" -ne 0 ] || fail "a build folder without celluvia-profile-fixture was taken"
    [ "$(wc -l < "$work/typo.err")" -eq 1 ] && grep -q "buidl" "$work/typo.err" ||
      fail "the refusal is not one line naming the folder: $(cat "$work/typo.err")"
    [ -z "$(ls -A)" ] || fail "a refused build folder made: $(ls -A | tr '\n' ' ')"
    [ -z "${CELLUVIA_USER_LOCAL:-}${CELLUVIA_LOGFILE:-}${POCL_CACHE_DIR:-}${CELLUVIA_DEVICE_KINDS:-}" ] ||
      fail "a refused build folder set the environment"
    ;;
  *)
    fail "unknown case $4"
    ;;
esac
