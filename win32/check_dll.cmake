# Checks what kestrafon.dll shows a loader: it exports exactly GetInfo and
# CreateMachine by their plain names, and imports only from DLLs that every
# Windows installation has (the C and C++ runtimes are linked in statically,
# so no libgcc_s, libstdc++ or libwinpthread DLL may be needed), and none of
# the imported functions is a math function of the C runtime.
#
#   cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DDLL=<kestrafon.dll> -P check_dll.cmake

cmake_minimum_required(VERSION 3.25)

set(allowed_imports kernel32.dll user32.dll msvcrt.dll)
set(expected_exports CreateMachine GetInfo)

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed: ${errors}")
endif()

# Imports: one "DLL Name: X" line per imported library.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports)
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
endforeach()
message(STATUS "imports: ${imports}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in the objdump output")
endif()
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST allowed_imports)
    message(FATAL_ERROR "unexpected import ${name}; allowed: ${allowed_imports}")
  endif()
endforeach()

# No imported function may be one of the runtime's math functions: each
# Windows version ships its own, with its own last bits. The entries are the
# lines "<vma> <hint> <name>" under each "DLL Name:".
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/math_functions.cmake)
string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +[^\n]+" entries "${dump}")
if(NOT entries)
  message(FATAL_ERROR "no imported functions found in the objdump output")
endif()
kestrafon_refuse_runtime_math("the DLL imports" "^\n\t[0-9a-f]+\t +[0-9]+ +" "${entries}")

# Exports: the lines of the name pointer table, "[   0] Name" (newer
# binutils print "[   0] +base[   1] 0000 Name").
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" table "${dump}")
set(table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[^\n]+" export_lines "${table}")
set(exports)
foreach(line IN LISTS export_lines)
  string(REGEX MATCH "[^ \t]+$" name "${line}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
message(STATUS "exports: ${exports}")
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "exports are '${exports}', expected exactly '${expected_exports}'")
endif()
