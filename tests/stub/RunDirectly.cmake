# Runs a test program as a developer would, without ctest and without a
# filter. A program whose tests need a process each must say so in one line
# and run none (EXPECT=refusal); any other must pass all its tests in one
# process (EXPECT=pass).
#   -DPROGRAM=<test program> -DEXPECT=refusal|pass [-DEMULATOR=<emulator;args>]
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 100)
set(all "${out}${err}")
if(EXPECT STREQUAL "pass")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\\[  PASSED  \\]" OR out MATCHES "\\[  FAILED  \\]")
    message(FATAL_ERROR "its tests did not all pass in one process (status ${rc}):\n${all}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "exit status 0, expected a refusal:\n${all}")
endif()
if(NOT err MATCHES "^Each test needs a freshly loaded module: run these tests through ctest")
  message(FATAL_ERROR "no line saying to run through ctest:\n${all}")
endif()
if(all MATCHES "\\[ RUN")
  message(FATAL_ERROR "tests ran in one process:\n${all}")
endif()
