# The OpenCL device program is carried as text: a top file with its quoted includes expanded in
# place (line markers kept), compiled into the target as a zero-terminated array and its length.
#
# celluvia_embed_device_program(<target> TOP <file> [NAME <symbol>] [INCLUDE_DIRS <dir>...] [EXPORT])
#   NAME defaults to celluvia_device_program, the symbol the OpenCL back end builds from; another
#   name makes a named program that get_embedded_source finds (EXPORT makes it visible to dlsym).
#   Includes resolve next to the including file, then in INCLUDE_DIRS, then in cgpcpp/include and
#   framework/state/include (the stream-space record the film kernels take).
#   Includes under a "cuda/" folder are left as they are: they belong to the CUDA form.
set(CELLUVIA_GPU_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../cgpcpp/include)
set(CELLUVIA_DEVICE_STATE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../framework/state/include)

function(celluvia_embed_device_program target)
  cmake_parse_arguments(E "EXPORT" "TOP;NAME" "INCLUDE_DIRS" ${ARGN})
  if(NOT E_TOP)
    message(FATAL_ERROR "celluvia_embed_device_program: TOP is required")
  endif()
  if(NOT E_NAME)
    set(E_NAME celluvia_device_program)
  endif()
  get_filename_component(top ${E_TOP} ABSOLUTE)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_${E_NAME})
  set(args --top ${top} --name ${E_NAME} --source-out ${base}.cpp --text-out ${base}.cl
           --depfile ${base}.d --root ${CMAKE_SOURCE_DIR} --skip cuda/)
  foreach(dir IN LISTS E_INCLUDE_DIRS)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND args -I ${dir})
  endforeach()
  list(APPEND args -I ${CELLUVIA_GPU_INCLUDE_DIR} -I ${CELLUVIA_DEVICE_STATE_INCLUDE_DIR})
  if(E_EXPORT)
    list(APPEND args --export)
  endif()
  add_custom_command(
    OUTPUT ${base}.cpp ${base}.cl
    COMMAND celluvia_embed_device_program ${args}
    DEPENDS celluvia_embed_device_program ${top}
    DEPFILE ${base}.d
    COMMENT "Embedding device program ${E_NAME} for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${base}.cpp)
endfunction()
