#!/usr/bin/env bash
# plugin_env_test.sh SOURCE BUILD WORK CASE RENDER BUNDLE
# scripts/plugin-env.sh as the README has users source it: with relative paths, from any folder.
# CASE: touched, killed, aged, firstlog, relative, mistyped, dot, unmakable, newlog, private, linkedlog or accounts. RENDER is celluvia-render and
# BUNDLE the OpenCL bundle of the build, named, so that this holds however the build was configured.
# Exit status 77: skipped.
set -euo pipefail
source_dir=$1
build=$2
work=$3
render=$5
bundle=$6
if [ -z "${CELLUVIA_TEST_VIEW:-}" ]; then
  rm -rf "$work"
  mkdir -p "$work"
fi
unset CELLUVIA_USER_LOCAL CELLUVIA_LOGFILE POCL_CACHE_DIR CELLUVIA_DEVICE_KINDS OFX_PLUGIN_PATH
fail() {
  echo "$*" >&2
  exit 1
}
# What a refused plugin-env.sh leaves: nothing set, nothing made but the files named.
refused() { # WHAT ERRORS FOLDER EXPECTED_ENTRIES STATUS
  [ "$5" -ne 0 ] || fail "$1 was taken"
  [ "$(wc -l < "$2")" -eq 1 ] || fail "$1: the refusal is not one line: $(cat "$2")"
  [ "$(ls -A "$3" | tr '\n' ' ')" = "$4" ] || fail "$1 made: $(ls -A "$3" | tr '\n' ' ')"
  [ -z "${CELLUVIA_USER_LOCAL:-}${CELLUVIA_LOGFILE:-}${POCL_CACHE_DIR:-}${CELLUVIA_DEVICE_KINDS:-}" ] ||
    fail "$1 set the environment"
}
# The container of USER_DIR (below the work folder) as a first set-up killed after it wrote one film
# profile file, named with SUFFIX, before it listed any. Sets fixture, container and film.
killed_set_up() { # USER_DIR SUFFIX
  fixture=$build/tools/profile_fixture/celluvia-profile-fixture
  "$fixture" --container "$work/whole" > /dev/null
  container=$work/$1/celluvia/com.celluvia.film_tavo.v5
  mkdir -p "$container/LUTs/film"
  film=$(cd "$work/whole/LUTs/film" && compgen -G "*.mlut" | head -n 1)
  cp "$work/whole/LUTs/film/$film" "$container/LUTs/film/$film$2"
}

