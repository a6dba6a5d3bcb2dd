# The setup program qorvel-office-setup-<version>.exe, made with NSIS (installer/setup.nsi) from the
# staged programs of a release, signed like them when the signing options are given, with its checksum
# <setup>.sha256 beside it.
#
#   qorvel_setup(TARGET <t> VERSION <v> FILES_DIR <staged programs> OUTPUT_DIR <dir>
#                DEPENDS <what stages them>... [SIGN_OPTIONS <osslsigncode sign options>...])
#
# adds the target <t>; without makensis, nothing.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)

find_program(QORVEL_MAKENSIS makensis)

# <text> as the inside of an NSIS string: "$" and the quote escaped.
function(qorvel_nsis_string text out_var)
  string(REPLACE "$" "$$" text "${text}")
  string(REPLACE "\"" "$\\\"" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(qorvel_setup)
  cmake_parse_arguments(arg "" "TARGET;VERSION;FILES_DIR;OUTPUT_DIR" "DEPENDS;SIGN_OPTIONS" ${ARGN})
  if(NOT QORVEL_MAKENSIS)
    message(STATUS "makensis not found: no setup program (install the package nsis)")
    return()
  endif()
  set(setup ${arg_OUTPUT_DIR}/qorvel-office-setup-${arg_VERSION}.exe)
  set(work ${arg_OUTPUT_DIR}/setup-work)

  # The build settings for the script, in a file of their own: makensis reads it as UTF-8, which a
  # command-line define of a Chinese product name would not reliably be.
  qorvel_parse_version("${arg_VERSION}" version)
  string(REPLACE "," "." version_numbers "${version_NUMBERS}")
  set(settings)
  foreach(pair
      "QORVEL_VERSION=${arg_VERSION}" "QORVEL_VERSION_TEXT=${version_TEXT}"
      "QORVEL_VERSION_NUMBERS=${version_numbers}" "QORVEL_PRODUCT_NAME=${QORVEL_PRODUCT_NAME}"
      "QORVEL_COMPANY_NAME=${QORVEL_COMPANY_NAME}" "QORVEL_LEGAL_COPYRIGHT=${QORVEL_LEGAL_COPYRIGHT}"
      "QORVEL_FILES_DIR=${arg_FILES_DIR}" "QORVEL_SETUP_FILE=${setup}" "QORVEL_CMAKE=${CMAKE_COMMAND}")
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    qorvel_nsis_string("${value}" value)
    string(APPEND settings "!define ${name} \"${value}\"\n")
  endforeach()

  set(signing_inputs)
  if(arg_SIGN_OPTIONS)
    # Signs FILE in place as NAME; run by makensis for the uninstaller and for the setup.
    set(sign_script ${work}/sign.cmake)
    file(CONFIGURE OUTPUT ${sign_script} CONTENT [==[
set(options [=[@arg_SIGN_OPTIONS@]=])
execute_process(COMMAND [=[@QORVEL_OSSLSIGNCODE@]=] sign ${options} -n ${NAME} -in ${FILE} -out ${FILE}.signed
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${FILE}.signed)
  message(FATAL_ERROR "signing ${FILE} failed: ${result}")
endif()
file(RENAME ${FILE}.signed ${FILE})
]==] @ONLY)
    qorvel_nsis_string("${sign_script}" value)
    string(APPEND settings "!define QORVEL_SIGN_SCRIPT \"${value}\"\n")
    set(signing_inputs ${sign_script})
    set(notice)
  else()
    set(notice COMMAND ${CMAKE_COMMAND} -E echo
        "qorvel-office-setup-${arg_VERSION}.exe is unsigned (set QORVEL_SIGN_PKCS12 and QORVEL_SIGN_PASSWORD_FILE to sign it)")
  endif()
  file(CONFIGURE OUTPUT ${work}/settings.nsh CONTENT "${settings}")

  file(GLOB scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/installer/*.nsi ${PROJECT_SOURCE_DIR}/installer/*.nsh)
  add_custom_command(
    OUTPUT ${setup} ${setup}.sha256
    COMMAND ${CMAKE_COMMAND} -E rm -f ${setup} ${setup}.sha256
    COMMAND ${QORVEL_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DQORVEL_SETUP_SETTINGS=${work}/settings.nsh
            ${PROJECT_SOURCE_DIR}/installer/setup.nsi
    ${notice}
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=${setup} -P ${PROJECT_SOURCE_DIR}/cmake/WriteSha256.cmake
    DEPENDS ${arg_DEPENDS} ${scripts} ${work}/settings.nsh ${signing_inputs}
            ${PROJECT_SOURCE_DIR}/cmake/WriteSha256.cmake
    COMMENT "Setup program qorvel-office-setup-${arg_VERSION}.exe"
    VERBATIM)
  add_custom_target(${arg_TARGET} DEPENDS ${setup} ${setup}.sha256)
endfunction()
