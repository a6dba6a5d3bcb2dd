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

function(qorvel_add_test name)
  cmake_parse_arguments(arg "WINDOWS_ONLY;FIXED_PORTS" "" "SOURCES;LIBS" ${ARGN})
  if(arg_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main qorvel::options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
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
