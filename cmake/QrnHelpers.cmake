# Helpers shared by every component's CMakeLists.txt.

# Adds every folder below the given roots that holds a CMakeLists.txt, shallowest
# first. A folder whose CMakeLists.txt is added must not add its children itself.
function(qrn_add_components)
  foreach(root ${ARGN})
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
      get_filename_component(dir ${l} DIRECTORY)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
      string(REPLACE "/" "_" bin ${rel})
      add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
    endforeach()
  endforeach()
endfunction()

# qrn_add_library(NAME name SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
# One static library per component folder.
function(qrn_add_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  qrn_unity_build(${A_NAME})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads)
  # The tests' helper libraries compile like the tests.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/tests/" at)
  if(at EQUAL 0)
    qrn_test_code_options(${A_NAME})
  elseif(QRN_FUZZ)
    # The code under test reports the fuzzers its coverage. In the test
    # programs and tools of the same build the counters stay unread: the
    # sanitizer runtime answers the instrumentation's calls (the ASan tests'
    # processor time did not change measurably with it).
    target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# QRN_UNITY_BATCH: how many source files of one library compile as one
# translation unit (0: each alone). Most of a library file's compile time is
# parsing the standard and system headers it includes; a batch parses them
# once. A file that cannot share a unit with its neighbours (two helpers of
# one name in anonymous namespaces, a macro it defines for itself) sets
# SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.
set(QRN_UNITY_BATCH 8 CACHE STRING "Source files per unity translation unit of a library (0: no unity build)")

function(qrn_unity_build target)
  if(QRN_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QRN_UNITY_BATCH})
  endif()
endfunction()

