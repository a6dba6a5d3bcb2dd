# The release archive qorvel-office-<version>.zip: both programs stripped, signed when the signing
# settings are given, at the top level as the updater extracts them over an install folder. Their debug
# information goes into qorvel-office-<version>-debug.zip beside it; each program names its .debug file
# in a debug link. Each archive has its checksum beside it, <archive>.sha256.
#
#   cmake --build --preset windows --target release      -> build/windows/release/
if(NOT WIN32 OR MSVC)
  return()
endif()

# Signing with osslsigncode. The password stays in its file: osslsigncode reads it from there, so it is
# on no command line and in no cache.
set(QORVEL_SIGN_PKCS12 "" CACHE FILEPATH "Code-signing key and certificate (.pfx) for the release; empty: unsigned")
set(QORVEL_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file that holds the password of QORVEL_SIGN_PKCS12")
set(QORVEL_SIGN_URL "https://office.qorvel.com" CACHE STRING "The publisher's address in the signatures")
set(QORVEL_SIGN_TIMESTAMP_URL "" CACHE STRING "An RFC 3161 time-stamping service for the signatures; empty: none")

# A release archive of the programs ASSISTANT and UPDATER (targets) at VERSION in OUTPUT_DIR, made by the
# target TARGET, with the setup program beside it (made by SETUP_TARGET, part of TARGET); signed when
# SIGN_PKCS12 and SIGN_PASSWORD_FILE are given.
function(qorvel_release)
  cmake_parse_arguments(arg "" "TARGET;SETUP_TARGET;VERSION;ASSISTANT;UPDATER;OUTPUT_DIR;SIGN_PKCS12;SIGN_PASSWORD_FILE"
                        "" ${ARGN})
  set(release_signed FALSE)
  set(release_signing_inputs)
  if(arg_SIGN_PKCS12 OR arg_SIGN_PASSWORD_FILE)
    if(NOT arg_SIGN_PKCS12 OR NOT arg_SIGN_PASSWORD_FILE)
      message(FATAL_ERROR "Signing needs both QORVEL_SIGN_PKCS12 and QORVEL_SIGN_PASSWORD_FILE")
    endif()
    find_program(QORVEL_OSSLSIGNCODE osslsigncode REQUIRED)
    set(release_signed TRUE)
    set(release_signing_inputs ${arg_SIGN_PKCS12} ${arg_SIGN_PASSWORD_FILE})
    set(sign_options -pkcs12 ${arg_SIGN_PKCS12} -readpass ${arg_SIGN_PASSWORD_FILE} -h sha256
                     -i ${QORVEL_SIGN_URL})
    if(QORVEL_SIGN_TIMESTAMP_URL)
      list(APPEND sign_options -ts ${QORVEL_SIGN_TIMESTAMP_URL})
    endif()
  endif()

  set(release_name qorvel-office-${arg_VERSION})
  set(release_dir ${arg_OUTPUT_DIR})
  set(release_stage ${release_dir}/stage)
  set(release_zip ${release_dir}/${release_name}.zip)
  set(release_debug_zip ${release_dir}/${release_name}-debug.zip)

  # Signed programs are stripped into unsigned/ first; the signature covers the stripped program with its
  # debug link.
  set(release_folders files debug)
  set(release_stripped_folder files)
  if(release_signed)
    set(release_stripped_folder unsigned)
    list(APPEND release_folders unsigned)
  endif()

  set(release_commands)
  set(release_files)
  set(release_debug_files)
  foreach(program qorvel-office-app updater)
    if(program STREQUAL updater)
      set(target ${arg_UPDATER})
    else()
      set(target ${arg_ASSISTANT})
    endif()
    set(shipped ${release_stage}/files/${program}.exe)
    set(stripped ${release_stage}/${release_stripped_folder}/${program}.exe)
    set(debug ${release_stage}/debug/${program}.exe.debug)
    list(APPEND release_commands
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug} $<TARGET_FILE:${target}> ${stripped})
    if(release_signed)
      list(APPEND release_commands
        COMMAND ${QORVEL_OSSLSIGNCODE} sign ${sign_options} -n ${program} -in ${stripped} -out ${shipped})
    endif()
    list(APPEND release_files ${program}.exe)
    list(APPEND release_debug_files ${program}.exe.debug)
  endforeach()

  if(NOT release_signed)
    list(APPEND release_commands COMMAND ${CMAKE_COMMAND} -E echo
         "${release_name}.zip is unsigned (set QORVEL_SIGN_PKCS12 and QORVEL_SIGN_PASSWORD_FILE to sign it)")
  endif()

  list(TRANSFORM release_folders PREPEND ${release_stage}/)
  add_custom_command(
    OUTPUT ${release_zip} ${release_debug_zip} ${release_zip}.sha256 ${release_debug_zip}.sha256
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${release_stage} ${release_zip} ${release_debug_zip}
            ${release_zip}.sha256 ${release_debug_zip}.sha256
    COMMAND ${CMAKE_COMMAND} -E make_directory ${release_folders}
    ${release_commands}
    COMMAND ${CMAKE_COMMAND} -E chdir ${release_stage}/files
            ${CMAKE_COMMAND} -E tar cf ${release_zip} --format=zip ${release_files}
    COMMAND ${CMAKE_COMMAND} -E chdir ${release_stage}/debug
            ${CMAKE_COMMAND} -E tar cf ${release_debug_zip} --format=zip ${release_debug_files}
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=${release_zip} -P ${PROJECT_SOURCE_DIR}/cmake/WriteSha256.cmake
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=${release_debug_zip} -P ${PROJECT_SOURCE_DIR}/cmake/WriteSha256.cmake
    DEPENDS ${arg_ASSISTANT} ${arg_UPDATER} ${release_signing_inputs} ${PROJECT_SOURCE_DIR}/cmake/WriteSha256.cmake
    COMMENT "Release archive ${release_name}.zip"
    VERBATIM)
  add_custom_target(${arg_TARGET} DEPENDS ${release_zip} ${release_debug_zip})

  qorvel_setup(TARGET ${arg_SETUP_TARGET} VERSION ${arg_VERSION} FILES_DIR ${release_stage}/files
               OUTPUT_DIR ${release_dir} DEPENDS ${release_zip} SIGN_OPTIONS ${sign_options})
  if(TARGET ${arg_SETUP_TARGET})
    add_dependencies(${arg_TARGET} ${arg_SETUP_TARGET})
  endif()
endfunction()

include(Setup)

qorvel_release(TARGET release SETUP_TARGET setup VERSION ${QORVEL_APP_VERSION} ASSISTANT qorvel-office-app UPDATER updater
               OUTPUT_DIR ${CMAKE_BINARY_DIR}/release
               SIGN_PKCS12 "${QORVEL_SIGN_PKCS12}" SIGN_PASSWORD_FILE "${QORVEL_SIGN_PASSWORD_FILE}")
