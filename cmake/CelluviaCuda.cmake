# The CUDA deliverable: host code is compiled by the C++ compiler against the toolkit's headers and
# links the runtime statically (the driver is reached at run time); nvcc compiles device code only.
#
# In script mode (cmake -P) this file runs the kernel-name check of celluvia_cuda_kernel_name_check.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: compare the fatbin's kernel names with the OpenCL program's.
  cmake_minimum_required(VERSION 3.25)
  execute_process(COMMAND ${NAMES_TOOL} ${FATBIN} OUTPUT_VARIABLE fatbin_out ERROR_VARIABLE tool_error
                  RESULT_VARIABLE tool_result)
  if(NOT tool_result EQUAL 0)
    message(FATAL_ERROR "Could not read the kernel names of ${FATBIN}: ${tool_error}")
  endif()
  string(REPLACE "\n" ";" fatbin_names "${fatbin_out}")
  list(FILTER fatbin_names EXCLUDE REGEX "^$")

  # The program text keeps its macros (some kernels are made by them): expand it as OpenCL C first.
  execute_process(COMMAND ${PREPROCESSOR} -E -P -x c -D__OPENCL_VERSION__=200 -D__OPENCL_C_VERSION__=200
                          ${OPENCL_PROGRAM}
                  OUTPUT_VARIABLE program ERROR_VARIABLE preprocess_error RESULT_VARIABLE preprocess_result)
  if(NOT preprocess_result EQUAL 0)
    message(FATAL_ERROR "Could not expand ${OPENCL_PROGRAM}: ${preprocess_error}")
  endif()
  string(REGEX MATCHALL "(CLVA_KERNEL|__kernel|[^A-Za-z0-9_]kernel)[ \t\r\n]+void[ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*" found "${program}")
  set(opencl_names)
  foreach(match IN LISTS found)
    string(REGEX REPLACE ".*void[ \t\r\n]+" "" name "${match}")
    list(APPEND opencl_names ${name})
  endforeach()
  list(REMOVE_DUPLICATES opencl_names)
  list(SORT opencl_names)
  list(SORT fatbin_names)

  set(only_cuda ${fatbin_names})
  set(only_opencl ${opencl_names})
  if(opencl_names)
    list(REMOVE_ITEM only_cuda ${opencl_names})
  endif()
  if(fatbin_names)
    list(REMOVE_ITEM only_opencl ${fatbin_names})
  endif()
  if(only_cuda OR only_opencl OR NOT fatbin_names)
    message(FATAL_ERROR "Kernel names of the CUDA device code and the OpenCL program differ.\n"
                        "  only in ${FATBIN}: ${only_cuda}\n"
                        "  only in ${OPENCL_PROGRAM}: ${only_opencl}")
  endif()
  list(LENGTH fatbin_names count)
  file(WRITE ${STAMP} "${fatbin_out}")
  message(STATUS "CUDA and OpenCL device code share ${count} kernel names")
  return()
endif()

include_guard(GLOBAL)

set(CELLUVIA_CUDA_TOOLKIT_ROOT "/usr/local/cuda" CACHE PATH "CUDA toolkit used for the CUDA deliverable")
set(CELLUVIA_CUDA_RELEASE_ARCHITECTURE_LIST "75;80;86;89;90;100;120" CACHE STRING
    "GPU architectures of a release build's device code (CELLUVIA_CUDA_RELEASE_ARCHITECTURES)")
