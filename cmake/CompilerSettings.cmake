# Warnings and platform definitions shared by every target of the project.
add_library(qorvel_options INTERFACE)
add_library(qorvel::options ALIAS qorvel_options)

if(MSVC)
  target_compile_options(qorvel_options INTERFACE /W4 /permissive- /utf-8 /EHsc)
else()
  target_compile_options(qorvel_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                  -Wold-style-cast -Wcast-align -Wnull-dereference)
endif()

if(WIN32)
  target_compile_definitions(qorvel_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                      _WIN32_WINNT=0x0A00)
  if(MINGW)
    # Beast pushes objects past the COFF section limit.
    target_compile_options(qorvel_options INTERFACE -Wa,-mbig-obj)
  endif()
endif()

if(QORVEL_SANITIZE AND NOT WIN32)
  target_compile_options(qorvel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(qorvel_options INTERFACE -fsanitize=address,undefined)
endif()
