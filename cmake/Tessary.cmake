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
    set_target_properties(tessary_${name}_objects PROPERTIES TESSARY_HOT ON)
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSARY_CORE_COMPONENTS tessary_${name}_objects)
endfunction()

# The standard library headers that most sources of the core include, precompiled once for
# each set of compile flags the components use (GCC refuses a header built with other flags;
# OpenMP makes the only difference) and reused by every component built with that set. The
# hot inner loops (HOT components, sources given -O3 of their own) parse their headers
# themselves, so nothing about how they are optimised depends on the precompiled header.
# GCC only, as for the tests.
option(TESSARY_CORE_PCH "Precompile the headers the core's sources include" ON)

# Sets <out> to TRUE when <target> compiles with OpenMP, through OpenMP::OpenMP_CXX among the
# libraries it links directly or through the usage requirements of the targets it links.
function(_tessary_compiles_with_openmp target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending library)
    if(library IN_LIST seen OR NOT TARGET ${library})
      continue()
    endif()
    list(APPEND seen ${library})
    if(library STREQUAL "OpenMP::OpenMP_CXX")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND pending ${interface})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The object library that builds the core's precompiled header for one set of flags; it is
# compiled exactly as a component is.
function(_tessary_core_pch_host name openmp)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/src-core/precompiled.cpp)
  target_compile_definitions(${name} PRIVATE TESSARY_CORE_BUILD)
  target_link_libraries(${name} PRIVATE Threads::Threads)
  if(openmp)
    target_link_libraries(${name} PRIVATE OpenMP::OpenMP_CXX)
  endif()
  target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src-core/precompiled.h)
endfunction()

