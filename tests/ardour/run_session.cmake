# Runs session.lua in ardour7-lua on a fresh session directory, with Ardour's
# configuration kept inside the build tree.
#
#   cmake -DARDOUR_LUA=<ardour7-lua> -DSCRIPT=<session.lua> -DWORK=<dir> -DLV2_PATH=<dir> [-DPHASES=<a;b>]
#         -P run_session.cmake
#   cmake -DARDOUR_LUA=<ardour7-lua> -DSCRIPT=<session.lua> -DWORK=<dir> -DVST3_BUNDLE=<kestrafon.vst3>
#         -DVST3_SCANNER=<ardour-vst3-scanner> -P run_session.cmake
#
# Ardour finds a VST3 only through the cache its scanner writes, so the
# bundle is copied into ~/.vst3 of a home of the test's own and scanned
# there. The copy is dated an hour back: Ardour takes a cache as current only
# when it is newer than the bundle, and the scanner dates the cache a minute
# after the bundle's time, which for a bundle just built is still ahead.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/config)
set(ENV{KESTRAFON_ARDOUR_SESSION} ${WORK}/session)
set(ENV{XDG_CONFIG_HOME} ${WORK}/config)
if(VST3_BUNDLE)
  set(home ${WORK}/home)
  file(MAKE_DIRECTORY ${home}/.vst3)
  file(COPY ${VST3_BUNDLE} DESTINATION ${home}/.vst3)
  get_filename_component(bundle_name ${VST3_BUNDLE} NAME)
  execute_process(COMMAND touch -d "1 hour ago" ${home}/.vst3/${bundle_name} ${home}/.vst3/${bundle_name}/Contents
    COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE files ${home}/.vst3/${bundle_name}/*)
  execute_process(COMMAND touch -d "1 hour ago" ${files} COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{HOME} ${home})
  set(ENV{XDG_CACHE_HOME} ${home}/.cache)
  get_filename_component(ardour_lib ${VST3_SCANNER} DIRECTORY)
  set(ENV{LD_LIBRARY_PATH} ${ardour_lib})
  execute_process(COMMAND ${VST3_SCANNER} -q ${home}/.vst3/${bundle_name} RESULT_VARIABLE scanned
    OUTPUT_VARIABLE scan_out ERROR_VARIABLE scan_out TIMEOUT 60)
  unset(ENV{LD_LIBRARY_PATH})
  if(NOT scanned EQUAL 0)
    message(FATAL_ERROR "${VST3_SCANNER} ${home}/.vst3/${bundle_name} gave ${scanned}:\n${scan_out}")
  endif()
  set(ENV{KESTRAFON_ARDOUR_FORMAT} VST3)
else()
  set(ENV{LV2_PATH} ${LV2_PATH})
endif()
if(METER)
  set(ENV{KESTRAFON_ARDOUR_METER} ${METER})
endif()
# With -DPHASES="save;load" the script runs once for each on the same
# session, told which by KESTRAFON_ARDOUR_PHASE (ardour7-lua does not exit
# after closing a session it loaded, so a session is loaded again by a
# process of its own).
if(NOT PHASES)
  set(PHASES all)
endif()
foreach(phase IN LISTS PHASES)
  set(ENV{KESTRAFON_ARDOUR_PHASE} ${phase})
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
    message(FATAL_ERROR "ardour7-lua ${SCRIPT} (${phase}) gave ${result}:\n${out}\n${err}")
  endif()
endforeach()
