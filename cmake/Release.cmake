# The release archive qorvel-office-<version>.zip: both programs stripped, at the top level as the
# updater extracts them over an install folder. Their debug information goes into
# qorvel-office-<version>-debug.zip beside it; each program names its .debug file in a debug link.
#
#   cmake --build --preset windows --target release      -> build/windows/release/
if(NOT WIN32 OR MSVC)
  return()
endif()

set(release_name qorvel-office-${QORVEL_APP_VERSION})
set(release_dir ${CMAKE_BINARY_DIR}/release)
set(release_stage ${release_dir}/stage)
set(release_zip ${release_dir}/${release_name}.zip)
set(release_debug_zip ${release_dir}/${release_name}-debug.zip)

set(release_commands)
set(release_files)
set(release_debug_files)
foreach(program qorvel-office-app updater)
  set(shipped ${release_stage}/files/${program}.exe)
  set(debug ${release_stage}/debug/${program}.exe.debug)
  list(APPEND release_commands
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug} $<TARGET_FILE:${program}> ${shipped})
  list(APPEND release_files ${program}.exe)
  list(APPEND release_debug_files ${program}.exe.debug)
endforeach()

add_custom_command(
  OUTPUT ${release_zip} ${release_debug_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${release_stage} ${release_zip} ${release_debug_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${release_stage}/files ${release_stage}/debug
  ${release_commands}
  COMMAND ${CMAKE_COMMAND} -E chdir ${release_stage}/files
          ${CMAKE_COMMAND} -E tar cf ${release_zip} --format=zip ${release_files}
  COMMAND ${CMAKE_COMMAND} -E chdir ${release_stage}/debug
          ${CMAKE_COMMAND} -E tar cf ${release_debug_zip} --format=zip ${release_debug_files}
  DEPENDS qorvel-office-app updater
  COMMENT "Release archive ${release_name}.zip"
  VERBATIM)
add_custom_target(release DEPENDS ${release_zip} ${release_debug_zip})