# Gives every component the precompiled header of its flags; called once all are defined.
function(tessary_share_core_pch)
  if(NOT TESSARY_CORE_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  get_property(components GLOBAL PROPERTY TESSARY_CORE_COMPONENTS)
  foreach(component IN LISTS components)
    get_target_property(hot ${component} TESSARY_HOT)
    if(hot)
      continue()
    endif()
    _tessary_compiles_with_openmp(${component} openmp)
    if(openmp)
      set(host tessary_core_pch_openmp)
    else()
      set(host tessary_core_pch)
    endif()
    if(NOT TARGET ${host})
      _tessary_core_pch_host(${host} ${openmp})
    endif()
    target_precompile_headers(${component} REUSE_FROM ${host})
    get_target_property(sources ${component} SOURCES)
    get_target_property(folder ${component} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
      get_source_file_property(options ${source} TARGET_DIRECTORY ${component} COMPILE_OPTIONS)
      if(options MATCHES "-O3")
        set_source_files_properties(${source} TARGET_DIRECTORY ${component} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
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
# The test files of an area are compiled together, a few to a unit, so what they share (the
# precompiled header, fixtures, GoogleTest's and JSON's templates) is compiled once per batch
# rather than once per file. Names in a test file's anonymous namespace must therefore differ
# from those of the other files of its area, and so must what its headers declare; a file
# that cannot keep to that is listed in its area's COMPILED_ALONE (see tessary_area_tests).
# Off compiles each file alone.
option(TESSARY_TEST_UNITY "Compile the test files of an area together in batches" ON)
set(TESSARY_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Test files compiled together in one unit")

# Sets <out> to <sources> (sorted test files) with each run of files not in <alone> replaced by
# generated files that include up to TESSARY_TEST_UNITY_BATCH_SIZE of them. The batches keep
# the files' order, and the files compiled alone keep their places between them, so the tests
# register, and run, in the same order as when every file is compiled alone.
function(_tessary_test_batches area out sources alone)
  set(result)
  set(batch)
  set(count 0)
  # Appends the pending batch to the result: a lone file as itself, more as a generated file.
  macro(flush_batch)
    list(LENGTH batch size)
    if(size EQUAL 1)
      list(APPEND result ${batch})
    elseif(size GREATER 1)
      set(content "// Generated: test files of ${area} compiled together (see TESSARY_TEST_UNITY).\n")
      foreach(file IN LISTS batch)
        string(APPEND content "#include \"${file}\"\n")
      endforeach()
      set(file ${CMAKE_CURRENT_BINARY_DIR}/test_${area}_batch_${count}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
      list(APPEND result ${file})
      math(EXPR count "${count} + 1")
    endif()
    set(batch)
  endmacro()
  foreach(source IN LISTS sources)
    if(source IN_LIST alone)
      flush_batch()
      list(APPEND result ${source})
    else()
      list(APPEND batch ${source})
      list(LENGTH batch size)
      if(size EQUAL TESSARY_TEST_UNITY_BATCH_SIZE)
        flush_batch()
      endif()
    endif()
  endforeach()
  flush_batch()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tessary_test(<area> SOURCES ... [LIBS ...] [TIMEOUT s] [SHARDS n])
#   One GoogleTest program per area, linked with libtessary_core and labelled with the area
#   in ctest. LIBS are extra libraries (reference implementations the tests compare against).
#   SHARDS runs the program as n ctest entries (<area>_1of<n> …), each taking every n-th
#   test through GoogleTest's sharding: an area whose tests mostly wait on the programs they
#   run finishes in a fraction of its time where cores are free, and each entry stays well
#   inside its limit on two busy ones.
function(tessary_test area)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(test_${area} ${ARG_SOURCES})
  target_link_libraries(test_${area} PRIVATE tessary_core tessary_test_main GTest::gtest GTest::gmock ${ARG_LIBS})
  target_include_directories(test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(test_${area} PRIVATE ${TESSARY_TEST_COMPILE_OPTIONS})
  # Two false alarms of GCC on test code: GoogleTest's assertions expand to an if-else, taken
  # for a dangling else under an unbraced if; and a batch includes each test file, whose
  # fixtures in anonymous namespaces are then taken for types a header leaks.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(test_${area} PRIVATE -Wno-dangling-else -Wno-subobject-linkage)
  endif()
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
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    set(environment)
    if(ARG_SHARDS GREATER 1)
      math(EXPR number "${index} + 1")
      set(entry ${area}_${number}of${ARG_SHARDS})
      list(APPEND environment GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${index})
    else()
      set(entry ${area})
    endif()
    add_test(NAME ${entry} COMMAND test_${area} --gtest_color=no)
    set_tests_properties(${entry} PROPERTIES LABELS ${area} TIMEOUT ${ARG_TIMEOUT})
    if(TESSARY_TSAN)
      # libgomp is not built with ThreadSanitizer, which then cannot see its barriers: one
      # thread per parallel region leaves the reports to our own threads. The suppressions
      # cover the system libraries behind the window tests.
      list(APPEND environment OMP_NUM_THREADS=1
          "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1")
    endif()
    if(environment)
      set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()

# tessary_area_tests(<area> [LIBS ...] [TIMEOUT s] [SHARDS n] [COMPILED_ALONE file ...]): the area's test
# program from every test_*.cpp in the calling folder and below, so several people can add
# test files without touching a shared list. COMPILED_ALONE names the files (relative to the
# folder) that stay out of the area's batches: they define a name another file of the area
# defines too, or include a header that clashes with another file's.
function(tessary_area_tests area)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "LIBS;COMPILED_ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  if(NOT sources)
    return()
  endif()
  list(SORT sources)
  if(TESSARY_TEST_UNITY)
    list(TRANSFORM ARG_COMPILED_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    _tessary_test_batches(${area} sources "${sources}" "${ARG_COMPILED_ALONE}")
  endif()
  tessary_test(${area} SOURCES ${sources} LIBS ${ARG_LIBS} TIMEOUT ${ARG_TIMEOUT} SHARDS ${ARG_SHARDS})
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
