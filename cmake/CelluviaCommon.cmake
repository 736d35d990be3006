# Shared helpers of the build.

# Adds each listed folder that has a CMakeLists.txt of its own.
function(celluvia_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Warnings on and clean for our own code.
function(celluvia_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wshadow=local -Wno-unused-parameter>)
endfunction()

# The flags shared with device code differ per deliverable (8-bit in CUDA, 32-bit in OpenCL),
# so code that sees them is built once per deliverable. Variants: opencl, and cuda for the CUDA
# deliverable and the tests (which check its flags without the toolkit).
set(CELLUVIA_VARIANTS opencl)
if(CELLUVIA_BUILD_CUDA OR CELLUVIA_BUILD_TESTS)
  list(APPEND CELLUVIA_VARIANTS cuda)
endif()
function(celluvia_variant_definitions target variant)
  if(variant STREQUAL "cuda")
    target_compile_definitions(${target} PUBLIC CELLUVIA_GPU_CUDA=1)
  else()
    target_compile_definitions(${target} PUBLIC CELLUVIA_GPU_OPENCL=1)
  endif()
endfunction()

# Whoever runs the tests, and whatever a test clears, the plug-in's user container stays in this
# build tree: a user folder and a HOME of the tree's own (no XDG folder of the caller's is left to
# the tests). Temporary files stay in the tree too, GoogleTest's included, whatever the caller's TEMP,
# and so do the device lock files (below the tree's HOME, or a case's own cache folder).
set(CELLUVIA_TEST_TREE_ENV "HOME=${CMAKE_BINARY_DIR}/test-home" "CELLUVIA_USER_LOCAL=${CMAKE_BINARY_DIR}/test-user"
  "TEMP=${CMAKE_BINARY_DIR}/test-tmp" "TMPDIR=${CMAKE_BINARY_DIR}/test-tmp" "TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp/"
  "XDG_RUNTIME_DIR=" "XDG_CACHE_HOME=")

# celluvia_test(NAME name LABEL label SOURCES ... LIBS ... [ENV ...] [PREFIX prefix] [STORAGES])
# One GoogleTest program; every case becomes a CTest test with the folder's label. PREFIX keeps
# the case names apart when the same sources are built once per deliverable. STORAGES runs every
# case twice, with textures kept in images ("image." cases) and in buffers ("buffer." cases);
# other cases take the device's own storage, whatever the caller's shell says. ENV may name another
# user folder.
# A case is told skipped when none of its cases passed, GoogleTest skipped some and none failed (a case
# of a parameterised test runs every instance: one that passes in any instance has run, and one that
# fails in any instance has failed; ctest's skip overrides the exit status). GoogleTest lists the failed
# after the skipped. scripts/skipped.sh prints each skipped case with its reason after a run.
set(CELLUVIA_GTEST_SKIPPED
    "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*([^[]|$)")

# Sets the COST of each listed case that takes a minute or more (CELLUVIA_SLOW_TESTS, pairs of name
# and seconds): ctest starts the costliest first, so that none is left running alone at the end of a
# run, as it is in a fresh tree that has no times of an earlier run to order by.
function(celluvia_test_cost case)
  list(FIND CELLUVIA_SLOW_TESTS "${case}" at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET CELLUVIA_SLOW_TESTS ${at} seconds)
    set_tests_properties(${case} PROPERTIES COST ${seconds})
  endif()
endfunction()

function(celluvia_test)
  cmake_parse_arguments(T "STORAGES" "NAME;LABEL;PREFIX" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  celluvia_warnings(${T_NAME})
  # Test folders live in this build tree, so two build trees testing at once never share one.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
  # Cases run at once in processes of their own: each writes a log of its own, so a case that
  # reads the log back sees its own lines only. Each has its own device lock files too (a cache
  # folder of its own), so that frames of one case never wait for another case's turns.
  set(logs ${CMAKE_BINARY_DIR}/test-logs/${T_NAME})
  file(MAKE_DIRECTORY ${logs})
  set(user_env ${CELLUVIA_TEST_TREE_ENV})
  # GoogleTest's captured streams go to its temporary folder, not to /tmp.
  target_link_libraries(${T_NAME} PRIVATE celluvia_gtest_temp_folder)
  if(NOT T_STORAGES)
    gtest_add_tests(TARGET ${T_NAME} SOURCES ${T_SOURCES} TEST_PREFIX "${T_PREFIX}" TEST_LIST cases)
    foreach(case IN LISTS cases)
      string(MAKE_C_IDENTIFIER "${case}" log)
      set(env "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache" "CELLUVIA_LOGFILE=${logs}/${log}.log"
              ${user_env} "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache/${log}" ${T_ENV})
      set_tests_properties(${case} PROPERTIES LABELS "${T_LABEL}" ENVIRONMENT "${env}"
                           ENVIRONMENT_MODIFICATION "CELLUVIA_TEXTURE_STORAGE=unset:;XDG_DATA_HOME=unset:"
                           SKIP_REGULAR_EXPRESSION "${CELLUVIA_GTEST_SKIPPED}")
      celluvia_test_cost(${case})
    endforeach()
    return()
  endif()
  # The two runs may go at once: each has its own test folder.
  foreach(storage image buffer)
    gtest_add_tests(TARGET ${T_NAME} SOURCES ${T_SOURCES} TEST_PREFIX "${T_PREFIX}${storage}." TEST_LIST cases)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp/${storage})
    foreach(case IN LISTS cases)
      string(MAKE_C_IDENTIFIER "${case}" log)
      set(env "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache" "CELLUVIA_LOGFILE=${logs}/${log}.log" ${user_env}
              "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache/${log}"
              "TEST_TMPDIR=${CMAKE_BINARY_DIR}/test-tmp/${storage}/" ${T_ENV}
              "CELLUVIA_TEXTURE_STORAGE=${storage}")
      set_tests_properties(${case} PROPERTIES LABELS "${T_LABEL}" ENVIRONMENT "${env}"
                           ENVIRONMENT_MODIFICATION "XDG_DATA_HOME=unset:"
                           SKIP_REGULAR_EXPRESSION "${CELLUVIA_GTEST_SKIPPED}")
      celluvia_test_cost(${case})
    endforeach()
  endforeach()
endfunction()
