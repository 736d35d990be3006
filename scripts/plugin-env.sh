# Sourced by the scripts that run the plug-in on PoCL:
#   source scripts/plugin-env.sh BUILD USER_DIR LOGFILE
# PoCL serves as the OpenCL device; its compiled programs, the plug-in's user folder and its log
# stay inside the build tree. Test profiles (film, print, camera) are written under the payload key
# setting while the user folder holds no film profile file, so that the plug-in lists and reads them.
# The paths are made absolute, so that a render from any folder finds them. A folder that is no build
# (it holds no celluvia-profile-fixture) is refused, and nothing is set or made.
celluvia_plugin_env() {
  local build=$1 user=$2 log=$3 path fixture container
  for path in build user log; do
    # Given relative to the folder the script is sourced from; an empty LOGFILE stays unset.
    [[ -z ${!path} || ${!path} == /* ]] || printf -v "$path" '%s/%s' "$PWD" "${!path}"
  done
  fixture=$(find "$build" -type f -name celluvia-profile-fixture -perm -u+x 2> /dev/null | head -n 1)
  if [ -z "$fixture" ]; then
    echo "plugin-env.sh: $build is no build folder: it holds no celluvia-profile-fixture" >&2
    return 1
  fi
  export CELLUVIA_DEVICE_KINDS=6
  export POCL_CACHE_DIR=$build/pocl-cache
  export CELLUVIA_USER_LOCAL=$user
  export CELLUVIA_LOGFILE=$log
  mkdir -p "$POCL_CACHE_DIR" "$CELLUVIA_USER_LOCAL" || return
  container=$CELLUVIA_USER_LOCAL/celluvia/com.celluvia.film_tavo.v5
  # A render in an empty container leaves empty databases behind: the profile files are what count.
  if ! compgen -G "$container/LUTs/film/*.mlut" > /dev/null; then
    "$fixture" --container "$container" > /dev/null || return
  fi
}
if celluvia_plugin_env "$@"; then
  unset -f celluvia_plugin_env
else
  unset -f celluvia_plugin_env
  return 1
fi
