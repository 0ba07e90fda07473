# Helpers shared by every folder.
#
# tessary_component(<name> [HOT] SOURCES ... [LIBS ...])
#   One subsystem folder: an object library tessary_<name>_objects, linked into libtessary_core.
#   SOURCES is the folder's explicit list; LIBS are its public dependencies (outside libraries
#   or other components). HOT folders (the inner loops of decoders) are compiled with -O3 in
#   every build type.
function(tessary_component name)
  cmake_parse_arguments(ARG "HOT" "" "SOURCES;LIBS" ${ARGN})
  add_library(tessary_${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(tessary_${name}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src-core)
  target_compile_definitions(tessary_${name}_objects PRIVATE TESSARY_CORE_BUILD)
  target_link_libraries(tessary_${name}_objects PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${ARG_LIBS})
  if(ARG_HOT)
    target_compile_options(tessary_${name}_objects PRIVATE -O3)
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSARY_CORE_COMPONENTS tessary_${name}_objects)
endfunction()

# Test and benchmark programs compile for a short build. A test's own code sets up and checks
# what the core does, and the core keeps the build type's flags, so where the build type
# optimises the tests get light optimisation and line tables only (backtraces still name file
# and line). Benchmarks keep the build type's optimisation, so they measure the code users
# run, and only drop to line tables. Set either list empty for full debug information.
set(TESSARY_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>;$<$<CONFIG:RelWithDebInfo>:-g1>"
    CACHE STRING "Compile options added to the test programs' own sources")
set(TESSARY_BENCH_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-g1>"
    CACHE STRING "Compile options added to the benchmark programs' own sources")
# One precompiled header (the standard library, GoogleTest, JSON), built once with the test
# main and reused by every test program. GCC only: other compilers refuse a header built with
# other macro definitions than the program's own.
option(TESSARY_TEST_PCH "Precompile the headers every test program includes" ON)

# tessary_test(<area> SOURCES ... [LIBS ...] [TIMEOUT s])
#   One GoogleTest program per area, linked with libtessary_core and labelled with the area
#   in ctest. LIBS are extra libraries (reference implementations the tests compare against).
function(tessary_test area)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(test_${area} ${ARG_SOURCES})
  target_link_libraries(test_${area} PRIVATE tessary_core tessary_test_main GTest::gtest GTest::gmock ${ARG_LIBS})
  target_include_directories(test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(test_${area} PRIVATE ${TESSARY_TEST_COMPILE_OPTIONS})
  if(TARGET tessary_test_pch)
    target_precompile_headers(test_${area} REUSE_FROM tessary_test_pch)
  endif()
  target_compile_definitions(test_${area} PRIVATE
      TESSARY_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      TESSARY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TESSARY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # A program's limit only ends a hang. Two busy cores stretch a program's run to three
  # times its idle length: each limit leaves room for that.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${area} COMMAND test_${area} --gtest_color=no)
  set_tests_properties(${area} PROPERTIES LABELS ${area} TIMEOUT ${ARG_TIMEOUT})
  if(TESSARY_TSAN)
    # libgomp is not built with ThreadSanitizer, which then cannot see its barriers: one
    # thread per parallel region leaves the reports to our own threads. The suppressions
    # cover the system libraries behind the window tests.
    set_tests_properties(${area} PROPERTIES ENVIRONMENT
        "OMP_NUM_THREADS=1;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1")
  endif()
endfunction()

# tessary_area_tests(<area> [LIBS ...]): the area's test program from every test_*.cpp in
# the calling folder and below, so several people can add test files without touching
# a shared list.
function(tessary_area_tests area)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  if(NOT sources)
    return()
  endif()
  list(SORT sources)
  tessary_test(${area} SOURCES ${sources} LIBS ${ARG_LIBS} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# tessary_area_bench(<area> [LIBS ...]): bench_<area> from every bench_*.cpp in the folder.
function(tessary_area_bench area)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  if(NOT sources)
    return()
  endif()
  list(SORT sources)
  tessary_bench(${area} SOURCES ${sources} LIBS benchmark::benchmark_main ${ARG_LIBS})
endfunction()

# tessary_bench(<area> SOURCES ... [LIBS ...]): a Google Benchmark program bench_<area>.
function(tessary_bench area)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${area} ${ARG_SOURCES})
  target_compile_options(bench_${area} PRIVATE ${TESSARY_BENCH_COMPILE_OPTIONS})
  # The tests' helpers (temporary directories, processes) serve the benchmarks too.
  target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_${area} PRIVATE tessary_core benchmark::benchmark ${ARG_LIBS})
endfunction()

# Adds every folder below <dir> (to <depth> levels) that holds a CMakeLists.txt, so new
# subsystem, test and benchmark folders join the build without editing a shared list.
function(tessary_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child})
      if(EXISTS ${child}/CMakeLists.txt)
        add_subdirectory(${child})
      else()
        tessary_add_subfolders(${child})
      endif()
    endif()
  endforeach()
endfunction()
