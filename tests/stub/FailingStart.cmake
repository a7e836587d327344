# Runs FailingStartProgram with and without a start-up fault.
#   -DPROGRAM=<program> -DFAULT=none|semaphore|allocation [-DEMULATOR=<emulator;args>]
set(ENV{VOK_TEST_START_FAULT} ${FAULT})
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 100)
if(FAULT STREQUAL "none")
  set(expected_rc 0)
  set(expected_out "started\n")
else()
  set(expected_rc 1)
  set(expected_out "Failed to start vokstub.out: bad allocation\n")
endif()
if(NOT rc STREQUAL "${expected_rc}" OR NOT out STREQUAL "${expected_out}")
  message(FATAL_ERROR "fault ${FAULT}: status ${rc} (expected ${expected_rc}), output\n"
                      "${out}${err}\nexpected\n${expected_out}")
endif()
