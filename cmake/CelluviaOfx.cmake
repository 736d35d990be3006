# celluvia_bundle_installed(<variant> <out>): whether the install puts the shipped bundle of the
# variant (opencl or cuda) where hosts look.
function(celluvia_bundle_installed variant out)
  if(CELLUVIA_INSTALL_BUNDLES STREQUAL "both" OR CELLUVIA_INSTALL_BUNDLES STREQUAL variant)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# OpenFX bundles: celluvia_ofx_bundle(<target> NAME <BundleName> [EXPORT_NV_OPTIMUS] [INSTALL])
#
# Lays a MODULE/SHARED library out as an OpenFX bundle: the binary <Name>.ofx (no "lib" prefix) at
# <root>/<Name>.ofx.bundle/Contents/Linux-x86-64/, built into ${CMAKE_BINARY_DIR}/OFX/Plugins. Only the
# OpenFX entry points are exported (and, with EXPORT_NV_OPTIMUS, NvOptimusEnablementCuda), so two
# plug-ins in one host never clash. Only bundles marked INSTALL (the shipped ones asked for) are
# installed, to CELLUVIA_OFX_ROOT: every host on the machine lists what lies there.
# The target gets CELLUVIA_OFX_BUNDLE_PATH (the bundle path fixed at build time) as a definition and
# the properties CELLUVIA_OFX_BUNDLE_DIR (the bundle folder in the build tree) and
# CELLUVIA_OFX_BUNDLE_INSTALLED.
function(celluvia_ofx_bundle target)
  cmake_parse_arguments(B "EXPORT_NV_OPTIMUS;INSTALL" "NAME" "" ${ARGN})
  if(NOT B_NAME)
    set(B_NAME ${target})
  endif()
  set(bundle "${B_NAME}.ofx.bundle")
  set(build_dir "${CMAKE_BINARY_DIR}/OFX/Plugins/${bundle}")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".ofx"
    OUTPUT_NAME "${B_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${build_dir}/Contents/Linux-x86-64"
    CELLUVIA_OFX_BUNDLE_DIR "${build_dir}")

  set(symbols "OfxGetNumberOfPlugins;\n    OfxGetPlugin;")
  if(B_EXPORT_NV_OPTIMUS)
    string(APPEND symbols "\n    NvOptimusEnablementCuda;")
  endif()
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
  file(WRITE "${map}" "{\n  global:\n    ${symbols}\n  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${map}"
    "LINKER:--no-undefined"
    "LINKER:--undefined=OfxGetNumberOfPlugins"
    "LINKER:--undefined=OfxGetPlugin")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  target_compile_definitions(${target} PRIVATE CELLUVIA_OFX_BUNDLE_PATH="${CELLUVIA_OFX_ROOT}/${bundle}")
  set_target_properties(${target} PROPERTIES CELLUVIA_OFX_BUNDLE_INSTALLED "${B_INSTALL}")
  if(B_INSTALL)
    install(TARGETS ${target}
      LIBRARY DESTINATION "${CELLUVIA_OFX_ROOT}/${bundle}/Contents/Linux-x86-64")
  endif()
endfunction()
