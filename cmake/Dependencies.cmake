# Third-party libraries, all from Debian packages.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

add_library(qorvel_third_party INTERFACE)
add_library(qorvel::third_party ALIAS qorvel_third_party)

if(CMAKE_CROSSCOMPILING)
  # The header-only libraries live in the Linux /usr/include, which must not reach the cross compiler
  # as a whole: expose just those libraries through a folder of links in the build tree.
  set(cross_include ${CMAKE_BINARY_DIR}/third_party_include)
  file(MAKE_DIRECTORY ${cross_include})
  foreach(lib boost nlohmann)
    if(NOT EXISTS /usr/include/${lib})
      message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/install-deps.sh")
    endif()
    file(CREATE_LINK /usr/include/${lib} ${cross_include}/${lib} SYMBOLIC)
  endforeach()
  target_include_directories(qorvel_third_party SYSTEM INTERFACE ${cross_include})
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(Boost 1.81 REQUIRED)
  target_link_libraries(qorvel_third_party INTERFACE nlohmann_json::nlohmann_json Boost::headers)
endif()
target_compile_definitions(qorvel_third_party INTERFACE BOOST_ASIO_NO_DEPRECATED)
