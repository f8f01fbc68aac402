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
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# qrn_add_test_pch(): one precompiled header of GoogleTest, GoogleMock and the
# standard headers that every test program reuses. The test programs are most
# of the build, and parsing these headers was most of each test file.
function(qrn_add_test_pch)
  # A program, so that it compiles with the test programs' own flags.
  file(WRITE ${CMAKE_BINARY_DIR}/qrn_test_pch.cpp "int main() { return 0; }\n")
  add_executable(qrn_test_pch ${CMAKE_BINARY_DIR}/qrn_test_pch.cpp)
  target_link_libraries(qrn_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  qrn_test_definitions(qrn_test_pch)
  target_precompile_headers(qrn_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
      <fstream> <functional> <map> <memory> <mutex> <sstream> <string> <thread> <vector>)
endfunction()

# The definitions every test program compiles with (also the precompiled
# header's, which must match them).
function(qrn_test_definitions target)
  target_compile_definitions(${target} PRIVATE
      QRN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      QRN_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# qrn_add_gtest(NAME name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest executable whose cases ctest discovers one by one. Label
# "sanitize" marks the tests the ASan+UBSan variant runs (code that parses
# outside input, handles raw memory or wire forms, or plays media), "tsan"
# those the ThreadSanitizer variant runs (threads sharing state); pure logic
# carries neither, which keeps the CI run short.
function(qrn_add_gtest)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  qrn_test_definitions(${A_NAME})
  target_precompile_headers(${A_NAME} REUSE_FROM qrn_test_pch)
  include(GoogleTest)
  # gtest_discover_tests cannot pass a list as one property value, so the
  # labels are joined into one; ctest -L matches by regular expression, so
  # "-L tsan" still finds "sanitize_tsan".
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    string(JOIN "_" labels ${A_LABELS})
    list(APPEND props LABELS ${labels})
  endif()
  gtest_discover_tests(${A_NAME}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ${props}
      DISCOVERY_TIMEOUT 60)
  # The sanitizer variants build only what their labelled tests need (see
  # qrn_add_label_targets).
  foreach(label sanitize tsan)
    if(label IN_LIST A_LABELS)
      set_property(GLOBAL APPEND PROPERTY QRN_TESTS_${label} ${A_NAME})
    endif()
  endforeach()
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
# QRN_FUZZ is on (clang).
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
