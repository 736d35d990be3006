# Sourced by the scripts that run the plug-in on PoCL:
#   source scripts/plugin-env.sh BUILD USER_DIR LOGFILE
# PoCL serves as the OpenCL device; its compiled programs, the plug-in's user folder and its log
# stay inside the build tree. Test profiles (film, print, camera) are written under the payload key
# setting while the user folder holds no film profile file, so that the plug-in lists and reads them.
plugin_build=$1
export CELLUVIA_DEVICE_KINDS=6
export POCL_CACHE_DIR=$plugin_build/pocl-cache
export CELLUVIA_USER_LOCAL=$2
export CELLUVIA_LOGFILE=$3
mkdir -p "$POCL_CACHE_DIR" "$CELLUVIA_USER_LOCAL"
plugin_container=$CELLUVIA_USER_LOCAL/celluvia/com.celluvia.film_tavo.v5
# A render in an empty container leaves empty databases behind: the profile files are what count.
if ! compgen -G "$plugin_container/LUTs/film/*.mlut" > /dev/null; then
  plugin_fixture=$(find "$plugin_build" -type f -name celluvia-profile-fixture -perm -u+x | head -n 1)
  if [ -n "$plugin_fixture" ]; then
    "$plugin_fixture" --container "$plugin_container" > /dev/null
  fi
fi
