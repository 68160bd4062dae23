# Runs session.lua in ardour7-lua on a fresh session directory, with Ardour's
# configuration kept inside the build tree.
#
#   cmake -DARDOUR_LUA=<ardour7-lua> -DSCRIPT=<session.lua> -DWORK=<dir> -DLV2_PATH=<dir> -P run_session.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/config)
set(ENV{KESTRAFON_ARDOUR_SESSION} ${WORK}/session)
set(ENV{LV2_PATH} ${LV2_PATH})
set(ENV{XDG_CONFIG_HOME} ${WORK}/config)
execute_process(COMMAND ${ARDOUR_LUA} ${SCRIPT} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
string(REGEX MATCHALL "(ok|FAIL|SKIP|PASS)[^\n]*" lines "${out}")
foreach(line IN LISTS lines)
  message(STATUS "${line}")
endforeach()
if(result EQUAL 77)
  message(STATUS "Ardour could not start its engine here; the session test is skipped")
  # ctest reads this as a skip (SKIP_REGULAR_EXPRESSION).
  message("KESTRAFON_SKIPPED")
  return()
endif()
if(NOT result EQUAL 0 OR NOT out MATCHES "\nPASS")
  message(FATAL_ERROR "ardour7-lua ${SCRIPT} gave ${result}:\n${out}\n${err}")
endif()
