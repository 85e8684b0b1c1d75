# Fails when the program holds symbols of test code.
#   cmake -D PROGRAM=<program> -D NM=<nm> -P NoTestCodeInProgram.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read the symbols of ${PROGRAM}: ${errors}")
endif()
# A stripped program would pass for the wrong reason.
if(NOT symbols MATCHES "GetMessageA")
  message(FATAL_ERROR "${PROGRAM} has no symbols to check")
endif()
string(REGEX MATCHALL "[^\n]*(win32_testing|[Tt]esting|TestControls|TestObserver|Xvfb|gtest)[^\n]*"
       test_symbols "${symbols}")
if(test_symbols)
  list(JOIN test_symbols "\n" lines)
  message(FATAL_ERROR "${PROGRAM} holds test code:\n${lines}")
endif()
message(STATUS "${PROGRAM}: no test code")