# qrn_add_test_pch(): one precompiled header of GoogleTest, GoogleMock and the
# standard headers that every test group reuses. The test groups are most of
# the build, and parsing these headers was most of each test file.
function(qrn_add_test_pch)
  # An object library like the groups, so that it compiles with their flags.
  file(WRITE ${CMAKE_BINARY_DIR}/qrn_test_pch.cpp "// Carries the tests' precompiled header.\n")
  add_library(qrn_test_pch OBJECT ${CMAKE_BINARY_DIR}/qrn_test_pch.cpp)
  target_link_libraries(qrn_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  qrn_test_definitions(qrn_test_pch)
  target_precompile_headers(qrn_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
      <fstream> <functional> <map> <memory> <mutex> <sstream> <string> <thread> <vector>)
endfunction()

# QRN_TEST_CODE_OPTIONS: how the tests' own code (test files and their helper
# libraries below tests/) compiles in an optimised build. The test files are
# most of a build's processor time, and optimising test bodies made of
# assertion macros gains nothing: unoptimised and without debug information
# they compile in about two thirds of the time of -O1 -g1, while the code
# under test keeps the build type's flags. GoogleTest's reports name file and
# line without debug information; configure with
# -DQRN_TEST_CODE_OPTIONS="-O0;-g" to step through a test in a debugger.
set(QRN_TEST_CODE_OPTIONS "-O0;-g0" CACHE STRING "Compile options of the tests' own code in optimised builds")

# The definitions and options every test group compiles with (also the
# precompiled header's, which must match them).
function(qrn_test_definitions target)
  target_compile_definitions(${target} PRIVATE
      QRN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      QRN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  qrn_test_code_options(${target})
endfunction()

# QRN_TEST_COMPILER: the C++ compiler of the tests' own code when the build
# compiles with gcc (empty: gcc as well). clang generates the unoptimised
# test code in about half of gcc's processor time (one group's unity source:
# 4.6 s against 8.9 s), and the test code is more than half of the build.
# The code under test, and every program the unit runs, stay with the
# build's compiler; both compilers use the same C++ library and ABI, so the
# tests link with it as before. The test files' precompiled header is made
# by the same compiler as the files that include it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(QRN_CLANGXX clang++)
  set(default_test_compiler "")
  if(QRN_CLANGXX)
    set(default_test_compiler ${QRN_CLANGXX})
  endif()
  set(QRN_TEST_COMPILER "${default_test_compiler}" CACHE STRING
      "C++ compiler of the tests' own code in a gcc build (empty: gcc)")
endif()

function(qrn_test_code_options target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    target_compile_options(${target} PRIVATE ${QRN_TEST_CODE_OPTIONS})
  endif()
  if(QRN_TEST_COMPILER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
        "${CMAKE_SOURCE_DIR}/cmake/compile-with;${QRN_TEST_COMPILER};${CMAKE_CXX_COMPILER}")
    if(CMAKE_CXX_COMPILER_LAUNCHER)
      set_property(TARGET ${target} APPEND PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
  endif()
endfunction()

# QRN_TEST_UNITY_BATCH: how many test files of one group compile as one
# translation unit (0: each alone), as QRN_UNITY_BATCH does for a library.
# The test files share the precompiled header already, so a batch saves what
# each file repeats beyond it: parsing the project's headers and generating
# the GoogleTest and GoogleMock code that several files instantiate alike.
set(QRN_TEST_UNITY_BATCH 8 CACHE STRING "Test files per unity translation unit of a test group (0: each alone)")

# qrn_add_gtest(NAME name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [OWN_PROGRAM])
# One group of GoogleTest cases whose cases ctest discovers one by one. Label
# "sanitize" marks the tests the ASan+UBSan variant runs (code that parses
# outside input, handles raw memory or wire forms, or plays media), "tsan"
# those the ThreadSanitizer variant runs (threads sharing state); pure logic
# carries neither, which keeps the CI run short.
#
# The call makes an object library NAME of its sources (so that the caller can
# still add_dependencies(NAME tool) or target_compile_definitions(NAME ...)),
# not a program: linking over a hundred small programs, four times per CI run,
# cost more than compiling them. qrn_add_test_programs() links the groups of
# one folder below tests/ (common, lib, app, tools, ...) that carry the same
# labels and timeout, and either all link FFmpeg or none, into one program
# named tests_<folder>[_<labels>][_t<timeout>][_ffmpeg] in
# ${CMAKE_BINARY_DIR}/tests-bin, whose tests run in
# ${CMAKE_BINARY_DIR}/tests/<folder>. Test names stay the GoogleTest names.
# Rules for a test added here:
#   - a suite.case name must be unique within the program, and a TEST_F suite
#     name must not be used by another fixture class there: GoogleTest refuses
#     two fixtures of one suite name at start;
#   - helpers and fixture classes of a test file go into an anonymous
#     namespace (or are static): other test files link into the same program,
#     and of two classes of one name outside it the linker silently keeps one;
#   - the files of a group compile together in batches (unity build), so a
#     name in one file's anonymous namespace must not name something else in
#     another file of the group; a helper several files need goes into a
#     header of the folder (an inline function), and a file that cannot
#     rename sets SKIP_UNITY_BUILD_INCLUSION in the folder's CMakeLists.txt;
#   - a source file named by several groups (a shared fake server) is linked
#     once per program, so it may be listed in each group that needs it;
#   - libraries go in DEPS; target_link_libraries(NAME ...) after the call
#     also reaches the program;
#   - no own main() and no reliance on the working directory being the test
#     folder's own build folder; tests find files through QRN_SOURCE_DIR and
#     QRN_BINARY_DIR;
#   - a global test environment runs for every test of the program, so it must
#     be harmless to the others (a private temporary folder is; loading data
#     into a library that other tests see without it is not);
#   - a group that changes the whole process for its tests (its own global
#     operator new with a cap, a signal disposition, ...) says OWN_PROGRAM and
#     gets a program of its own, tests_<name without "test_">.
function(qrn_add_gtest)
  cmake_parse_arguments(A "OWN_PROGRAM" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_library(${A_NAME} OBJECT ${A_SOURCES})
  if(QRN_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QRN_TEST_UNITY_BATCH})
    # A fixture in an anonymous namespace is the base of the test classes
    # that TEST_F declares in the enclosing one; gcc warns of that for every
    # file a unity source includes, as if it were a header shared by several
    # translation units, which it is not.
    target_compile_options(${A_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  qrn_test_definitions(${A_NAME})
  target_precompile_headers(${A_NAME} REUSE_FROM qrn_test_pch)
  set_target_properties(${A_NAME} PROPERTIES QRN_TEST_LABELS "${A_LABELS}" QRN_TEST_TIMEOUT ${A_TIMEOUT}
      QRN_TEST_OWN_PROGRAM ${A_OWN_PROGRAM})
  set_property(GLOBAL APPEND PROPERTY QRN_TEST_GROUPS ${A_NAME})
endfunction()

# qrn_tests_take_turns(LOCK PATTERN): the tests whose names match the regular
# expression PATTERN never run at the same time as each other: ctest gives
# them the resource lock LOCK and runs other tests beside them. For tests
# that judge real-time play by its timing and starve each other on a loaded
# machine; a lock the tests took themselves held a ctest slot for each test
# that waited.
function(qrn_tests_take_turns lock pattern)
  set_property(GLOBAL APPEND PROPERTY QRN_TURN_LOCKS "${lock}|${pattern}")
endfunction()

# qrn_apply_turns(program): has ctest give the program's tests their
# qrn_tests_take_turns() locks. Their names are known only after the build
# (gtest_discover_tests lists them in <program>_TESTS for ctest), so a script
# included after the discovered tests sets the property.
function(qrn_apply_turns program)
  get_property(turns GLOBAL PROPERTY QRN_TURN_LOCKS)
  if(NOT turns)
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${program}_turns.cmake")
  set(text "# Written by qrn_apply_turns(): the resource locks of tests that take turns.\n")
  foreach(turn ${turns})
    string(FIND "${turn}" "|" bar)
    string(SUBSTRING "${turn}" 0 ${bar} lock)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${turn}" ${bar} -1 pattern)
    string(REPLACE "\\" "\\\\" pattern "${pattern}")
    string(APPEND text "foreach(test IN LISTS ${program}_TESTS)\n"
        "  if(test MATCHES \"${pattern}\")\n"
        "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK ${lock})\n"
        "  endif()\n"
        "endforeach()\n")
  endforeach()
  file(WRITE "${script}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# qrn_add_test_programs(): links the groups qrn_add_gtest collected into their
# programs and has ctest discover their cases. Called once, after every test
# folder has been added.
function(qrn_add_test_programs)
  include(GoogleTest)
  add_library(qrn_test_watchdog OBJECT ${CMAKE_SOURCE_DIR}/tests/support/TestWatchdog.cpp)
  target_link_libraries(qrn_test_watchdog PUBLIC GTest::gtest Threads::Threads)
  qrn_test_definitions(qrn_test_watchdog)
  target_precompile_headers(qrn_test_watchdog REUSE_FROM qrn_test_pch)
  # The program each group joins: the first folder below tests/, the labels
  # (a test's labels are its program's), the timeout, and whether the group
  # links FFmpeg's libraries: loading them and the hundred libraries they pull
  # in costs every test process a fifth of a second, which the groups that do
  # not use them should not pay.
  get_property(groups GLOBAL PROPERTY QRN_TEST_GROUPS)
  set(programs "")
  foreach(group ${groups})
    get_target_property(dir ${group} SOURCE_DIR)
    get_target_property(labels ${group} QRN_TEST_LABELS)
    get_target_property(timeout ${group} QRN_TEST_TIMEOUT)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
    string(REGEX REPLACE "/.*" "" folder "${rel}")
    set(program tests_${folder})
    if(labels)
      list(REMOVE_DUPLICATES labels)
      list(SORT labels)
      string(JOIN "_" joined ${labels})
      string(APPEND program _${joined})
    endif()
    if(NOT timeout EQUAL 300)
      string(APPEND program _t${timeout})
    endif()
    qrn_links_ffmpeg(${group} ffmpeg)
    if(ffmpeg)
      string(APPEND program _ffmpeg)
    endif()
    get_target_property(alone ${group} QRN_TEST_OWN_PROGRAM)
    if(alone)
      string(REGEX REPLACE "^test_" "tests_" program ${group})
    endif()
    if(NOT program IN_LIST programs)
      list(APPEND programs ${program})
      set(${program}_labels "${labels}")
      set(${program}_timeout ${timeout})
      set(${program}_folder ${folder})
      set(${program}_groups "")
    endif()
    list(APPEND ${program}_groups ${group})
  endforeach()
  foreach(program ${programs})
    set(groups ${${program}_groups})
    set(labels ${${program}_labels})
    set(timeout ${${program}_timeout})
    set(folder ${${program}_folder})
    # A source file several groups name (a shared fake server) is compiled
    # once per program.
    set(seen "")
    foreach(group ${groups})
      get_target_property(sources ${group} SOURCES)
      get_target_property(dir ${group} SOURCE_DIR)
      set(kept "")
      foreach(source ${sources})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
        if(NOT path IN_LIST seen)
          list(APPEND seen ${path})
          list(APPEND kept ${path})
        endif()
      endforeach()
      set_property(TARGET ${group} PROPERTY SOURCES ${kept})
    endforeach()
    # The program's own code is the watchdog that names what a test waits for
    # when it comes close to its limit; the tests are in its groups.
    add_executable(${program} $<TARGET_OBJECTS:qrn_test_watchdog>)
    target_link_libraries(${program} PRIVATE ${groups} GTest::gtest GTest::gmock GTest::gtest_main
        Threads::Threads)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
    # gtest_discover_tests cannot pass a list as one property value, so the
    # labels are joined into one; ctest -L matches by regular expression, so
    # "-L tsan" still finds "sanitize_tsan".
    set(props TIMEOUT ${timeout} ENVIRONMENT QRN_TEST_TIMEOUT=${timeout})
    if(labels)
      string(JOIN "_" joined ${labels})
      list(APPEND props LABELS ${joined})
    endif()
    gtest_discover_tests(${program}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${folder}
        PROPERTIES ${props}
        DISCOVERY_TIMEOUT 60)
    qrn_apply_turns(${program})
    # The sanitizer variants build only what their labelled tests need (see
    # qrn_add_label_targets).
    foreach(label sanitize tsan)
      if(label IN_LIST labels)
        set_property(GLOBAL APPEND PROPERTY QRN_TESTS_${label} ${program})
      endif()
    endforeach()
  endforeach()
endfunction()

# qrn_links_ffmpeg(target out): whether the target links FFmpeg's libraries,
# directly or through the libraries it links.
function(qrn_links_ffmpeg target out)
  set(result OFF)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "avcodec|avformat")
      set(result ON)
      break()
    endif()
    if(TARGET ${item})
      get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
      get_target_property(type ${item} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${item} LINK_LIBRARIES)
        if(links)
          list(APPEND pending ${links})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qrn_add_label_targets(): the targets qrn_tests_sanitize and qrn_tests_tsan
# build the test programs carrying that label and every tool (tests start the
# tools as processes), so that a sanitizer variant does not compile the rest.
function(qrn_add_label_targets)
  get_property(tools GLOBAL PROPERTY QRN_TOOLS)
  foreach(label sanitize tsan)
    get_property(tests GLOBAL PROPERTY QRN_TESTS_${label})
    add_custom_target(qrn_tests_${label})
    if(tests OR tools)
      add_dependencies(qrn_tests_${label} ${tests} ${tools})
    endif()
  endforeach()
endfunction()

# qrn_add_tool(NAME name SOURCES ... [DEPS ...]): a small program in tools/.
function(qrn_add_tool)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} Threads::Threads)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_property(GLOBAL APPEND PROPERTY QRN_TOOLS ${A_NAME})
endfunction()

# qrn_add_bench(NAME name SOURCES ... [DEPS ...]): built, never run by ctest.
function(qrn_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()

# qrn_add_fuzzer(NAME name SOURCES ... [DEPS ...]): libFuzzer target, only when
# QRN_FUZZ is on (the ASan+UBSan variant compiled with clang), into
# ${CMAKE_BINARY_DIR}/fuzz-bin.
function(qrn_add_fuzzer)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT QRN_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} -fsanitize=fuzzer Threads::Threads)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
endfunction()
