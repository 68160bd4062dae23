# The 32-bit Windows DLL: library attach, the About box, the panel resources
# and the export list. Included from host/CMakeLists.txt when WIN32.
set(KESTRAFON_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR})

# Command 0 shows a message box; every Windows binary that links the engine
# gets the real About box (the native build has its stand-in).
target_sources(kestrafon_engine PRIVATE ${KESTRAFON_WIN32_DIR}/about_box.cpp)
target_link_libraries(kestrafon_engine PUBLIC user32)

target_sources(kestrafon_machine PRIVATE
  ${KESTRAFON_WIN32_DIR}/dllmain.cpp
  ${KESTRAFON_WIN32_DIR}/resources.rc
  ${KESTRAFON_WIN32_DIR}/kestrafon.def)

# windres finds the bitmaps through the include path; rebuild when they change.
set_source_files_properties(${KESTRAFON_WIN32_DIR}/resources.rc PROPERTIES
  INCLUDE_DIRECTORIES "${KESTRAFON_WIN32_DIR};${PROJECT_BINARY_DIR}/include"
  OBJECT_DEPENDS "${KESTRAFON_WIN32_DIR}/skin.bmp;${KESTRAFON_WIN32_DIR}/skinled.bmp;${PROJECT_BINARY_DIR}/include/kestrafon/version.h")

# The C and C++ runtimes go inside the DLL, so a host needs nothing beside it
# but Windows' own libraries. kestrafon.def keeps the exports to the two
# entry points, undecorated.
target_link_options(kestrafon_machine PRIVATE -static -static-libgcc -static-libstdc++)
