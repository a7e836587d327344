# Included by ctest (TEST_INCLUDE_FILES): one test per scenario that the
# explorer program runs in its form, named after it. PROGRAM, EMULATOR,
# PREFIX, LABEL, TIMEOUT and ARGS come from the generated caller.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --list-names ${ARGS}
                OUTPUT_VARIABLE names RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  add_test(${PREFIX}ListsItsScenarios ${EMULATOR} ${PROGRAM} --list-names ${ARGS})
  set_tests_properties(${PREFIX}ListsItsScenarios PROPERTIES LABELS "${LABEL}")
  return()
endif()
string(REPLACE "\n" ";" names "${names}")
foreach(name IN LISTS names)
  if(name STREQUAL "")
    continue()
  endif()
  add_test(${PREFIX}${name} ${EMULATOR} ${PROGRAM} --scenario ${name} ${ARGS})
  set_tests_properties(${PREFIX}${name} PROPERTIES LABELS "${LABEL}" TIMEOUT ${TIMEOUT})
endforeach()
