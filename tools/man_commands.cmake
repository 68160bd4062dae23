# Writes a help2man include section with the help of every subcommand:
#   cmake -DTOOL=<kestrafon> -DOUT=<file> -P man_commands.cmake
set(text "[COMMANDS]\n")
foreach(command render record inspect info describe presets audition)
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help failed")
  endif()
  string(REPLACE "${TOOL}" "kestrafon" help "${help}")
  string(REPLACE "\\" "\\\\" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUT} "${text}")
