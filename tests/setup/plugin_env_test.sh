#!/usr/bin/env bash
# plugin_env_test.sh SOURCE BUILD WORK
# A user folder that a render has already touched gets the test profiles from scripts/plugin-env.sh
# all the same: a render in an empty container leaves an empty film database there.
set -euo pipefail
source_dir=$1
build=$2
work=$3
rm -rf "$work"
container=$work/user/celluvia/com.celluvia.film_tavo.v5
mkdir -p "$container"
: > "$container/film_profiles_1_2.db"
source "$source_dir/scripts/plugin-env.sh" "$build" "$work/user" "$work/log.txt"
if ! compgen -G "$container/LUTs/film/*.mlut" > /dev/null || [ ! -s "$container/film_profiles_1_2.db" ]; then
  echo "no film profiles were written into $container" >&2
  exit 1
fi
