# `cmake --install build/native --prefix P`: the renderer, the machine library
# and the presets where the installed renderer looks for them (relative to
# its own executable, tools/commands/locations.cpp), and a man page. The LV2
# bundle installs itself (lib/lv2).
find_program(KESTRAFON_HELP2MAN help2man REQUIRED)
set(man_commands ${CMAKE_CURRENT_BINARY_DIR}/kestrafon-commands.h2m)
set(man_page ${CMAKE_CURRENT_BINARY_DIR}/kestrafon.1)
add_custom_command(
  OUTPUT ${man_page}
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:kestrafon> -DOUT=${man_commands}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/man_commands.cmake
  COMMAND ${KESTRAFON_HELP2MAN} --no-info --section=1 --name "play songs and MIDI files through the Kestrafon machine"
          --include=${CMAKE_CURRENT_SOURCE_DIR}/kestrafon.h2m --include=${man_commands}
          --output=${man_page} $<TARGET_FILE:kestrafon>
  DEPENDS kestrafon ${CMAKE_CURRENT_SOURCE_DIR}/kestrafon.h2m ${CMAKE_CURRENT_SOURCE_DIR}/man_commands.cmake
  COMMENT "kestrafon.1 with help2man"
  VERBATIM)
add_custom_target(kestrafon_man ALL DEPENDS ${man_page})

install(TARGETS kestrafon RUNTIME DESTINATION bin COMPONENT renderer)
install(TARGETS kestrafon_machine LIBRARY DESTINATION lib/kestrafon COMPONENT renderer)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/presets/ DESTINATION share/kestrafon/presets COMPONENT renderer
        FILES_MATCHING PATTERN "*.txt")
install(FILES ${man_page} DESTINATION share/man/man1 COMPONENT renderer)
# The documentation and the demo song beside it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/kestrafon COMPONENT renderer)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/kestrafon/docs COMPONENT renderer)
install(FILES ${PROJECT_SOURCE_DIR}/examples/demo DESTINATION share/doc/kestrafon/examples COMPONENT renderer)
