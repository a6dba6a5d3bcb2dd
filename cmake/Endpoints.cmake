# The maker's endpoints are build settings so that tests can build the programs against local stand-ins.
set(QORVEL_MANIFEST_URL "https://office.qorvel.com/office/manifest.xml" CACHE STRING "Office add-in manifest address")
set(QORVEL_UPDATE_SERVICE_URL "https://update.qorvel.com" CACHE STRING "Base address of the update service")
set(QORVEL_WPS_ADDON_URL "https://wps.qorvel.com/addons/qorvel_wps_ai/" CACHE STRING "Base address of the WPS add-in host, ending in /")
# The assistant's own version: compared with the update service's releases and handed to the updater.
set(QORVEL_APP_VERSION "v0.1.3" CACHE STRING "The assistant's version")
# The add-in's test server on the local network, whose origin (https, port 9800) downloaded manifests
# have rewritten to the public one.
set(QORVEL_MANIFEST_TEST_SERVER "192.168.1.100" CACHE STRING "Private address of the add-in test server")

# The settings above as compiled into a program: a library <name> of build_settings.cpp, each setting
# given or the cache's. `qorvel_build_settings` (STATIC) holds the cache's and comes with qorvel::common;
# a program variant links an OBJECT library of its own instead. Its definitions come before any archive
# on the link line, so the linker never takes the default's member (and would report two definitions if
# a variant missed one).
function(qorvel_build_settings name type)
  cmake_parse_arguments(arg "" "VERSION;UPDATE_SERVICE;MANIFEST" "" ${ARGN})
  if(NOT arg_VERSION)
    set(arg_VERSION ${QORVEL_APP_VERSION})
  endif()
  if(NOT arg_UPDATE_SERVICE)
    set(arg_UPDATE_SERVICE ${QORVEL_UPDATE_SERVICE_URL})
  endif()
  if(NOT arg_MANIFEST)
    set(arg_MANIFEST ${QORVEL_MANIFEST_URL})
  endif()
  add_library(${name} ${type} ${PROJECT_SOURCE_DIR}/src/common/build_settings.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE qorvel::options)
  target_compile_definitions(${name} PRIVATE
    QORVEL_APP_VERSION="${arg_VERSION}"
    QORVEL_UPDATE_SERVICE_URL="${arg_UPDATE_SERVICE}"
    QORVEL_MANIFEST_URL="${arg_MANIFEST}"
    QORVEL_MANIFEST_TEST_SERVER="${QORVEL_MANIFEST_TEST_SERVER}"
    QORVEL_WPS_ADDON_URL="${QORVEL_WPS_ADDON_URL}")
endfunction()
