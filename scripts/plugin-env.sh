# Sourced by the scripts that run the plug-in on PoCL:
#   source scripts/plugin-env.sh BUILD USER_DIR LOGFILE
# PoCL serves as the OpenCL device. Its compiled programs go to USER_DIR/pocl-cache, a cache of the
# account's own: PoCL's cache entries belong to whoever compiled them, so accounts that share one
# build never share a cache. The plug-in's user folder is USER_DIR and its log LOGFILE; the folders of
# both are made, for the account alone. Test profiles (film, print, camera) are written under the
# payload key setting unless the user folder lists each with its whole file, so that the plug-in lists
# and reads them; what killed set-ups left beside them goes either way. The paths are made absolute, so that a render from any folder finds them. A folder that
# is itself no build (it holds no CMakeCache.txt or no celluvia-profile-fixture) is refused. Whatever
# fails, one line says why, and nothing is set or made.
celluvia_plugin_env() {
  local build=$1 user=$2 log=$3 path fixture container cache folder top why made=()
  for path in build user log; do
    # Given relative to the folder the script is sourced from; an empty LOGFILE stays unset.
    if [ "${!path}" = . ]; then printf -v "$path" '%s' "$PWD"
    elif [[ -n ${!path} && ${!path} != /* ]]; then printf -v "$path" '%s/%s' "$PWD" "${!path}"
    fi
  done
  # The clone's root holds a build below it, but is none.
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "plugin-env.sh: $build is no build folder: it holds no CMakeCache.txt" >&2
    return 1
  fi
  fixture=$build/tools/profile_fixture/celluvia-profile-fixture
  if [ ! -f "$fixture" ] || [ ! -x "$fixture" ]; then
    echo "plugin-env.sh: $build is no build folder: it holds no celluvia-profile-fixture" >&2
    return 1
  fi
  # The plug-in takes no file of another account, no link and no file with a second name as its log.
  if [ -n "$log" ] && { [ -e "$log" ] || [ -L "$log" ]; }; then
    why=
    if [ -L "$log" ]; then why="it is a symbolic link"
    elif [ ! -f "$log" ]; then why="it is no regular file"
    elif [ ! -O "$log" ]; then why="it is another account's file"
    elif [ "$(stat -c %h -- "$log")" != 1 ]; then why="it has more than one name"
    fi
    if [ -n "$why" ]; then
      echo "plugin-env.sh: the log $log cannot be written: $why" >&2
      return 1
    fi
  fi
  cache=$user/pocl-cache
  if [ -e "$cache" ] && { [ ! -d "$cache" ] || [ ! -O "$cache" ] || [ ! -w "$cache" ]; }; then
    echo "plugin-env.sh: the program cache $cache is not a folder of this account's that it can write" >&2
    return 1
  fi
  for folder in "$user" "$cache" "${log:+${log%/*}}"; do
    [ -n "$folder" ] || continue
    # The topmost folder this makes, removed again when a later step fails.
    top=
    path=$folder
    while [ ! -e "$path" ] && [ ! -L "$path" ]; do
      top=$path
      path=$(dirname -- "$path")
    done
    [ -z "$top" ] || made+=("$top")
    if ! why=$(umask 077 && mkdir -p -- "$folder" 2>&1); then
      rm -rf -- "${made[@]}"
      echo "plugin-env.sh: ${why%%$'\n'*}" >&2
      return 1
    fi
  done
  container=$user/celluvia/com.celluvia.film_tavo.v5
  # The fixture writes the test profiles unless each is listed in its database with its whole file:
  # a container that a killed set-up, or an older build's render, left part-made is completed, and
  # one of another key written anew. It logs where the plug-in will, not to the default log.
  if ! why=$(CELLUVIA_LOGFILE=$log "$fixture" --container "$container" --complete 2>&1 > /dev/null); then
    [ ${#made[@]} -eq 0 ] || rm -rf -- "${made[@]}"
    echo "plugin-env.sh: the test profiles could not be written into $container: ${why:-the fixture failed}" | head -n 1 >&2
    return 1
  fi
  export CELLUVIA_DEVICE_KINDS=6
  export POCL_CACHE_DIR=$cache
  export CELLUVIA_USER_LOCAL=$user
  export CELLUVIA_LOGFILE=$log
}
if celluvia_plugin_env "$@"; then
  unset -f celluvia_plugin_env
else
  unset -f celluvia_plugin_env
  return 1
fi
