# How QORVEL_APP_VERSION becomes the version resource's texts and numbers, on a table of versions. Each
# version is parsed in a cmake process of its own, since a refused one ends it.
#   cmake -P version_numbers_test.cmake
if(DEFINED VERSION)
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/VersionResource.cmake)
  qorvel_parse_version("${VERSION}" parsed)
  message("${parsed_TEXT}|${parsed_NUMBERS}")
  return()
endif()

set(cases
  "v0.1.3=0.1.3|0,1,3,0"
  "V1.2.3.4=1.2.3.4|1,2,3,4"
  "0.2.0=0.2.0|0,2,0,0"
  "v0.2.0-rc.1=0.2.0-rc.1|0,2,0,0"
  "v65535.0.10=65535.0.10|65535,0,10,0"
  "v0.1=refused"
  "v0.1.3x=refused"
  "v0.1.3.4.5=refused"
  "v65536.0.0=refused"
  "v01.2.3=refused"
  "dev=refused")
set(failures 0)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^=]*)=(.*)$" _ "${case}")
  set(version "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE code ERROR_VARIABLE output)
  string(STRIP "${output}" output)
  if(NOT code EQUAL 0)
    set(output refused)
  endif()
  if(NOT output STREQUAL expected)
    message("${version}: expected ${expected}, got ${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} version(s) parsed wrongly")
endif()
