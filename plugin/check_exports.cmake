cmake_minimum_required(VERSION 3.25)
# Fails unless the plugin FILE exports exactly the functions and data named
# in EXPORTS (a ;-list): on Linux the strong defined dynamic symbols that
# `nm -D` shows (the linker's own _edata, _end, __bss_start, _init and _fini
# and the C++ library's weak template copies aside); on Windows the export
# table that `objdump -p` shows.
#
#   cmake -DNM=<nm> -DFILE=<plugin> -DEXPORTS=clap_entry -P check_exports.cmake
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DFILE=<plugin> -DEXPORTS=clap_entry -P check_exports.cmake
set(found)
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump -p ${FILE} failed: ${errors}")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" lines "${table}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND found "${name}")
  endforeach()
else()
  execute_process(COMMAND ${NM} -D --defined-only ${FILE} OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm -D ${FILE} failed: ${errors}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [TDBR] [^\n]+" lines "${dump}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ [TDBR] " "" name "${line}")
    if(NOT name MATCHES "^(_edata|_end|__bss_start|_init|_fini)$")
      list(APPEND found "${name}")
    endif()
  endforeach()
endif()
list(SORT found)
list(SORT EXPORTS)
message(STATUS "${FILE} exports: ${found}")
if(NOT found STREQUAL EXPORTS)
  message(FATAL_ERROR "${FILE} exports ${found}; expected ${EXPORTS}")
endif()
