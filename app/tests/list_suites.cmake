# Writes OUTPUT: one ctest entry per suite that PROGRAM (app_tests) lists.
#   cmake -DPROGRAM=<app_tests> -DOUTPUT=<file> -P list_suites.cmake
execute_process(COMMAND ${PROGRAM} --list OUTPUT_VARIABLE listed RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --list failed: ${result}")
endif()
string(REGEX MATCHALL "[^\n]+" suites "${listed}")
set(text "")
foreach(suite IN LISTS suites)
  string(APPEND text "add_test(app_${suite} \"${PROGRAM}\" ${suite})\n"
         "set_tests_properties(app_${suite} PROPERTIES\n"
         "  ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 120)\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
