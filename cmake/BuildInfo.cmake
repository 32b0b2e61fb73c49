# Version information and build time inside an executable, where the About window reads
# them: a VS_FIXEDFILEINFO record in the section ".lumora_version" and a resource
# directory header, stamped with the local link time, in the section ".rsrc". Both are
# added after every link, so the stamp is the time the program was last built. They are
# ordinary non-debug sections, so `strip` leaves them in place.

if(NOT CMAKE_OBJCOPY)
  find_program(CMAKE_OBJCOPY objcopy REQUIRED)
endif()

add_executable(lumora_buildstamp ${CMAKE_CURRENT_LIST_DIR}/BuildStamp.cpp)
target_link_libraries(lumora_buildstamp PRIVATE lumora_options)

set(LUMORA_BUILD_INFO_VERSION
  ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})

function(lumora_embed_build_info target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/buildinfo/${target})
  add_dependencies(${target} lumora_buildstamp)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND lumora_buildstamp ${dir}/version.bin ${dir}/rsrc.bin ${LUMORA_BUILD_INFO_VERSION}
    COMMAND ${CMAKE_OBJCOPY} --remove-section=.lumora_version --remove-section=.rsrc
            --add-section=.lumora_version=${dir}/version.bin --add-section=.rsrc=${dir}/rsrc.bin
            $<TARGET_FILE:${target}>
    COMMENT "Stamping ${target} with its version and build time"
    VERBATIM)
endfunction()