case $4 in
  touched)
    # A user folder that a render has already touched gets the test profiles all the same: a render of
    # an older build in an empty container left an empty film database there.
    container=$work/touched/celluvia/com.celluvia.film_tavo.v5
    mkdir -p "$container"
    : > "$container/film_profiles_1_2.db"
    source "$source_dir/scripts/plugin-env.sh" "$build" "$work/touched" "$work/touched.log"
    if ! compgen -G "$container/LUTs/film/*.mlut" > /dev/null || [ ! -s "$container/film_profiles_1_2.db" ]; then
      fail "no film profiles were written into $container"
    fi
    ;;
  killed)
    # A first set-up killed after it wrote a film profile file, before it listed any: the next one
    # completes the container, and a render lists the fixture's profiles and loads the camera's.
    killed_set_up killed ""
    cd "$work"
    source "$source_dir/scripts/plugin-env.sh" "$build" "$work/killed" "$work/killed.log"
    "$fixture" --container "$container" --complete | grep -q "are complete" || fail "the container was not completed"
    "$render" --bundle "$bundle" --set "profileList=Fixture Negative Warm" --set inputSource=camera \
      --set "inputVendor=Fixture Cameras" --set "inputModel=Analytic One" --set "inputFormat=Analytic One Log" \
      out.exr 2> render.err || fail "the render did not list or load the fixture's profiles: $(cat render.err)"
    ;;
  aged)
    # A first set-up killed at a rename left a temporary file beside a profile; plugin-env.sh completes
    # the container, and once that file is old, the next plugin-env.sh, which finds the container
    # complete, removes it.
    killed_set_up aged .celluvia-part.Ab12Cd
    source "$source_dir/scripts/plugin-env.sh" "$build" "$work/aged" "$work/aged.log"
    "$fixture" --container "$container" --complete | grep -q "are complete" || fail "the container was not completed"
    touch -d "2 minutes ago" "$container/LUTs/film/$film.celluvia-part.Ab12Cd"
    source "$source_dir/scripts/plugin-env.sh" "$build" "$work/aged" "$work/aged.log"
    left=$(find "$container" -name "*.celluvia-part.*")
    [ -z "$left" ] || fail "the next plugin-env.sh left: $left"
    ;;
  firstlog)
    # A first set-up that goes well logs no error where the plug-in will log.
    source "$source_dir/scripts/plugin-env.sh" "$build" "$work/first" "$work/first.log"
    if [ -e "$work/first.log" ] && grep -q "ERROR" "$work/first.log"; then
      fail "a healthy first set-up logged: $(grep ERROR "$work/first.log")"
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
    "$render" --bundle "$bundle" --set profileList=1 out.exr || fail "the render from another folder failed"
    [ "$(ls -A)" = out.exr ] || fail "the render left more than its output in its folder: $(ls -A | tr '\n' ' ')"
    ;;
  mistyped)
    # A mistyped build folder is refused with one line naming it, and nothing is set or made.
    mkdir -p "$work/typo"
    cd "$work/typo"
    status=0
    source "$source_dir/scripts/plugin-env.sh" buidl user log.txt 2> "$work/typo.err" || status=$?
    refused "a build folder without celluvia-profile-fixture" "$work/typo.err" . "" "$status"
    grep -q "buidl" "$work/typo.err" || fail "the refusal does not name the folder: $(cat "$work/typo.err")"
    ;;
  dot)
    # The clone's root is no build, though a build lies below it: "." there is refused too.
    trap 'rm -rf "$work/clone"' EXIT # no stray fixture in the build tree
    mkdir -p "$work/clone/build/tools/profile_fixture"
    : > "$work/clone/build/CMakeCache.txt"
    printf '#!/bin/sh\n' > "$work/clone/build/tools/profile_fixture/celluvia-profile-fixture"
    chmod +x "$work/clone/build/tools/profile_fixture/celluvia-profile-fixture"
    cd "$work/clone"
    status=0
    source "$source_dir/scripts/plugin-env.sh" . user log.txt 2> "$work/dot.err" || status=$?
    refused "the folder above a build" "$work/dot.err" . "build " "$status"
    grep -qF "$work/clone " "$work/dot.err" || fail "the refusal does not name the folder: $(cat "$work/dot.err")"
    ;;
  unmakable)
    # A folder it cannot make (below a file, which stops root too): one line says why, nothing is
    # set, and the folders made before it are gone again.
    : > "$work/file"
    cd "$work"
    for paths in "file/user logs/log.txt" "user file/logs/log.txt"; do
      status=0
      # shellcheck disable=SC2086 # two paths
      source "$source_dir/scripts/plugin-env.sh" "$build" $paths 2> "$work/err" || status=$?
      refused "USER_DIR and LOGFILE $paths" "$work/err" . "err file " "$status"
      grep -q "Not a directory" "$work/err" || fail "the refusal does not say why: $(cat "$work/err")"
    done
    ;;
  newlog)
    # A LOGFILE in a folder that is not there yet: the folder is made and the plug-in's lines reach it,
    # the profile fixture's too, and the default log in the temporary folder gets none.
    cd "$work"
    mkdir tmp
    export TEMP=$work/tmp TMPDIR=$work/tmp
    source "$source_dir/scripts/plugin-env.sh" "$build" user logs/new/log.txt
    grep -q "profile .* is updated" logs/new/log.txt 2> /dev/null ||
      fail "the profile fixture's lines missed the log: $(cat logs/new/log.txt 2>&1)"
    [ -z "$(ls -A tmp)" ] || fail "something was logged to the temporary folder: $(ls -A tmp | tr '\n' ' ')"
    "$render" --bundle "$bundle" --set profileList=1 out.exr || fail "the render failed"
    grep -q "INFO: .*Film Profile Cache load" logs/new/log.txt 2> /dev/null ||
      fail "the log got no lines: $(cat logs/new/log.txt 2>&1)"
    ;;
  private)
    # The folders it makes are the account's alone, whatever the umask.
    cd "$work"
    umask 022
    source "$source_dir/scripts/plugin-env.sh" "$build" user logs/new/log.txt
    for folder in user user/pocl-cache logs logs/new; do
      [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder was made with mode $(stat -c %a "$folder")"
    done
    ;;
  linkedlog)
    # A log file with a second name is refused: another name of it may be anyone's file.
    mkdir -p "$work/linked"
    cd "$work/linked"
    : > log.txt
    ln log.txt other-name.txt
    status=0
    source "$source_dir/scripts/plugin-env.sh" "$build" user log.txt 2> "$work/linked.err" || status=$?
    refused "a log file with a second name" "$work/linked.err" . "log.txt other-name.txt " "$status"
    grep -q "more than one name" "$work/linked.err" || fail "the refusal does not say why: $(cat "$work/linked.err")"
    ;;
  accounts)
    # Two accounts on one build: root renders through plugin-env.sh first, then another account (an
    # id of no account), then root again, each with a user folder of its own; every render succeeds.
    [ "$(id -u)" -eq 0 ] || { echo "skipped: only root can render as another account"; exit 77; }
    other=3900200
    while getent passwd "$other" > /dev/null; do other=$((other + 1)); done
    as_other=(setpriv --reuid="$other" --regid="$other" --clear-groups)
    chmod 755 "$work"
    if ! "${as_other[@]}" test -r "$source_dir/scripts/plugin-env.sh" -a -x "$render" -a -r "$bundle" -a -x "$work"; then
      # The tree lies in a folder that only root enters, as a clone in a private folder does. A
      # mount namespace of this test's own shows source and build where every account reaches
      # them; it leaves nothing behind.
      if [ -n "${CELLUVIA_TEST_VIEW:-}" ]; then
        echo "skipped: other accounts cannot read the tree itself (made under a strict umask)"
        exit 77
      fi
      unshare --mount --propagation private true 2> /dev/null ||
        { echo "skipped: another account cannot reach the tree, and no mount namespace can be made"; exit 77; }
      view=
      for folder in /mnt /srv /media; do
        if [ -d "$folder" ] && [[ $source_dir/ != "$folder"/* && $build/ != "$folder"/* ]]; then
          view=$folder
          break
        fi
      done
      [ -n "$view" ] || { echo "skipped: no folder to show the tree in"; exit 77; }
      # The sanitizer run's suppressions lie in the source tree, which the other account reads there.
      [ -z "${LSAN_OPTIONS:-}" ] || export LSAN_OPTIONS=${LSAN_OPTIONS//"$source_dir/"/"$view/source/"}
      # shellcheck disable=SC2016 # expanded by the inner shell
      exec unshare --mount --propagation private bash -c '
        set -e
        mount -t tmpfs -o mode=755 celluvia-test "$1"
        mkdir "$1/source" "$1/build"
        mount --bind "$2" "$1/source"
        mount --bind "$3" "$1/build"
        shift 3
        CELLUVIA_TEST_VIEW=1 exec "$@"' view "$view" "$source_dir" "$build" \
        bash "$view/source/tests/setup/plugin_env_test.sh" "$view/source" "$view/build" "$view/build/${work#"$build"/}" \
        "$4" "$view/build/${render#"$build"/}" "$view/build/${bundle#"$build"/}"
    fi
    mkdir "$work/root" "$work/other"
    chown "$other:$other" "$work/other"
    # shellcheck disable=SC2016 # expanded by the inner shell
    script='source "$1/scripts/plugin-env.sh" "$2" user log.txt && "$3" --bundle "$4" --set profileList=1 out.exr'
    for who in root other root; do
      if [ "$who" = root ]; then
        (cd "$work/root" && bash -c "$script" render "$source_dir" "$build" "$render" "$bundle") ||
          fail "root's render failed"
      else
        (cd "$work/other" && HOME=$work/other TEMP=$work/other TMPDIR=$work/other \
          "${as_other[@]}" bash -c "$script" render "$source_dir" "$build" "$render" "$bundle") ||
          fail "the other account's render failed"
      fi
    done
    [ "$(stat -c %u "$work/other/user/pocl-cache")" = "$other" ] || fail "the other account's cache is not its own"
    ;;
  *)
    fail "unknown case $4"
    ;;
esac
