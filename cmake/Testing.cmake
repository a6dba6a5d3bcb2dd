# Test executables: portable ones run natively (one ctest entry per test case) and under Wine;
# Windows-only ones run under Wine. Under Wine one executable is one ctest entry, since every start
# of a process costs a Wine round trip.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(WIN32)
  add_library(qorvel_test_job OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_job.cpp)
  target_link_libraries(qorvel_test_job PRIVATE qorvel::options)
endif()

# The headers that nearly every test parses, once for all of them: the first test program makes the
# precompiled header, the others reuse it (their flags are the same; a header that doesn't match would
# only be parsed again, with a warning). Natively only: MinGW's GCC 12 reports false -Warray-bounds
# warnings inside the standard headers once they come from a precompiled header, and at -O2 parsing
# is the smaller part of a test's compile.
function(qorvel_test_precompiled_headers name)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  target_link_libraries(${name} PRIVATE qorvel::third_party)
  get_property(owner GLOBAL PROPERTY qorvel_test_pch_owner)
  if(owner)
    target_precompile_headers(${name} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${name} PRIVATE
      <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>
      <chrono> <filesystem> <functional> <optional> <string> <thread> <vector>)
    set_property(GLOBAL PROPERTY qorvel_test_pch_owner ${name})
  endif()
endfunction()

function(qorvel_add_test name)
  cmake_parse_arguments(arg "WINDOWS_ONLY;FIXED_PORTS" "" "SOURCES;LIBS" ${ARGN})
  if(arg_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main qorvel::options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  qorvel_test_precompiled_headers(${name})
  if(WIN32)
    # Whatever the test starts ends with it (tests/support/test_job.cpp).
    target_link_libraries(${name} PRIVATE qorvel_test_job)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    # The assistant's ports, the relay's and the stand-ins' compiled-in ones are fixed, and the assistant
    # is a single instance: such executables run one at a time.
    if(arg_FIXED_PORTS)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK qorvel_fixed_ports)
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
