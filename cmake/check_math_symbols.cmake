# Fails when the machine's code refers to a math function of the C runtime:
# lists the undefined symbols of the machine's archive.
#
#   cmake -DNM=<nm> -DARCHIVE=<libkestrafon_engine.a> -P check_math_symbols.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/math_functions.cmake)

execute_process(COMMAND ${NM} -u ${ARCHIVE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm -u ${ARCHIVE} failed: ${errors}")
endif()
string(REGEX MATCHALL "U [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no undefined symbols found in the nm output")
endif()
kestrafon_refuse_runtime_math("the machine calls" "^U +" "${lines}")
message(STATUS "no C runtime math in ${ARCHIVE}")