set(CELLUVIA_CUDA_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# CELLUVIA_HAVE_CUDA: everything CUDA is built (option on, nvcc, headers and static runtime found).
set(CELLUVIA_HAVE_CUDA OFF)
if(CELLUVIA_BUILD_CUDA)
  find_program(CELLUVIA_NVCC nvcc HINTS ${CELLUVIA_CUDA_TOOLKIT_ROOT}/bin)
  find_path(CELLUVIA_CUDA_INCLUDE_DIR cuda.h HINTS ${CELLUVIA_CUDA_TOOLKIT_ROOT}/include NO_DEFAULT_PATH)
  find_library(CELLUVIA_CUDART_STATIC NAMES libcudart_static.a
               HINTS ${CELLUVIA_CUDA_TOOLKIT_ROOT}/lib64 ${CELLUVIA_CUDA_TOOLKIT_ROOT}/lib
                     ${CELLUVIA_CUDA_TOOLKIT_ROOT}/targets/x86_64-linux/lib NO_DEFAULT_PATH)
  if(CELLUVIA_NVCC AND EXISTS "${CELLUVIA_NVCC}" AND CELLUVIA_CUDA_INCLUDE_DIR AND CELLUVIA_CUDART_STATIC)
    set(CELLUVIA_HAVE_CUDA ON)
  else()
    message(STATUS "CUDA deliverable skipped: nvcc, cuda.h or libcudart_static.a not found under ${CELLUVIA_CUDA_TOOLKIT_ROOT}")
  endif()
else()
  message(STATUS "CUDA deliverable skipped: CELLUVIA_BUILD_CUDA is OFF")
endif()

if(CELLUVIA_HAVE_CUDA AND NOT TARGET celluvia_cuda_toolkit)
  find_package(Threads REQUIRED)
  # Headers and the static runtime; the runtime loads the driver itself when it first needs it.
  add_library(celluvia_cuda_toolkit INTERFACE)
  target_include_directories(celluvia_cuda_toolkit SYSTEM INTERFACE ${CELLUVIA_CUDA_INCLUDE_DIR})
  target_link_libraries(celluvia_cuda_toolkit INTERFACE ${CELLUVIA_CUDART_STATIC} Threads::Threads ${CMAKE_DL_LIBS} rt)
endif()

# The architectures of the device code: the CI one by default, the release set on request.
function(celluvia_cuda_gencode_flags out)
  if(CELLUVIA_CUDA_RELEASE_ARCHITECTURES)
    set(archs ${CELLUVIA_CUDA_RELEASE_ARCHITECTURE_LIST})
  else()
    set(archs ${CELLUVIA_CUDA_ARCHITECTURES})
  endif()
  set(flags)
  foreach(arch IN LISTS archs)
    list(APPEND flags -gencode arch=compute_${arch},code=sm_${arch})
  endforeach()
  if(CELLUVIA_CUDA_RELEASE_ARCHITECTURES)
    # PTX of the newest architecture, so that later GPUs can still run the code.
    list(GET archs -1 newest)
    list(APPEND flags -gencode arch=compute_${newest},code=compute_${newest})
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# celluvia_cuda_fatbin(TARGET name OUTPUT file SOURCE file [INCLUDE_DIRECTORIES dir...]
#                      [DEFINITIONS def...] [DEPENDS file...])
# Compiles the device code of SOURCE (C++20, device only) into an uncompressed fatbin.
function(celluvia_cuda_fatbin)
  cmake_parse_arguments(F "" "TARGET;OUTPUT;SOURCE" "INCLUDE_DIRECTORIES;DEFINITIONS;DEPENDS" ${ARGN})
  celluvia_cuda_gencode_flags(gencode)
  set(includes)
  foreach(dir IN LISTS F_INCLUDE_DIRECTORIES)
    list(APPEND includes -I${dir})
  endforeach()
  set(definitions)
  foreach(def IN LISTS F_DEFINITIONS)
    list(APPEND definitions -D${def})
  endforeach()
  get_filename_component(output_dir ${F_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${F_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${CELLUVIA_NVCC} -fatbin --no-compress -std=c++20 -x cu ${gencode} ${includes} ${definitions}
            -MD -MF ${F_OUTPUT}.d -o ${F_OUTPUT} ${F_SOURCE}
    DEPENDS ${F_SOURCE} ${F_DEPENDS}
    DEPFILE ${F_OUTPUT}.d
    COMMENT "Compiling CUDA device code ${F_OUTPUT}"
    VERBATIM)
  add_custom_target(${F_TARGET} ALL DEPENDS ${F_OUTPUT})
endfunction()

# celluvia_cuda_kernel_name_check(TARGET name FATBIN file OPENCL_PROGRAM file TOOL target
#                                 [DEPENDS target...])
# Fails the build when the fatbin and the OpenCL program do not hold the same kernel names.
function(celluvia_cuda_kernel_name_check)
  cmake_parse_arguments(C "" "TARGET;FATBIN;OPENCL_PROGRAM;TOOL" "DEPENDS" ${ARGN})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${C_TARGET}.names)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DNAMES_TOOL=$<TARGET_FILE:${C_TOOL}> -DFATBIN=${C_FATBIN} -DPREPROCESSOR=${CMAKE_C_COMPILER}
            -DOPENCL_PROGRAM=${C_OPENCL_PROGRAM} -DSTAMP=${stamp} -P ${CELLUVIA_CUDA_SCRIPT}
    DEPENDS ${C_FATBIN} ${C_OPENCL_PROGRAM} ${C_TOOL} ${CELLUVIA_CUDA_SCRIPT}
    COMMENT "Comparing the kernel names of ${C_FATBIN} with the OpenCL program"
    VERBATIM)
  add_custom_target(${C_TARGET} ALL DEPENDS ${stamp})
  if(C_DEPENDS)
    add_dependencies(${C_TARGET} ${C_DEPENDS})
  endif()
endfunction()

# celluvia_cuda_bundle_device_code(<bundle target>)
# Puts default.fatbin into the bundle's Contents/Resources (build tree, and install when the bundle
# is installed), next to the plug-in that loads it from there.
function(celluvia_cuda_bundle_device_code target)
  get_target_property(bundle_dir ${target} CELLUVIA_OFX_BUNDLE_DIR)
  if(NOT bundle_dir)
    message(FATAL_ERROR "celluvia_cuda_bundle_device_code: ${target} is not an OpenFX bundle")
  endif()
  get_filename_component(bundle_name ${bundle_dir} NAME)
  add_dependencies(${target} celluvia_cuda_fatbin celluvia_cuda_kernel_names)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle_dir}/Contents/Resources
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CELLUVIA_CUDA_FATBIN} ${bundle_dir}/Contents/Resources/default.fatbin
    VERBATIM)
  get_target_property(installed ${target} CELLUVIA_OFX_BUNDLE_INSTALLED)
  if(installed)
    install(FILES ${CELLUVIA_CUDA_FATBIN} DESTINATION "${CELLUVIA_OFX_ROOT}/${bundle_name}/Contents/Resources")
  endif()
endfunction()
