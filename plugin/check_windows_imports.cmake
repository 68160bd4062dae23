cmake_minimum_required(VERSION 3.25)
# Fails unless the Windows plugin FILE imports only Windows' own libraries
# (the C and C++ runtimes are linked in; msvcrt.dll is part of Windows).
#
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DFILE=<plugin> -P check_windows_imports.cmake
set(allowed kernel32.dll user32.dll msvcrt.dll advapi32.dll shell32.dll ole32.dll gdi32.dll opengl32.dll comdlg32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump -p ${FILE} failed: ${errors}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imports found in ${FILE}")
endif()
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  message(STATUS "imports ${name}")
  if(NOT lower IN_LIST allowed)
    message(FATAL_ERROR "${FILE} imports ${name}; allowed: ${allowed}")
  endif()
endforeach()
